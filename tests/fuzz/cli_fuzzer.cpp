// Fuzzes the command-line host's own parsing: setting options, stored blocks as
// text, frame patterns and ranges, channel names, ID and colour images that the
// harness writes itself with OpenImageIO, and what the farm commands read back
// (job manager records, task logs, job folder manifests).

#include <unistd.h>

#include <algorithm>
#include <limits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <OpenImageIO/imageio.h>

#include "frames/channel_layout.h"
#include "settings/colour_option.h"
#include "mattes/cryptomatte.h"
#include "mattes/id_selection.h"
#include "files/json_text.h"
#include "mattes/name_pattern.h"
#include "files/frame_pattern.h"
#include "frames/image_file.h"
#include "farm/batch_script.h"
#include "farm/job_folder.h"
#include "run/made_record.h"
#include "farm/slurm_client.h"
#include "cli/status_command.h"
#include "cli/settings_command.h"
#include "settings/settings_text.h"
#include "settings/settings_fields.h"
#include "settings/settings_file.h"

namespace {

/// True when every byte of `text` belongs to a well-formed UTF-8 sequence.
bool IsUtf8(const std::string& text) {
    for (size_t k = 0; k < text.size();) {
        uint32_t code = 0;
        const size_t length = Utf8Sequence(text, k, code);
        if (!length) return false;
        k += length;
    }
    return true;
}

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "invariant broken: %s\n", what.c_str());
    std::abort();
}

class Input {
public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    std::string Rest() {
        std::string s(reinterpret_cast<const char*>(data_ + pos_), size_ - pos_);
        pos_ = size_;
        return s;
    }
    std::string Bytes(size_t n) {
        n = std::min(n, size_ - pos_);
        std::string s(reinterpret_cast<const char*>(data_ + pos_), n);
        pos_ += n;
        return s;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        const size_t nl = text.find('\n', start);
        out.push_back(text.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
        if (nl == std::string::npos) return out;
        start = nl + 1;
    }
}

const std::string& ScratchDir() {
    static const std::string dir = [] {
        char name[] = "/tmp/selvane-cli-fuzz-XXXXXX";
        if (!mkdtemp(name)) Fail("cannot make a scratch folder");
        return std::string(name);
    }();
    return dir;
}

void FuzzSettingOption(Input& in) {
    const auto& fields = SettingsFields();
    const SettingsField& field = fields[in.Byte() % fields.size()];
    const std::string text = in.Rest();
    FilterSettings s = TableDefaults();
    std::string error;
    if (!SetFieldFromText(field, text, s, error)) {
        if (error.empty()) Fail("a refused value came without a message");
        return;
    }
    // What the table shows of a value it took, it takes back as the same value.
    const std::string shown = FieldValueText(field, s);
    FilterSettings again = TableDefaults();
    if (!SetFieldFromText(field, shown, again, error))
        Fail(std::string(field.name) + ": its own text '" + shown + "' is refused: " + error);
    if (std::memcmp(&s, &again, sizeof s) != 0)
        Fail(std::string(field.name) + ": '" + text + "' and its shown form differ");
    DialogRefusals(s);
}

void FuzzStoredBlock(Input& in) {
    const std::string bytes = in.Rest();
    const std::string path = ScratchDir() + "/block.bin";
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    FilterSettings s = TableDefaults();
    std::string error;
    if (!ReadSettingsFile(path, s, error)) {
        if (bytes.size() == SettingsBlockSize) Fail("a block of the right size was refused");
        return;
    }
    if (bytes.size() != SettingsBlockSize) Fail("a block of the wrong size was taken");
    SettingsText(s);  // any bit pattern is shown, NaNs and unknown codes included
    RefusedBlockReason(path, s);
    for (const SettingsField& field : SettingsFields()) FieldValueText(field, s);
}

void FuzzFrames(Input& in) {
    const std::vector<std::string> lines = Lines(in.Rest());
    const std::string& pattern = lines[0];
    std::string error;
    if (CheckFramePattern(pattern, error)) {
        for (long frame : {0L, 7L, 12345L, 2147483647L, std::numeric_limits<long>::max()}) {
            const std::string path = FramePath(pattern, frame);
            if (path.find(std::to_string(frame)) == std::string::npos)
                Fail("a frame path lost its number");
            if (FramePath(pattern, frame + (frame == 0 ? 1 : -1)) == path)
                Fail("two frames share a path");
        }
    }
    if (lines.size() < 2) return;
    std::vector<long> frames;
    if (!ParseFrameRange(lines[1], frames, error)) return;
    if (frames.size() > 10000000) Fail("more than ten million frames");
    // Long lists are checked on their first million frames, to keep each input fast.
    std::vector<long> sorted(frames.begin(), frames.begin() + long(std::min<size_t>(frames.size(), 1000000)));
    std::sort(sorted.begin(), sorted.end());
    if (!sorted.empty() && sorted.front() < 0) Fail("a negative frame number");
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) Fail("a frame listed twice");
    if (FrameListText(sorted).size() > 400) Fail("a frame list longer than its bound");
}

