#include "support/frame_builder.h"

#include <stdexcept>

namespace {
int IdOf(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return 10 + (c - 'a');
    throw std::invalid_argument(std::string("no id for character ") + c);
}
}  // namespace

BitmapPtr MakeFrame(int width, int height, BMM_Color_64 fill, uint32_t channels) {
    BitmapInfo info;
    info.SetWidth(width);
    info.SetHeight(height);
    info.SetType(BitmapType64BitColor);
    TestBitmaps();  // so the test can arm the frame's faults
    BitmapPtr frame(TheManager->Create(&info));
    if (!frame) throw std::runtime_error("the host could not create a test frame");
    if (frame->Storage()) {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) frame->PutPixels(x, y, 1, &fill);
        if (channels) frame->Storage()->AddChannels(channels);
        Faults(*frame).ClearFaults();
    }
    return frame;
}

BitmapPtr DrawFrame(const std::vector<std::string>& rows,
                    const std::map<char, BMM_Color_64>& legend, uint32_t channels) {
    const int h = int(rows.size());
    const int w = h ? int(rows[0].size()) : 0;
    BitmapPtr frame = MakeFrame(w, h, {0, 0, 0, 65535}, channels);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            auto it = legend.find(rows[size_t(y)][size_t(x)]);
            if (it == legend.end()) throw std::invalid_argument("character missing from legend");
            frame->PutPixels(x, y, 1, &it->second);
        }
    if (frame->Storage()) Faults(*frame).ClearFaults();
    return frame;
}

static void DrawChannel(Bitmap& frame, const std::vector<std::string>& rows, uint32_t bit) {
    BitmapStorage* s = frame.Storage();
    if (!s) throw std::runtime_error("frame has no storage");
    s->AddChannels(bit);
    uint32_t type = 0;
    void* data = s->ChannelData(bit, &type);
    for (size_t y = 0; y < rows.size(); ++y)
        for (size_t x = 0; x < rows[y].size(); ++x) {
            const size_t i = x + y * size_t(frame.Width());
            if (bit == EffectsChannel)
                static_cast<uint8_t*>(data)[i] = uint8_t(IdOf(rows[y][x]));
            else
                static_cast<uint16_t*>(data)[i] = uint16_t(IdOf(rows[y][x]));
        }
}

void DrawEffects(Bitmap& frame, const std::vector<std::string>& rows) {
    DrawChannel(frame, rows, EffectsChannel);
}
void DrawObjects(Bitmap& frame, const std::vector<std::string>& rows) {
    DrawChannel(frame, rows, ObjectChannel);
}

BMM_Color_64 PixelAt(Bitmap& frame, int x, int y) {
    return frame.Storage()->PixelData()[size_t(x) + size_t(y) * frame.Width()];
}

void SetPixel(Bitmap& frame, int x, int y, BMM_Color_64 c) { frame.PutPixels(x, y, 1, &c); }

uint8_t EffectsAt(Bitmap& frame, int x, int y) {
    uint32_t t;
    auto* d = static_cast<uint8_t*>(frame.Storage()->ChannelData(EffectsChannel, &t));
    return d[size_t(x) + size_t(y) * frame.Width()];
}

uint16_t ObjectAt(Bitmap& frame, int x, int y) {
    uint32_t t;
    auto* d = static_cast<uint16_t*>(frame.Storage()->ChannelData(ObjectChannel, &t));
    return d[size_t(x) + size_t(y) * frame.Width()];
}

std::string MaskPicture(const BitArray& mask, int width) {
    std::string out;
    if (width <= 0) return out;
    for (size_t i = 0; i < mask.GetSize(); ++i) {
        out += mask[i] ? '#' : '.';
        if ((i + 1) % size_t(width) == 0) out += '\n';
    }
    return out;
}

std::string MaskPicture(const std::vector<std::string>& rows) {
    std::string out;
    for (const std::string& r : rows) out += r + "\n";
    return out;
}

BitArray MaskFrom(const std::vector<std::string>& rows) {
    const size_t w = rows.empty() ? 0 : rows[0].size();
    BitArray mask(w * rows.size());
    for (size_t y = 0; y < rows.size(); ++y)
        for (size_t x = 0; x < w; ++x)
            if (rows[y][x] == '#') mask.Set(x + y * w);
    return mask;
}

FrameContents Capture(Bitmap& frame) {
    FrameContents c;
    BitmapStorage* s = frame.Storage();
    if (!s) return c;
    const int w = frame.Width(), h = frame.Height();
    c.pixels.resize(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) c.pixels[size_t(x) + size_t(y) * w] = PixelAt(frame, x, y);
    c.channels = s->PresentChannels();
    uint32_t t;
    if (auto* e = static_cast<uint8_t*>(s->ChannelData(EffectsChannel, &t)))
        c.effects.assign(e, e + c.pixels.size());
    if (auto* o = static_cast<uint16_t*>(s->ChannelData(ObjectChannel, &t)))
        c.objects.assign(o, o + c.pixels.size());
    return c;
}
