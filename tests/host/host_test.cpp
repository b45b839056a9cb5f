#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "host/bit_array.h"
#include "host/bitmap.h"
#include "support/faulty_masks.h"
#include "support/frame_builder.h"
#include "support/recording_progress_window.h"

namespace {

/// A bitmap with the host's own storage, as shipped: made while no factory is installed.
BitmapPtr PlainBitmap(int width, int height) {
    TheManager->SetStorageFactory(nullptr);
    BitmapInfo info;
    info.SetWidth(width);
    info.SetHeight(height);
    BitmapPtr b(TheManager->Create(&info));
    TestBitmaps();
    return b;
}

TEST(BitArray, SetAllStopsAtTheSize) {
    for (size_t bits : {0u, 1u, 63u, 64u, 65u, 130u}) {
        BitArray a(bits);
        a.SetAll();
        EXPECT_EQ(a.NumberSet(), bits);
        a.ClearAll();
        EXPECT_EQ(a.NumberSet(), 0u);
    }
}

TEST(BitArray, SetClearIndexAndAssign) {
    BitArray a(100);
    a.Set(0);
    a.Set(64);
    a.Set(99);
    a.Clear(64);
    EXPECT_EQ(a[0], 1);
    EXPECT_EQ(a[64], 0);
    EXPECT_EQ(a[99], 1);
    BitArray b(3);
    b = a;
    EXPECT_EQ(b.GetSize(), 100u);
    EXPECT_TRUE(b == a);
    b.Clear(99);
    EXPECT_TRUE(b != a);
}

TEST(BitArray, AllocationThatFailsLeavesNoBits) {
    TestMasks().FailAllocationNumber(0);
    BitArray a(1000);
    TestMasks().FailAllocationNumber(-1);
    EXPECT_EQ(a.GetSize(), 0u);
    EXPECT_TRUE(a.SetSize(1000));
    EXPECT_EQ(a.GetSize(), 1000u);
}

TEST(Bitmap, WithoutStorage) {
    BitmapPtr b(TheManager->CreateWithoutStorage());
    EXPECT_EQ(b->Width(), 0);
    EXPECT_EQ(b->Height(), 0);
    EXPECT_EQ(b->Storage(), nullptr);
    BMM_Color_64 c{};
    EXPECT_EQ(b->PutPixels(0, 0, 1, &c), 0);
}

TEST(Bitmap, CreateRefusesSizesBeyondSixteenBits) {
    BitmapInfo info;
    info.SetWidth(65536);
    info.SetHeight(1);
    EXPECT_EQ(TheManager->Create(&info), nullptr);
    info.SetWidth(0);
    BitmapPtr none(TheManager->Create(&info));
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->Storage(), nullptr);
}

TEST(Bitmap, PixelsReadBackExactlyAndOutOfRangeFails) {
    BitmapPtr b = PlainBitmap(3, 2);
    ASSERT_NE(b->Storage(), nullptr);
    EXPECT_EQ(dynamic_cast<FaultyStorage*>(b->Storage()), nullptr) << "the host's own storage";
    const BMM_Color_64 c{1, 65535, 32768, 7};
    ASSERT_EQ(b->PutPixels(2, 1, 1, &c), 1);
    BMM_Color_64 r{};
    ASSERT_EQ(b->Storage()->ReadPixels(2, 1, 1, &r), 1);
    EXPECT_EQ(r, c);
    ASSERT_EQ(b->Storage()->ReadPixelsAlt(2, 1, 1, &r), 1);
    EXPECT_EQ(r, c);
    EXPECT_EQ(b->Storage()->ReadPixels(3, 1, 1, &r), 0);
    EXPECT_EQ(b->Storage()->ReadPixels(-1, 0, 1, &r), 0);
    EXPECT_EQ(b->Storage()->ReadPixels(0, 2, 1, &r), 0);
    EXPECT_EQ(b->Storage()->ReadPixels(2, 0, 2, &r), 0);
    EXPECT_EQ(b->Storage()->ReadPixels(0, 0, 0, &r), 0);
    EXPECT_EQ(b->Storage()->ReadPixels(0, 0, 1, nullptr), 0);
    BMM_Color_64 row[3] = {c, c, c};
    EXPECT_EQ(b->PutPixels(1, 1, 3, row), 0) << "past the row's end";
    ASSERT_EQ(b->Storage()->ReadPixels(0, 1, 3, row), 1);
    EXPECT_EQ(row[0], BMM_Color_64{}) << "untouched by the refused write";
    EXPECT_EQ(row[2], c);
}