void FuzzChannelNames(Input& in) {
    std::vector<std::string> names = Lines(in.Rest());
    if (names.size() > 64) names.resize(64);
    std::string error;
    ColourChannels colour;
    const std::string requested = names.empty() ? "" : names.back();
    for (const std::string& layer : {std::string(), requested}) {
        if (ChooseColourChannels(names, "fuzz.exr", layer, colour, error)) {
            for (int c : {colour.r, colour.g, colour.b, colour.a})
                if (c < -1 || c >= int(names.size())) Fail("a colour channel beyond the file's");
            if (colour.r < 0 || colour.g < 0 || colour.b < 0) Fail("colour without r, g or b");
        }
    }
    for (IdPass pass : {IdPass::Object, IdPass::Effects}) {
        for (const std::string& wanted : {std::string(), requested}) {
            int index = -1;
            if (FindIdChannel(names, "fuzz.exr", pass, wanted, index, error) &&
                (index < -1 || index >= int(names.size())))
                Fail("an ID channel beyond the file's");
        }
    }
}

void FuzzImage(Input& in) {
    static const char* const kExtensions[] = {"png", "tif", "exr"};
    static const OIIO::TypeDesc kFormats[] = {OIIO::TypeDesc::UINT8, OIIO::TypeDesc::UINT16,
                                              OIIO::TypeDesc::HALF, OIIO::TypeDesc::FLOAT,
                                              OIIO::TypeDesc::UINT32};
    static const char* const kNames[] = {"R", "G", "B", "A", "Y", "IndexOB", "IndexMA",
                                         "ViewLayer.IndexOB.X", "ObjectID", "MaterialID"};
    const int w = 1 + in.Byte() % 8;
    const int h = 1 + in.Byte() % 8;
    const int channels = 1 + in.Byte() % 4;
    const char* ext = kExtensions[in.Byte() % 3];
    const OIIO::TypeDesc format = kFormats[in.Byte() % 5];
    OIIO::ImageSpec spec(w, h, channels, format);
    spec.channelnames.clear();
    for (int c = 0; c < channels; ++c) spec.channelnames.push_back(kNames[in.Byte() % 10]);
    spec.alpha_channel = -1;
    const size_t values = size_t(w) * size_t(h) * size_t(channels);
    std::vector<float> pixels(values);
    for (float& v : pixels) {
        const uint8_t b = in.Byte();
        // Whole IDs most of the time, other values now and then.
        v = (b & 0x80) ? float(b & 0x7F) / 7.0f - 3.0f : float(b);
        if (format == OIIO::TypeDesc::UINT8 || format == OIIO::TypeDesc::UINT16 ||
            format == OIIO::TypeDesc::UINT32)
            v = std::fabs(v) / 255.0f;  // integer files store 0 ... 1
    }
    const std::string path = ScratchDir() + "/image." + ext;
    auto out = OIIO::ImageOutput::create(path);
    if (!out || !out->open(path, spec) || !out->write_image(OIIO::TypeDesc::FLOAT, pixels.data()))
        return;  // a combination the format does not take
    out->close();
    out.reset();

    ImageFile image;
    std::string error;
    if (!ReadImageFile(path, image, error)) return;
    if (image.Width() != w || image.Height() != h) Fail("the image came back another size");
    ColourChannels colour;
    if (ChooseColourChannels(image.ChannelNames(), path, "", colour, error)) {
        FrameImage frame;
        ExtractColour(image, colour, frame);
        if (frame.PixelCount() != size_t(w) * size_t(h) || frame.pixels.size() != frame.PixelCount())
            Fail("the colour frame has the wrong size");
    }
    for (IdPass pass : {IdPass::Object, IdPass::Effects}) {
        for (int c = 0; c < image.spec.nchannels; ++c) {
            std::vector<uint8_t> effects;
            std::vector<uint16_t> objects;
            const bool ok = ExtractIds(image, c, pass, pass == IdPass::Effects ? &effects : nullptr,
                                       pass == IdPass::Object ? &objects : nullptr, error);
            if (!ok) {
                if (error.find(path) == std::string::npos) Fail("an ID error without the file");
                continue;
            }
            const size_t n = pass == IdPass::Effects ? effects.size() : objects.size();
            if (n != image.PixelCount()) Fail("IDs for the wrong number of pixels");
        }
    }
}

