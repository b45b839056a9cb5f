#pragma once
/// What each image format holds and how its files are written, one row per
/// format: the reading, the planning of an output's channels and every writer
/// read the rows instead of naming formats.

#include <OpenImageIO/typedesc.h>

#include <string>
#include <vector>

/// A compression a format's writer takes, the rows it packs into one chunk, and
/// the channel formats whose values it gives back changed.
struct FormatCompression {
    const char* name;
    double chunkRows;
    bool changesHalf;
    bool changesFloat;

    /// Whether values of channels in `formats` come back as they went in.
    bool KeepsValues(const std::vector<OIIO::TypeDesc>& formats) const;
};

/// The format name of a frame a program hands over in memory: every channel keeps
/// its own format, several side by side, and real colour is premultiplied by its
/// alpha as in EXR (integer colour is not, as in PNG).
constexpr const char* InMemoryFormat = "memory";

struct FormatTraits {
    std::string name;                  ///< OpenImageIO's format name, e.g. "openexr"
    std::string shownAs;               ///< its name for people, e.g. "EXR"
    std::vector<OIIO::TypeDesc> held;  ///< channel formats a file holds as they are
    /// The format colour goes out in where a channel's own is not held.
    OIIO::TypeDesc colourFallback = OIIO::TypeDesc::UINT8;
    /// Lossless with 16 bits or a float per value: it holds IDs and soft mattes exactly.
    bool holdsIdsExactly = false;
    /// Its writer changes values (a lossy code, or a palette): an output changes
    /// those the run left alone too.
    bool storesLossily = false;
    /// An output keeps every channel of an input of any format, each in its own
    /// format, and gains the ID passes the input lacks.
    bool everyChannel = false;
    /// Channels may differ in format; otherwise the colour goes out in one.
    bool mixedFormats = false;
    /// Colour is stored multiplied by alpha (when colour and alpha are real).
    bool premultiplied = false;
    /// A file says whether its colour is multiplied by alpha: an output of an
    /// input of this format says what the input said.
    bool saysAlpha = false;
    /// The data window places the pixels even at the origin.
    bool placesPixels = false;
    /// The compressions the command line may choose for it (none: it takes no choice).
    std::vector<FormatCompression> compressions;
    /// Tiles, MIP levels and pages (parts) an output of the same format keeps.
    bool tiles = false;
    bool levels = false;
    bool pages = false;
    /// MIP levels are written only for a file whose metadata calls it a texture.
    bool levelsNeedTexture = false;
    /// Its writer takes no MIP levels, but its reader gives back the pages after
    /// the first of a file whose metadata calls it a texture as MIP levels: an
    /// output keeps levels by writing them as those pages.
    bool levelsAsPages = false;
    /// Every part is tiled as the first is, and none has MIP levels.
    bool partsLikeTheFirst = false;
    /// Its writer may write through a proxy file, and append pages and levels
    /// through one; otherwise it is given the path.
    bool writesThroughProxy = true;
    bool appendsThroughProxy = false;
    /// An output laid out as its input (of this format) may copy the chunks a run
    /// left alone as they are stored, encoding only the others.
    bool keepsStoredChunks = false;
    /// Read and written a chunk (rows or a tile) at a time, with a buffer a
    /// library thread; otherwise its readers decode a subimage whole.
    bool chunked = false;
    /// One-channel images: ID images as float (else in their own integer
    /// format), the mask's format, and a soft matte's.
    bool idsAsFloat = false;
    OIIO::TypeDesc maskType = OIIO::TypeDesc::UINT8;
    OIIO::TypeDesc matteType = OIIO::TypeDesc::UINT16;

    /// Whether a file of this format holds channel format `type` as it is.
    bool Holds(OIIO::TypeDesc type) const;
    /// The compression of that name ("zip", "dwaa:45" by its base), or null.
    const FormatCompression* Compression(const std::string& name) const;
    /// Its compressions' names, for messages: "none, rle, zips, …".
    std::string CompressionNames() const;
    /// The compression an output takes instead of `stored` so that every value of
    /// channels in `formats` comes back as written: empty when `stored` (or a name
    /// the row does not know) already keeps them.
    std::string ExactInsteadOf(const std::string& stored,
                               const std::vector<OIIO::TypeDesc>& formats) const;
};

/// The row of `format`; a format without one holds 8 or 16 bits per channel
/// and keeps nothing beyond the first image's pixels.
const FormatTraits& TraitsOf(const std::string& format);

/// Every row, the in-memory arrays' among them.
const std::vector<FormatTraits>& FormatTable();

/// The formats that hold IDs exactly, for messages: "PNG, TIFF, EXR or SGI".
std::string FormatsHoldingIds();
