#pragma once
/// EXR's ZIP and ZIPS chunks inflated and deflated through libdeflate, which
/// reads and writes the same zlib streams several times faster than zlib. The
/// bytes around the stream are the format's own: a chunk's bytes split into
/// its even and odd halves and stored as differences from the byte before, and
/// a chunk that would not come out smaller is stored as it is.
///
/// A worker keeps one codec for a pass: its coders are made once and reused
/// from chunk to chunk; the scratch between the stream and the chunk is the
/// thread's own.

#include <OpenEXR/openexr.h>

#include <cstddef>
#include <cstdint>

struct libdeflate_compressor;
struct libdeflate_decompressor;

class ZipCodec {
  public:
    ZipCodec() = default;
    ZipCodec(const ZipCodec&) = delete;
    ZipCodec& operator=(const ZipCodec&) = delete;
    ~ZipCodec();

    /// True for the compressions this codec stores: ZIP and ZIPS.
    static bool Handles(exr_compression_t compression);

    /// The `size` bytes a chunk holds, from the `stored` bytes of it in the
    /// file. `out` may be `stored` only when nothing was compressed (the two
    /// sizes equal). EXR_ERR_CORRUPT_CHUNK when the bytes are no ZIP stream
    /// of that size.
    exr_result_t Inflate(const uint8_t* stored, size_t storedSize, uint8_t* out, size_t size);

    /// Stores the `size` bytes of a chunk in `out`, of `capacity` bytes, and
    /// sets `stored` to how many it took: compressed when that is smaller,
    /// else the bytes as they are (so `capacity` must be at least `size`).
    exr_result_t Deflate(const uint8_t* packed, size_t size, uint8_t* out, size_t capacity,
                         size_t& stored);

    /// The decode pipeline's decompression, for a chunk of a flat part;
    /// the pipeline's user data is the codec.
    static exr_result_t DecompressHook(exr_decode_pipeline_t* pipeline);

  private:
    static uint8_t* Scratch(size_t size);

    libdeflate_compressor* compressor_ = nullptr;
    libdeflate_decompressor* decompressor_ = nullptr;
};

/// The level chunks are deflated at: zlib's default, so files keep the size
/// the library's own writer gives them.
constexpr int ZipLevel = 6;