/// Manifests of names, name patterns, ID lists and pixel positions: what the
/// command line and ID matte files hand the name selection.
void FuzzNames(Input& in) {
    const uint8_t kind = in.Byte();
    const std::string text = in.Rest();
    std::string error;
    if (kind % 5 == 4) {
        // Channel names, a line "=", then metadata as NAME=VALUE lines.
        const std::vector<std::string> lines = Lines(text);
        OIIO::ImageSpec spec(2, 2, 0, OIIO::TypeFloat);
        bool metadata = false;
        for (const std::string& line : lines) {
            if (line == "=") {
                metadata = true;
            } else if (!metadata && spec.nchannels < 64) {
                spec.channelnames.push_back(line);
                spec.channelformats.push_back(line.size() % 7 == 0 ? OIIO::TypeHalf : OIIO::TypeFloat);
                ++spec.nchannels;
            } else if (metadata) {
                const size_t eq = line.find('=');
                if (eq != std::string::npos && eq > 0) spec.attribute(line.substr(0, eq), line.substr(eq + 1));
            }
        }
        std::vector<MatteLayer> layers;
        if (!FindMatteLayers(spec, ScratchDir() + "/f.exr", layers, error)) {
            if (error.empty()) Fail("a refused matte layer came without a message");
            return;
        }
        for (const MatteLayer& layer : layers) {
            for (const auto& [id, coverage] : layer.ranks)
                if (id < 0 || coverage < 0 || id >= spec.nchannels || coverage >= spec.nchannels)
                    Fail("a matte rank beyond the file's channels");
            if (!std::is_sorted(layer.manifest.begin(), layer.manifest.end())) Fail("a manifest out of order");
        }
    } else if (kind % 5 == 0) {
        StringMembers members;
        if (!ParseStringObject(text, members, error)) {
            if (error.empty()) Fail("a refused manifest came without a message");
            return;
        }
        // What is quoted back parses to the same members, but for the bytes that
        // are not UTF-8, which quoting replaces with U+FFFD: quoting them once
        // more must then change nothing.
        const auto quoteAll = [](const StringMembers& from) {
            std::string json = "{";
            for (const auto& [name, value] : from)
                json += (json.size() > 1 ? "," : "") + JsonQuote(name) + ":" + JsonQuote(value);
            return json + "}";
        };
        StringMembers again;
        if (!ParseStringObject(quoteAll(members), again, error))
            Fail("a quoted manifest does not parse: " + error);
        for (size_t k = 0; k < members.size(); ++k)
            if (IsUtf8(members[k].first) && IsUtf8(members[k].second) && again[k] != members[k])
                Fail("a manifest does not survive quoting");
        StringMembers thrice;
        if (!ParseStringObject(quoteAll(again), thrice, error) || thrice != again)
            Fail("a quoted manifest changes when quoted again");
    } else if (kind % 5 == 1) {
        const std::vector<std::string> lines = Lines(text);
        const std::string& pattern = lines[0];
        const std::string name = lines.size() > 1 ? lines[1] : "";
        const bool matches = MatchesPattern(pattern, name);
        if (!HasWildcard(pattern) && matches != (pattern == name))
            Fail("a plain name matched something else");
        if (!MatchesPattern("*", name)) Fail("'*' refused a name");
        // A trailing star takes any tail (unless the pattern ends in an escape).
        if (matches && (pattern.empty() || pattern.back() != '\\') &&
            !MatchesPattern(pattern + "*", name + "tail"))
            Fail("a pattern with a star added no longer matches");
        // Escaping each character (a UTF-8 sequence, or a stray byte) makes it plain.
        std::string escaped;
        for (size_t k = 0; k < name.size();) {
            uint32_t code = 0;
            const size_t length = std::max<size_t>(1, Utf8Sequence(name, k, code));
            escaped += "\\" + name.substr(k, length);
            k += length;
        }
        if (!MatchesPattern(escaped, name)) Fail("an escaped name does not match itself");
        ClosestNames(pattern, lines);
    } else if (kind % 5 == 2) {
        std::vector<uint32_t> ids;
        const uint32_t maximum = kind & 4 ? 255 : 65535;
        if (!ParseIdList(text, maximum, ids, error)) return;
        if (ids.empty() || !std::is_sorted(ids.begin(), ids.end()) ||
            std::adjacent_find(ids.begin(), ids.end()) != ids.end() || ids.back() > maximum)
            Fail("an ID list out of order, repeated or out of range");
    } else {
        int x = 0, y = 0;
        if (ParsePixelPosition(text, x, y, error) && (x < 0 || y < 0)) Fail("a negative pixel");
        BMM_Color_64 colour{1, 2, 3, 4};
        if (ParseColourText(text, colour, error)) ColourNote(colour);
    }
}

