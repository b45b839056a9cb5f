// ZIP chunks as the format defines them: a zlib stream of the chunk's even
// bytes then its odd bytes, each stored as its difference from the one before
// plus 128; a chunk that would not get smaller is stored as it is. The codec
// must write what any reader of the format reads, and read what any writer
// wrote, whatever the chunk's length (its blocks of sixteen and the bytes left).

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "frames/exr_zip.h"
#include "test_images.h"

namespace {

using Bytes = std::vector<uint8_t>;

/// The format's byte order and differences, one byte at a time.
Bytes Encoded(const Bytes& raw) {
    Bytes split;
    for (size_t i = 0; i < raw.size(); i += 2) split.push_back(raw[i]);
    for (size_t i = 1; i < raw.size(); i += 2) split.push_back(raw[i]);
    Bytes out = split;
    for (size_t i = 1; i < split.size(); ++i) out[i] = uint8_t(split[i] - split[i - 1] + 128);
    return out;
}

Bytes Decoded(Bytes bytes) {
    for (size_t i = 1; i < bytes.size(); ++i) bytes[i] = uint8_t(bytes[i - 1] + bytes[i] - 128);
    Bytes raw(bytes.size());
    const size_t half = (bytes.size() + 1) / 2;
    for (size_t i = 0; i < raw.size(); ++i) raw[i] = i % 2 ? bytes[half + i / 2] : bytes[i / 2];
    return raw;
}

Bytes Zlib(const Bytes& plain) {
    uLongf size = compressBound(uLong(plain.size()));
    Bytes out(size);
    EXPECT_EQ(compress2(out.data(), &size, plain.data(), uLong(plain.size()), 6), Z_OK);
    out.resize(size);
    return out;
}

Bytes Unzlib(const Bytes& stream, size_t size) {
    Bytes out(size);
    uLongf got = uLongf(size);
    EXPECT_EQ(uncompress(out.data(), &got, stream.data(), uLong(stream.size())), Z_OK);
    EXPECT_EQ(got, size);
    return out;
}

struct Content {
    const char* name;
    uint8_t (*byte)(size_t i);
    bool compresses;
};

const Content kContents[] = {
    {"the same byte", [](size_t) { return uint8_t(0x3C); }, true},
    {"a ramp of halves", [](size_t i) { return uint8_t(i % 2 ? 0x3C + i / 512 : i / 2); }, true},
    {"noise", [](size_t i) { return uint8_t(Noise(uint32_t(i) * 2654435761u, 256)); }, false},
};

// Lengths around the codec's blocks of 16 and 32 bytes, and whole chunks.
const size_t kSizes[] = {1, 2, 3, 15, 16, 17, 18, 31, 32, 33, 34, 47, 48, 49, 1000, 4099, 65541};

Bytes Chunk(const Content& content, size_t size) {
    Bytes raw(size);
    for (size_t i = 0; i < size; ++i) raw[i] = content.byte(i);
    return raw;
}

TEST(ZipChunks, DeflatedChunksAreTheFormatsStreams) {
    ZipCodec codec;
    for (const Content& content : kContents)
        for (size_t size : kSizes) {
            SCOPED_TRACE(std::string(content.name) + ", " + std::to_string(size) + " bytes");
            const Bytes raw = Chunk(content, size);
            Bytes out(size);
            size_t stored = 0;
            ASSERT_EQ(codec.Deflate(raw.data(), size, out.data(), out.size(), stored),
                      EXR_ERR_SUCCESS);
            ASSERT_GT(stored, 0u);
            ASSERT_LE(stored, size);
            out.resize(stored);
            if (stored == size) {
                // Stored as it is: what a reader then takes as raw bytes.
                EXPECT_EQ(out, raw);
                EXPECT_FALSE(content.compresses && size > 64);
                continue;
            }
            EXPECT_EQ(Decoded(Unzlib(out, size)), raw);
        }
}

TEST(ZipChunks, InflatedChunksAreWhatTheirWriterHad) {
    ZipCodec codec;
    for (const Content& content : kContents)
        for (size_t size : kSizes) {
            SCOPED_TRACE(std::string(content.name) + ", " + std::to_string(size) + " bytes");
            const Bytes raw = Chunk(content, size);
            const Bytes stream = Zlib(Encoded(raw));
            Bytes out(size, 0xEE);
            if (stream.size() >= size) {
                // The writer would have stored these raw.
                ASSERT_EQ(codec.Inflate(raw.data(), size, out.data(), size), EXR_ERR_SUCCESS);
            } else {
                ASSERT_EQ(codec.Inflate(stream.data(), stream.size(), out.data(), size),
                          EXR_ERR_SUCCESS);
            }
            EXPECT_EQ(out, raw);
        }
}

TEST(ZipChunks, DamagedStreamsAreRefusedNotRead) {
    ZipCodec codec;
    const Bytes raw = Chunk(kContents[1], 4099);
    const Bytes stream = Zlib(Encoded(raw));
    Bytes out(raw.size());
    struct Damage {
        const char* name;
        Bytes stream;
        size_t size;
    };
    Bytes flipped = stream;
    flipped[stream.size() / 2] ^= 0x55;
    Bytes cut(stream.begin(), stream.begin() + long(stream.size() / 2));
    const Damage damages[] = {
        {"a byte changed", flipped, raw.size()},
        {"cut short", cut, raw.size()},
        {"more bytes than the chunk holds", stream, raw.size() - 1},
        {"fewer bytes than the chunk holds", stream, raw.size() + 1},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.name);
        Bytes into(d.size + 64);
        EXPECT_EQ(codec.Inflate(d.stream.data(), d.stream.size(), into.data(), d.size),
                  EXR_ERR_CORRUPT_CHUNK);
    }
    // The codec is still good for the next chunk.
    ASSERT_EQ(codec.Inflate(stream.data(), stream.size(), out.data(), out.size()),
              EXR_ERR_SUCCESS);
    EXPECT_EQ(out, raw);
}

}  // namespace