// Storage is not filled when made: small blocks come from the heap, which
// hands back what a released bitmap held, large ones from fresh pages. Both
// must still read as zero, and a copy must carry every pixel.
TEST(Bitmap, NewPixelsReadAsZeroEvenWhereAReleasedBitmapWrote) {
    for (const int size : {3, 300, 1100}) {  // from the heap, then from fresh pages
        const BMM_Color_64 c{1, 2, 3, 4};
        for (int round = 0; round < 2; ++round) {
            BitmapPtr b = PlainBitmap(size, size);
            ASSERT_NE(b, nullptr);
            const BMM_Color_64* pixels = b->Storage()->PixelData();
            const size_t n = size_t(size) * size_t(size);
            size_t nonZero = 0;
            for (size_t i = 0; i < n; ++i) nonZero += pixels[i] != BMM_Color_64{};
            ASSERT_EQ(nonZero, 0u) << size << " x " << size << ", round " << round;
            for (int y = 0; y < size; ++y)
                for (int x = 0; x < size; ++x) ASSERT_EQ(b->PutPixels(x, y, 1, &c), 1);
            BitmapPtr copy = PlainBitmap(size, size);
            ASSERT_EQ(copy->Storage()->CopyImageFrom(b.get(), 0, 0), 1);
            EXPECT_TRUE(std::equal(pixels, pixels + n, copy->Storage()->PixelData()));
        }
    }
}

// A program's own frame, lent to a bitmap: held and given back in the same
// memory, refused whole when its size is not the bitmap's, and kept from
// the stand-in factories, which would give it storage of their own.
TEST(Bitmap, ALentFrameIsHeldWithoutACopyAndGivenBack) {
    TestBitmaps();  // a factory installed: the lent frame's storage is still the host's
    for (const int width : {6, 1100}) {  // from the heap, then from fresh pages
        SCOPED_TRACE(width);
        const int height = 4;
        const size_t n = size_t(width) * height;
        PixelBlock pixels(n);
        for (size_t i = 0; i < n; ++i) pixels[i] = {uint16_t(i), 2, 3, uint16_t(i * 7)};
        const BMM_Color_64* memory = pixels.data();
        BitmapInfo info;
        info.SetWidth(width);
        info.SetHeight(height + 1);
        EXPECT_EQ(TheManager->CreateAround(&info, pixels), nullptr);
        ASSERT_EQ(pixels.size(), n) << "a refused frame stays the program's";
        ASSERT_EQ(pixels.data(), memory);

        const long live = TheManager->LiveBitmaps();
        info.SetHeight(height);
        BitmapPtr b(TheManager->CreateAround(&info, pixels));
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(TheManager->LiveBitmaps(), live + 1);
        EXPECT_EQ(dynamic_cast<FaultyStorage*>(b->Storage()), nullptr);
        EXPECT_EQ(b->Storage()->PixelData(), memory);
        BMM_Color_64 c{};
        ASSERT_EQ(b->Storage()->ReadPixels(width - 1, 3, 1, &c), 1);
        EXPECT_EQ(c, (BMM_Color_64{uint16_t(n - 1), 2, 3, uint16_t((n - 1) * 7)}));
        const BMM_Color_64 written{9, 8, 7, 6};
        ASSERT_EQ(b->PutPixels(1, 2, 1, &written), 1);
        BitmapPtr copy = PlainBitmap(width, height);
        ASSERT_EQ(copy->Storage()->CopyImageFrom(b.get(), 0, 0), 1);
        EXPECT_TRUE(std::equal(memory, memory + n, copy->Storage()->PixelData()));

        PixelBlock back = b->Storage()->ReleasePixels();
        EXPECT_EQ(back.data(), memory);
        ASSERT_EQ(back.size(), n);
        EXPECT_EQ(back[size_t(2) * width + 1], written);
        EXPECT_EQ(b->Width(), 0) << "a bitmap whose pixels were taken holds none";
        EXPECT_EQ(b->Storage()->ReadPixels(0, 0, 1, &c), 0);
        EXPECT_EQ(b->PutPixels(0, 0, 1, &c), 0);
    }
}