void FuzzFarm(Input& in) {
    const uint8_t kind = in.Byte();
    const std::string text = in.Rest();
    if (kind % 4 == 0) {
        for (const auto& [task, state] : ParseJobRecords(text, "4", 64))
            if (task < 0 || task >= 64 || state.state.empty())
                Fail("a task record without index or state, or past the job's tasks");
    } else if (kind % 4 == 3) {
        FrameRanges ranges;
        if (ParseFrameRanges(text, ranges))
            for (size_t k = 0; k < ranges.size(); ++k)
                if (ranges[k].first > ranges[k].second ||
                    (k > 0 && ranges[k].first <= ranges[k - 1].second))
                    Fail("frame ranges out of order or overlapping");
    } else if (kind % 4 == 1) {
        const TaskLog log = ParseTaskLog(text, {1, 2, 3, 5, 8, 13});
        for (const auto& [frame, reason] : log.frameReasons)
            if (frame != 1 && frame != 2 && frame != 3 && frame != 5 && frame != 8 && frame != 13)
                Fail("a reason for a frame the task does not hold");
        const std::string json = JsonString(text);
        for (char c : json)
            if (static_cast<unsigned char>(c) < 0x20) Fail("a control character left in JSON");
        // The quoted word, read back by the shell's rule, is the text.
        const std::string quoted = ShellQuote(text);
        std::string back;
        bool inside = false;
        for (size_t k = 0; k < quoted.size(); ++k) {
            if (quoted[k] == '\'') {
                inside = !inside;
            } else if (inside) {
                back += quoted[k];
            } else if (quoted[k] == '\\' && k + 1 < quoted.size()) {
                back += quoted[++k];
            } else {
                Fail("a byte outside the quotes");
            }
        }
        if (inside || back != text) Fail("a quoted word does not read back as its text");
    } else {
        ShotManifest shot, again;
        std::string error;
        if (!ParseManifest(text, shot, error)) return;
        if (!ParseManifest(ManifestText(shot), again, error) || again.applyArgs != shot.applyArgs ||
            again.output != shot.output || again.selvane != shot.selvane ||
            again.request.chunk != shot.request.chunk)
            Fail("a manifest does not survive being written again");
    }
}

/// A frame's record as a later run reads it from beside the outputs.
void FuzzMadeRecord(Input& in) {
    MadeRecord record, again;
    if (!ParseMadeRecord(in.Rest(), record)) return;
    if (!ParseMadeRecord(MadeRecordText(record), again) || again.key != record.key ||
        again.inputs != record.inputs || again.outputs != record.outputs)
        Fail("a frame's record does not survive being written again");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in(data, size);
    switch (in.Byte() % 8) {
        case 0: FuzzSettingOption(in); break;
        case 1: FuzzStoredBlock(in); break;
        case 2: FuzzFrames(in); break;
        case 3: FuzzChannelNames(in); break;
        case 4: FuzzImage(in); break;
        case 6: FuzzFarm(in); break;
        case 7: FuzzMadeRecord(in); break;
        default: FuzzNames(in); break;
    }
    return 0;
}
