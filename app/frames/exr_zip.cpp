#include "frames/exr_zip.h"

#include <libdeflate.h>

#include <cstring>
#include <memory>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <tmmintrin.h>
#define SELVANE_ZIP_SSSE3 1
#endif

namespace {

// The format keeps a chunk as its even bytes followed by its odd bytes, each
// byte as its difference from the one before plus 128, the first as it is.

/// Even bytes of `from` to the front of `to`, odd bytes after them.
void Split(const uint8_t* from, size_t size, uint8_t* to) {
    uint8_t* even = to;
    uint8_t* odd = to + (size + 1) / 2;
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i low = _mm_set1_epi16(0x00FF);
    for (; i + 32 <= size; i += 32) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i + 16));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(even),
                         _mm_packus_epi16(_mm_and_si128(a, low), _mm_and_si128(b, low)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(odd),
                         _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8)));
        even += 16;
        odd += 16;
    }
#endif
    for (; i + 1 < size; i += 2) {
        *even++ = from[i];
        *odd++ = from[i + 1];
    }
    if (i < size) *even = from[i];
}

/// Undoes Split: the front half of `from` to the even bytes of `to`.
void Join(const uint8_t* from, size_t size, uint8_t* to) {
    const uint8_t* even = from;
    const uint8_t* odd = from + (size + 1) / 2;
    size_t i = 0;
#if defined(__SSE2__)
    for (; i + 32 <= size; i += 32) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(even));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(odd));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), _mm_unpacklo_epi8(a, b));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i + 16), _mm_unpackhi_epi8(a, b));
        even += 16;
        odd += 16;
    }
#endif
    for (; i + 1 < size; i += 2) {
        to[i] = *even++;
        to[i + 1] = *odd++;
    }
    if (i < size) to[i] = *even;
}

/// Each byte but the first becomes its difference from the one before, plus
/// 128. Worked from the end, so every byte's predecessor is still unchanged.
void Predict(uint8_t* bytes, size_t size) {
    size_t i = size;
#if defined(__SSE2__)
    const __m128i bias = _mm_set1_epi8(char(-128));
    for (; i >= 17; i -= 16) {
        const __m128i at = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i - 16));
        const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i - 17));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes + i - 16),
                         _mm_add_epi8(_mm_sub_epi8(at, before), bias));
    }
#endif
    for (; i > 1; --i) bytes[i - 1] = uint8_t(bytes[i - 1] - bytes[i - 2] + 128);
}

/// Undoes Predict: a running sum, less 128 a byte.
void ReconstructPlain(uint8_t* bytes, size_t size) {
    for (size_t i = 1; i < size; ++i) bytes[i] = uint8_t(bytes[i - 1] + bytes[i] - 128);
}

#if defined(SELVANE_ZIP_SSSE3)
/// The running sum sixteen bytes at a time: a prefix sum within the block in
/// four shifted adds, then the last byte of the block before added to all.
__attribute__((target("ssse3"))) void ReconstructBlocks(uint8_t* bytes, size_t size) {
    if (size < 2) return;
    const __m128i bias = _mm_set1_epi8(char(-128));
    const __m128i last = _mm_set1_epi8(15);
    // The first byte has no bias to take away: start from what it was.
    __m128i carry = _mm_set1_epi8(char(bytes[0]));
    size_t i = 1;
    for (; i + 16 <= size; i += 16) {
        __m128i d = _mm_add_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i)), bias);
        d = _mm_add_epi8(d, _mm_slli_si128(d, 1));
        d = _mm_add_epi8(d, _mm_slli_si128(d, 2));
        d = _mm_add_epi8(d, _mm_slli_si128(d, 4));
        d = _mm_add_epi8(d, _mm_slli_si128(d, 8));
        d = _mm_add_epi8(d, carry);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes + i), d);
        carry = _mm_shuffle_epi8(d, last);
    }
    for (; i < size; ++i) bytes[i] = uint8_t(bytes[i - 1] + bytes[i] - 128);
}

