#pragma once
/// Writing an EXR output whose header lays its chunks out as the input's: every
/// chunk whose pixels come out as stored is copied as its stored bytes, without
/// decoding or encoding, and only the others are encoded, side by side on
/// OpenImageIO's thread pool.

#include <OpenImageIO/imageio.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "frames/image_file.h"

/// What a frame's EXR output cost, chunk by chunk.
struct ChunkCounts {
    size_t copied = 0;   ///< chunks copied from the input as stored
    size_t encoded = 0;  ///< chunks encoded afresh
};

/// Fills pixels [begin, end) of the output (row order, x + y * width) at `out`,
/// interleaved in the input's own layout.
using FillPixels = std::function<void(size_t begin, size_t end, unsigned char* out)>;

/// What a run may have changed in the filtered part, which decides the chunks
/// looked at again: every other chunk is copied as stored without being decoded.
struct ChangedPixels {
    /// The input's channels the run may have written (indices into its header).
    std::vector<int> channels;
    /// True when the run may have changed a value of those channels in the
    /// rectangle of rows [firstRow, firstRow + rows) and columns [firstColumn,
    /// firstColumn + columns), counted from the data window's top left.
    std::function<bool(size_t firstRow, size_t rows, size_t firstColumn, size_t columns)> touched;
    /// Writes the output's values of those channels, and only those, for pixels
    /// [begin, end) into a buffer holding the stored pixels in the input's full
    /// layout (InterleavedOffsets).
    FillPixels fill;
};

/// Each channel's byte offset in a pixel holding every channel of `spec` in its
/// own format, in order; `stride` gets the pixel's size.
std::vector<size_t> InterleavedOffsets(const OIIO::ImageSpec& spec, size_t& stride);

enum class ChunkWrite {
    Written,   ///< the output is complete
    Declined,  ///< nothing useful was written: the whole output must be written another way
    Failed,    ///< writing failed; `error` says why
};

/// The environment variable that sends every EXR output through the full encode,
/// so both ways of writing can be compared.
constexpr const char* EncodeEveryChunkVariable = "SELVANE_ENCODE_EVERY_CHUNK";

/// Writes `path` (named `shownAs` in messages) with the header OpenImageIO writes
/// for `specs` (the filtered part, then the input's other parts), when that
/// header has the input's parts, each of scanlines or of tiles in one level, with
/// its channels, data window, tile size and a lossless compression, and `input`
/// is still the file its pixels were read from. A chunk of the first part the run did not touch is
/// copied as stored; a touched one is decoded (or taken from `input` when it holds every channel),
/// filled by `changed`, and copied still when the written channels came out as
/// stored, else encoded. The other parts are copied whole. Declined when any of
/// that does not hold or the input cannot be read as stored; the file at `path`
/// is then to be written again from its start.
ChunkWrite WriteKeepingStoredChunks(const std::string& path, const std::string& shownAs,
                                    const ImageFile& input,
                                    const std::vector<OIIO::ImageSpec>& specs,
                                    const ChangedPixels& changed, ChunkCounts& counts,
                                    std::string& error);

/// True when EncodeEveryChunkVariable asks for the full encode.
bool EncodeEveryChunk();

/// The chunks of every part of the EXR file at `path`, from its header; 0 when
/// it cannot be read.
size_t StoredChunkCount(const std::string& path);
