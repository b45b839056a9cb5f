#pragma once
/// An image file as stored: every channel of its first subimage, in the file's own
/// per-channel formats, read once through OpenImageIO.

#include <OpenImageIO/imageio.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "files/format_traits.h"
#include "frames/channel_layout.h"
#include "frames/frame_image.h"

/// One MIP level of a subimage, as stored.
struct StoredLevel {
    OIIO::ImageSpec spec;
    std::vector<unsigned char> data;  ///< its pixels in its own formats, as read_image gives them
};

/// A subimage of a file other than the first (an EXR part, a TIFF page), as stored:
/// its first level, and the smaller ones of a MIP-mapped subimage.
struct StoredPart {
    OIIO::ImageSpec spec;
    std::vector<unsigned char> data;  ///< its pixels in its own formats, as read_image gives them
    std::vector<StoredLevel> levels;  ///< MIP levels after the first
};

/// Which file a path named when its pixels were read: a later read of its stored
/// bytes must be of the same file, unchanged since.
struct FileStamp {
    bool known = false;
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t size = 0;
    int64_t modifiedNs = 0;
    int64_t changedNs = 0;
    bool operator==(const FileStamp& o) const {
        return known && o.known && device == o.device && inode == o.inode && size == o.size &&
               modifiedNs == o.modifiedNs && changedNs == o.changedNs;
    }
};

/// The stamp of the open file `fd`; not known when it cannot be had.
FileStamp StampOf(int fd);

/// Leaves new elements uninitialised: a pixel buffer is written whole by its
/// reader, and zeroing it first would cost a pass of page faults over the frame.
template <typename T>
struct UninitialisedAllocator : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = UninitialisedAllocator<U>;
    };
    UninitialisedAllocator() noexcept = default;
    template <typename U>
    UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept {}
    template <typename U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... A>
    void construct(U* p, A&&... a) {
        ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
    }
};

using PixelBytes = std::vector<unsigned char, UninitialisedAllocator<unsigned char>>;

/// The offset of a channel an image read in part does not hold.
constexpr size_t NotRead = ~size_t(0);

struct ImageFile {
    std::string path;
    FileStamp stamp;              ///< taken before the pixels were read
    std::string formatName;       ///< OpenImageIO's name of the format, e.g. "openexr"
    OIIO::ImageSpec spec;         ///< size, channel names and formats, metadata
    PixelBytes data;              ///< pixels interleaved, each channel in its own format
    std::vector<size_t> offsets;  ///< byte offset of each channel within a pixel, or NotRead
    size_t stride = 0;            ///< bytes per pixel
    /// Only some channels were read (ReadChosenChannels), and of the other
    /// subimages only their headers: the rest is still in the file at `path`.
    bool partial = false;
    /// The file's other subimages, and the MIP levels of the first after its
    /// largest, read only when asked for, so that an output in the same format
    /// carries them through unchanged.
    std::vector<StoredPart> otherParts;
    std::vector<StoredLevel> levels;

    int Width() const { return spec.width; }
    int Height() const { return spec.height; }
    size_t PixelCount() const { return size_t(spec.width) * size_t(spec.height); }
    const std::vector<std::string>& ChannelNames() const { return spec.channelnames; }
    OIIO::TypeDesc ChannelType(int c) const { return spec.channelformat(c); }
    bool Holds(int channel) const { return offsets[size_t(channel)] != NotRead; }
    const unsigned char* Value(int channel, size_t pixel) const {
        return data.data() + pixel * stride + offsets[size_t(channel)];
    }
};

/// Reads `path`: its first subimage, and with `otherParts` every other one and
/// every MIP level too.
/// False with `error` naming the file and the problem (missing, unreadable, not
/// an image, corrupt, deep, too large for the host).
bool ReadImageFile(const std::string& path, ImageFile& image, std::string& error,
                   bool otherParts = false);

/// Picks the channels to read from a file's header (indices into `spec`).
using ChannelChoice = std::function<std::vector<int>(const OIIO::ImageSpec& spec)>;

/// Reads `path` as ReadImageFile does with `otherParts`, but only the channels
/// `choose` picks of its first subimage, chunk by chunk side by side, and only
/// the headers of its other parts: for an EXR whose parts are all lossless
/// scanlines or tiles without MIP levels. False, with `image` to be read whole, for any
/// other file or any failure: the whole read then says what is wrong.
bool ReadChosenChannels(const std::string& path, const ChannelChoice& choose, ImageFile& image);

/// The same checks from the header alone: `image` gets the path, format and
/// spec, and no pixels.
bool ReadImageHeader(const std::string& path, ImageFile& image, std::string& error);

/// Fills the frame's size and pixels from the chosen colour channels: 16-bit
/// values exactly, 8-bit as c x 257, reals clamped and rounded, other integer
/// formats scaled to 16 bits; alpha 65535 where there is none.
void ExtractColour(const ImageFile& image, const ColourChannels& colour, FrameImage& frame);

/// The pixels whose colour or alpha as stored lies outside 0 … 1 (NaN and
/// infinity included), which the 16-bit view clamps. Integer formats have none.
size_t CountOutsideUnit(const ImageFile& image, const ColourChannels& colour);

/// Reads channel `channel` as IDs of the pass: whole numbers from 0 to 255
/// (effects) or 65535 (objects), whatever the channel's format. False with
/// `error` naming the file, the channel and the first pixel that holds anything
/// else.
bool ExtractIds(const ImageFile& image, int channel, IdPass pass, std::vector<uint8_t>* effects,
                std::vector<uint16_t>* objects, std::string& error);