// A copy reads the frame as it was at the copy, a row at a time taken as the
// rows change: writes into either bitmap, a copy of a copy, a second copy of
// one frame, a frame given back or released while its copy lives.
TEST(Bitmap, ACopyKeepsTheFrameAsItWasWhateverIsWrittenAfter) {
    const int width = 5, height = 4;
    const auto colour = [](int i) { return BMM_Color_64{uint16_t(i), 7, uint16_t(i * 3), 9}; };
    BitmapPtr frame = PlainBitmap(width, height);
    std::vector<BMM_Color_64> before;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            before.push_back(colour(x + y * width));
            ASSERT_EQ(frame->PutPixels(x, y, 1, &before.back()), 1);
        }
    const auto holds = [&](Bitmap& b, const std::vector<BMM_Color_64>& want) {
        std::vector<BMM_Color_64> row(width), got;
        for (int y = 0; y < height; ++y) {
            if (b.Storage()->ReadPixels(0, y, width, row.data()) != 1) return false;
            got.insert(got.end(), row.begin(), row.end());
        }
        return got == want;
    };
    BitmapPtr copy = PlainBitmap(width, height);
    ASSERT_EQ(copy->Storage()->CopyImageFrom(frame.get(), 0, 0), 1);
    const BMM_Color_64 red{65535, 0, 0, 1}, row[3] = {red, red, red};
    ASSERT_EQ(frame->PutPixels(2, 1, 3, row), 1);
    ASSERT_EQ(frame->PutPixels(0, 3, 1, &red), 1);
    EXPECT_TRUE(holds(*copy, before));

    BitmapPtr second = PlainBitmap(width, height);  // of the frame as it is now
    ASSERT_EQ(second->Storage()->CopyImageFrom(frame.get(), 0, 0), 1);
    std::vector<BMM_Color_64> now = before;
    for (int x = 2; x < 5; ++x) now[size_t(width) + size_t(x)] = red;
    now[size_t(3 * width)] = red;
    EXPECT_TRUE(holds(*second, now));

    ASSERT_EQ(copy->PutPixels(4, 2, 1, &red), 1);  // into the copy itself
    std::vector<BMM_Color_64> copyNow = before;
    copyNow[size_t(2 * width + 4)] = red;
    EXPECT_TRUE(holds(*copy, copyNow));
    BitmapPtr ofTheCopy = PlainBitmap(width, height);
    ASSERT_EQ(ofTheCopy->Storage()->CopyImageFrom(copy.get(), 0, 0), 1);

    PixelBlock lent = frame->Storage()->ReleasePixels();
    std::fill(lent.begin(), lent.end(), BMM_Color_64{});
    frame.reset();
    EXPECT_TRUE(holds(*copy, copyNow));
    EXPECT_TRUE(holds(*ofTheCopy, copyNow));
    EXPECT_TRUE(holds(*second, now));
    EXPECT_TRUE(std::equal(copyNow.begin(), copyNow.end(), copy->Storage()->PixelData()));
}

// Any sequence of writes, copies, releases and re-creations, on a bitmap of
// heap memory and on one of fresh pages, against plain arrays doing the same.
TEST(Bitmap, CopiesMatchPlainArraysOverRandomWritesAndCopies) {
    for (const int width : {3, 1100}) {
        SCOPED_TRACE(width);
        const int height = width == 3 ? 4 : 600;
        const size_t n = size_t(width) * size_t(height);
        std::mt19937 random{unsigned(width)};
        const auto below = [&](int limit) { return int(random() % unsigned(limit)); };
        std::vector<BitmapPtr> bitmaps;
        std::vector<std::vector<BMM_Color_64>> model(3, std::vector<BMM_Color_64>(n));
        for (int k = 0; k < 3; ++k) bitmaps.push_back(PlainBitmap(width, height));
        for (int step = 0; step < 400; ++step) {
            const int k = below(3), other = below(3), op = below(10);
            if (op < 5) {  // a run of pixels along one row
                const int x = below(width), y = below(height), count = 1 + below(width - x);
                std::vector<BMM_Color_64> run{size_t(count), BMM_Color_64{}};
                for (BMM_Color_64& c : run) c = {uint16_t(random()), uint16_t(step), 1, 2};
                ASSERT_EQ(bitmaps[k]->PutPixels(x, y, count, run.data()), 1);
                std::copy(run.begin(), run.end(), model[k].begin() + ptrdiff_t(x + y * width));
            } else if (op < 8) {
                ASSERT_EQ(bitmaps[k]->Storage()->CopyImageFrom(bitmaps[other].get(), 0, 0), 1);
                model[k] = model[other];
            } else if (op == 8) {  // given back, changed and lent again
                PixelBlock pixels = bitmaps[k]->Storage()->ReleasePixels();
                ASSERT_EQ(pixels.size(), n);
                ASSERT_TRUE(std::equal(pixels.begin(), pixels.end(), model[k].begin()));
                for (int i = 0; i < 50; ++i) pixels[size_t(below(int(n)))] = {3, 3, 3, 3};
                std::copy(pixels.begin(), pixels.end(), model[k].begin());
                BitmapInfo info;
                info.SetWidth(width);
                info.SetHeight(height);
                bitmaps[k].reset(TheManager->CreateAround(&info, pixels));
                ASSERT_NE(bitmaps[k], nullptr);
            } else {
                bitmaps[k] = PlainBitmap(width, height);
                std::fill(model[k].begin(), model[k].end(), BMM_Color_64{});
            }
            for (int j = 0; j < 3; ++j)
                for (int probe = 0; probe < 8; ++probe) {
                    const int x = below(width), y = below(height);
                    BMM_Color_64 c{};
                    ASSERT_EQ(bitmaps[j]->Storage()->ReadPixels(x, y, 1, &c), 1);
                    ASSERT_EQ(c, model[j][size_t(x + y * width)]) << "step " << step;
                }
        }
        for (int j = 0; j < 3; ++j) {
            std::vector<BMM_Color_64> row(width), all;
            for (int y = 0; y < height; ++y) {
                ASSERT_EQ(bitmaps[j]->Storage()->ReadPixelsAlt(0, y, width, row.data()), 1);
                all.insert(all.end(), row.begin(), row.end());
            }
            EXPECT_TRUE(all == model[j]) << "bitmap " << j;
            const BMM_Color_64* data = bitmaps[j]->Storage()->PixelData();
            EXPECT_TRUE(std::equal(data, data + n, model[j].begin())) << "bitmap " << j;
        }
    }
}

