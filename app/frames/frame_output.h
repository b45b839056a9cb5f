#pragma once
/// Writing the filter's result for a frame: the input file again, with only the
/// values the filter changed replaced.

#include <string>

#include "frames/frame_image.h"
#include "frames/frame_loader.h"
#include "frames/output_channels.h"
#include "frames/raw_chunk_writer.h"

struct FrameOutputOptions {
    /// The output's compression, as OpenImageIO names it ("zip", "piz:…");
    /// empty keeps the input's where the formats match.
    std::string compression;
};

/// Writes the result of a run on `input` to `path`, in the format its extension
/// names, with the file named `shownAs` in messages. Every value the filter left
/// alone is written as the input stored it; a changed one, and every one the
/// settings write into a selected pixel (`written`), in its channel's own format
/// (see PlanOutputChannels). The input's windows and metadata go along where the
/// format takes them. An EXR output whose header lays its chunks out as the
/// input's copies every chunk left as stored (counted in `chunks`) and encodes
/// only the others. False with `error` set.
bool WriteFrameOutput(const std::string& path, const std::string& shownAs, const LoadedFrame& input,
                      const FrameImage& result, const WrittenPixels& written,
                      const FrameOutputOptions& options, std::string& error,
                      ChunkCounts* chunks = nullptr);

/// Pixels [begin, end) of one planned output channel (PlanOutputChannels),
/// written at `p` with `stride` bytes from pixel to pixel. `selected` is the
/// filter's selection, or null.
void FillOutputChannel(const OutputChannel& c, const ImageFile& file, const FrameImage& result,
                       const uint8_t* selected, unsigned char* p, size_t stride, size_t begin,
                       size_t end);

/// The names --compression takes for EXR outputs, for help and checks.
std::string ExrCompressionNames();

/// True when `name` (with an optional ":level") is an EXR compression.
bool IsExrCompression(const std::string& name);