void Reconstruct(uint8_t* bytes, size_t size) {
    static const bool blocks = __builtin_cpu_supports("ssse3");
    if (blocks)
        ReconstructBlocks(bytes, size);
    else
        ReconstructPlain(bytes, size);
}
#else
void Reconstruct(uint8_t* bytes, size_t size) { ReconstructPlain(bytes, size); }
#endif

}  // namespace

ZipCodec::~ZipCodec() {
    if (compressor_) libdeflate_free_compressor(compressor_);
    if (decompressor_) libdeflate_free_decompressor(decompressor_);
}

bool ZipCodec::Handles(exr_compression_t compression) {
    return compression == EXR_COMPRESSION_ZIP || compression == EXR_COMPRESSION_ZIPS;
}

/// The calling thread's scratch, shared by every codec the thread runs and
/// held only within one call: the pool's threads keep it from chunk to chunk,
/// pass to pass and frame to frame, so its pages are faulted in once, not once
/// a worker. It is not cleared: every call writes what it reads. One much
/// larger than a chunk now asks for is given back rather than kept.
uint8_t* ZipCodec::Scratch(size_t size) {
    struct Kept {
        std::unique_ptr<uint8_t[]> bytes;
        size_t size = 0;
    };
    thread_local Kept kept;
    if (kept.size >= size && kept.size / 4 <= size) return kept.bytes.get();
    kept.bytes.reset();
    kept.size = 0;
    // Called from inside the library: nothing may be thrown through it.
    kept.bytes.reset(new (std::nothrow) uint8_t[size]);
    if (!kept.bytes) return nullptr;
    kept.size = size;
    return kept.bytes.get();
}

exr_result_t ZipCodec::Inflate(const uint8_t* stored, size_t storedSize, uint8_t* out,
                               size_t size) {
    if (storedSize == 0) return EXR_ERR_SUCCESS;
    // A chunk that did not get smaller is stored as it is.
    if (storedSize == size) {
        if (out != stored) std::memcpy(out, stored, size);
        return EXR_ERR_SUCCESS;
    }
    if (!decompressor_ && !(decompressor_ = libdeflate_alloc_decompressor()))
        return EXR_ERR_OUT_OF_MEMORY;
    uint8_t* const scratch = Scratch(size);
    if (!scratch) return EXR_ERR_OUT_OF_MEMORY;
    size_t got = 0;
    if (libdeflate_zlib_decompress(decompressor_, stored, storedSize, scratch, size,
                                   &got) != LIBDEFLATE_SUCCESS ||
        got != size)
        return EXR_ERR_CORRUPT_CHUNK;
    Reconstruct(scratch, size);
    Join(scratch, size, out);
    return EXR_ERR_SUCCESS;
}

exr_result_t ZipCodec::Deflate(const uint8_t* packed, size_t size, uint8_t* out, size_t capacity,
                               size_t& stored) {
    stored = 0;
    if (capacity < size) return EXR_ERR_INVALID_ARGUMENT;
    if (size == 0) return EXR_ERR_SUCCESS;
    if (!compressor_ && !(compressor_ = libdeflate_alloc_compressor(ZipLevel)))
        return EXR_ERR_OUT_OF_MEMORY;
    uint8_t* const scratch = Scratch(size);
    if (!scratch) return EXR_ERR_OUT_OF_MEMORY;
    Split(packed, size, scratch);
    Predict(scratch, size);
    // Kept compressed only when strictly smaller: a chunk as long as its
    // pixels is read as stored raw.
    stored = libdeflate_zlib_compress(compressor_, scratch, size, out, size - 1);
    if (stored == 0) {
        std::memcpy(out, packed, size);
        stored = size;
    }
    return EXR_ERR_SUCCESS;
}

exr_result_t ZipCodec::DecompressHook(exr_decode_pipeline_t* pipeline) {
    auto* codec = static_cast<ZipCodec*>(pipeline->decoding_user_data);
    if (!codec || !pipeline->packed_buffer || !pipeline->unpacked_buffer)
        return EXR_ERR_INVALID_ARGUMENT;
    return codec->Inflate(static_cast<const uint8_t*>(pipeline->packed_buffer),
                          size_t(pipeline->chunk.packed_size),
                          static_cast<uint8_t*>(pipeline->unpacked_buffer),
                          size_t(pipeline->chunk.unpacked_size));
}