TEST(Bitmap, CreationThatTheFactoryRefusesFailsWithoutLeaking) {
    BitmapInfo info;
    info.SetWidth(2);
    info.SetHeight(2);
    const long live = TheManager->LiveBitmaps();
    TestBitmaps().FailAllCreates(true);
    EXPECT_EQ(TheManager->Create(&info), nullptr);
    TestBitmaps().FailAllCreates(false);
    EXPECT_EQ(TheManager->LiveBitmaps(), live);
    info.SetWidth(0);
    TestBitmaps().FailAllCreates(true);
    BitmapPtr none(TheManager->Create(&info));
    TestBitmaps().FailAllCreates(false);
    EXPECT_NE(none, nullptr) << "a bitmap without storage asks the factory nothing";
}

TEST(Bitmap, ChannelsStartAtZeroAndCanBeRefused) {
    BitmapPtr b = MakeFrame(4, 4);
    uint32_t type = 0;
    EXPECT_EQ(b->Storage()->ChannelData(EffectsChannel, &type), nullptr);
    Faults(*b).RefuseChannels(ObjectChannel);
    b->Storage()->AddChannels(EffectsChannel | ObjectChannel);
    EXPECT_EQ(b->Storage()->PresentChannels(), uint32_t(EffectsChannel));
    auto* e = static_cast<uint8_t*>(b->Storage()->ChannelData(EffectsChannel, &type));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(type, uint32_t(ChannelTypeUint8));
    for (int i = 0; i < 16; ++i) EXPECT_EQ(e[i], 0);
    EXPECT_EQ(b->Storage()->ChannelData(ObjectChannel, &type), nullptr);
}

TEST(Bitmap, FaultHooks) {
    BitmapPtr b = MakeFrame(3, 1);
    BMM_Color_64 c{};
    Faults(*b).FailReadsAt(1, 0);
    EXPECT_EQ(b->Storage()->ReadPixels(0, 0, 1, &c), 1);
    EXPECT_EQ(b->Storage()->ReadPixels(1, 0, 1, &c), 0);
    EXPECT_EQ(b->Storage()->ReadPixelsAlt(1, 0, 1, &c), 0);
    Faults(*b).ClearFaults();
    Faults(*b).FailReadNumber(1);
    EXPECT_EQ(b->Storage()->ReadPixels(1, 0, 1, &c), 1);
    EXPECT_EQ(b->Storage()->ReadPixels(1, 0, 1, &c), 0);
    EXPECT_EQ(b->Storage()->ReadPixels(1, 0, 1, &c), 1);
    Faults(*b).FailWriteNumber(0);
    EXPECT_EQ(b->PutPixels(0, 0, 1, &c), 0);
    EXPECT_EQ(b->PutPixels(0, 0, 1, &c), 1);

    TestBitmaps().FailCreateNumber(1);
    BitmapInfo info;
    info.SetWidth(1);
    info.SetHeight(1);
    BitmapPtr first(TheManager->Create(&info));
    BitmapPtr second(TheManager->Create(&info));
    BitmapPtr third(TheManager->Create(&info));
    TestBitmaps().FailCreateNumber(-1);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(second, nullptr);
    EXPECT_NE(third, nullptr);
}

TEST(ProgressWindow, MessagesArriveSynchronouslyAndSetTheFlag) {
    RecordingProgressWindow w;
    ASSERT_NE(w.Handle(), nullptr);
    int flag = 0;
    SendMessageA(w.Handle(), ProgressMessage, 4, 9);
    w.AbortAfterRow(4);
    SendMessageA(w.Handle(), AbortQueryMessage, 0, reinterpret_cast<LPARAM>(&flag));
    EXPECT_EQ(flag, 1);
    ASSERT_EQ(w.Messages().size(), 2u);
    EXPECT_EQ(w.Messages()[0].message, unsigned(ProgressMessage));
    EXPECT_EQ(w.Messages()[0].wParam, 4u);
    EXPECT_EQ(w.Messages()[0].lParam, 9);
}

}  // namespace
