// The About box's picture as the library carries it: 64 x 72, 8 bits per pixel
// with a 256-colour palette, uncompressed.
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include <gtest/gtest.h>

#include "host/window.h"
#include "resources/resource_ids.h"

namespace {

uint32_t Read32(const unsigned char* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t Read16(const unsigned char* p) { return uint16_t(p[0] | p[1] << 8); }

/// The picture's BITMAPINFOHEADER and what follows it, as a bitmap resource holds it.
std::vector<unsigned char> PictureResource() {
#if defined(_WIN32)
    HMODULE module = GetModuleHandleA(nullptr);
    HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(IDB_ABOUT_PICTURE), MAKEINTRESOURCEA(2));
    if (found == nullptr) return {};
    HGLOBAL loaded = LoadResource(module, found);
    const auto* data = static_cast<const unsigned char*>(LockResource(loaded));
    return std::vector<unsigned char>(data, data + SizeofResource(module, found));
#else
    // Natively nothing shows the picture; check the file the resource script embeds.
    std::ifstream file(SELVANE_ABOUT_PICTURE_PATH, std::ios::binary);
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(file)),
                                     std::istreambuf_iterator<char>());
    if (bytes.size() < 14 || bytes[0] != 'B' || bytes[1] != 'M') return {};
    EXPECT_EQ(Read32(&bytes[2]), bytes.size()) << "file size field";
    EXPECT_EQ(Read32(&bytes[10]), 14u + 40u + 1024u) << "pixel offset";
    return std::vector<unsigned char>(bytes.begin() + 14, bytes.end());
#endif
}

TEST(AboutPicture, Is64By72With8BitsPerPixelUncompressed) {
    const std::vector<unsigned char> dib = PictureResource();
    ASSERT_GE(dib.size(), 40u);
    const unsigned char* h = dib.data();
    EXPECT_EQ(Read32(h + 0), 40u) << "BITMAPINFOHEADER";
    EXPECT_EQ(int32_t(Read32(h + 4)), 64);
    EXPECT_EQ(int32_t(Read32(h + 8)), 72);
    EXPECT_EQ(Read16(h + 12), 1) << "planes";
    EXPECT_EQ(Read16(h + 14), 8) << "bits per pixel";
    EXPECT_EQ(Read32(h + 16), 0u) << "BI_RGB: uncompressed";
    const uint32_t colours = Read32(h + 32);
    EXPECT_TRUE(colours == 0 || colours == 256) << colours;
    EXPECT_EQ(dib.size(), 40u + 256u * 4u + 64u * 72u);
}

}  // namespace
