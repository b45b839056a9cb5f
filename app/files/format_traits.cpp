#include "files/format_traits.h"

#include <algorithm>

namespace {

using OIIO::TypeDesc;

/// A row's start: a format that holds 8 and 16 bits and keeps nothing else.
FormatTraits Format(const char* name, const char* shownAs) {
    FormatTraits f;
    f.name = name;
    f.shownAs = shownAs;
    f.held = {TypeDesc::UINT8, TypeDesc::UINT16};
    f.colourFallback = TypeDesc::UINT16;
    return f;
}

/// A format of bytes only.
FormatTraits Bytes(const char* name, const char* shownAs) {
    FormatTraits f = Format(name, shownAs);
    f.held = {TypeDesc::UINT8};
    f.colourFallback = TypeDesc::UINT8;
    return f;
}

FormatTraits TiffRow() {
    FormatTraits tiff = Format("tiff", "TIFF");
    tiff.held = {TypeDesc::UINT8, TypeDesc::UINT16, TypeDesc::UINT32,
                 TypeDesc::HALF,  TypeDesc::FLOAT,  TypeDesc::DOUBLE};
    tiff.holdsIdsExactly = true;
    tiff.tiles = tiff.pages = tiff.levelsAsPages = tiff.saysAlpha = true;
    tiff.matteType = TypeDesc::FLOAT;
    // Through a proxy its writer starts the file again for each page it appends,
    // and points the first directory at the EXIF one it adds for an sRGB frame.
    tiff.writesThroughProxy = false;
    return tiff;
}

FormatTraits ExrRow() {
    FormatTraits exr = Format("openexr", "EXR");
    exr.held = {TypeDesc::HALF, TypeDesc::FLOAT, TypeDesc::UINT32};
    exr.colourFallback = TypeDesc::FLOAT;
    exr.holdsIdsExactly = exr.everyChannel = exr.mixedFormats = true;
    exr.premultiplied = exr.placesPixels = true;
    // pxr24 rounds floats to 24 bits; b44 quantises halves in 4x4 blocks and
    // stores the rest as they are; dwa quantises colour channels, halves and floats.
    exr.compressions = {{"none", 1, false, false}, {"rle", 1, false, false},
                        {"zips", 1, false, false}, {"zip", 16, false, false},
                        {"piz", 32, false, false}, {"pxr24", 16, false, true},
                        {"b44", 32, true, false},  {"b44a", 32, true, false},
                        {"dwaa", 32, true, true},  {"dwab", 256, true, true}};
    exr.tiles = exr.levels = exr.pages = true;
    exr.levelsNeedTexture = exr.partsLikeTheFirst = exr.appendsThroughProxy = true;
    exr.chunked = exr.keepsStoredChunks = exr.idsAsFloat = true;
    exr.maskType = TypeDesc::HALF;
    exr.matteType = TypeDesc::FLOAT;
    return exr;
}

std::vector<FormatTraits> MakeTable() {
    std::vector<FormatTraits> rows;
    // The formats that hold IDs exactly come first, in the order messages name them.
    FormatTraits png = Format("png", "PNG");
    png.holdsIdsExactly = true;
    rows.push_back(png);

    rows.push_back(TiffRow());
    rows.push_back(ExrRow());

    FormatTraits sgi = Format("sgi", "SGI");
    sgi.holdsIdsExactly = true;
    rows.push_back(sgi);

    // Its writer here stores 16-bit values with their bytes swapped, so a 16-bit
    // colour or ID would come back as another value: it takes bytes only.
    rows.push_back(Bytes("pnm", "PNM"));
    FormatTraits jpeg = Bytes("jpeg", "JPEG");
    jpeg.storesLossily = true;
    rows.push_back(jpeg);
    for (auto [name, shownAs] : {std::pair{"bmp", "BMP"}, {"targa", "Targa"}})
        rows.push_back(Bytes(name, shownAs));
    FormatTraits gif = Bytes("gif", "GIF");
    gif.pages = gif.storesLossily = true;
    rows.push_back(gif);

    // Formats whose writers keep pages or tiles of their own.
    for (auto [name, shownAs] : {std::pair{"dpx", "DPX"}, {"ico", "ICO"}}) {
        FormatTraits f = Format(name, shownAs);
        f.pages = true;
        rows.push_back(f);
    }
    // Its writer takes pages, but a file of several is left without its first and
    // cannot be read: such an input is refused rather than written so.
    rows.push_back(Format("fits", "FITS"));
    for (auto [name, shownAs] : {std::pair{"iff", "IFF"}, {"term", "terminal"}, {"webp", "WebP"}}) {
        FormatTraits f = Format(name, shownAs);
        f.tiles = true;
        f.storesLossily = f.name == "webp";
        rows.push_back(f);
    }
    FormatTraits null = Format("null", "null");
    null.tiles = null.levels = null.pages = true;
    rows.push_back(null);

    // The arrays a script hands over: any channel format, colour premultiplied
    // where it is real, as EXR holds it.
    FormatTraits memory = Format(InMemoryFormat, "arrays");
    memory.held = {TypeDesc::UINT8,  TypeDesc::INT8,  TypeDesc::UINT16, TypeDesc::INT16,
                   TypeDesc::UINT32, TypeDesc::INT32, TypeDesc::UINT64, TypeDesc::INT64,
                   TypeDesc::HALF,   TypeDesc::FLOAT, TypeDesc::DOUBLE};
    memory.mixedFormats = memory.premultiplied = true;
    rows.push_back(memory);
    return rows;
}

}  // namespace

bool FormatTraits::Holds(TypeDesc type) const {
    return std::find(held.begin(), held.end(), type) != held.end();
}

const FormatCompression* FormatTraits::Compression(const std::string& name) const {
    const std::string base = name.substr(0, name.find(':'));
    for (const FormatCompression& c : compressions)
        if (base == c.name) return &c;
    return nullptr;
}

bool FormatCompression::KeepsValues(const std::vector<TypeDesc>& formats) const {
    for (TypeDesc t : formats)
        if ((changesHalf && t == TypeDesc::HALF) || (changesFloat && t == TypeDesc::FLOAT))
            return false;
    return true;
}

std::string FormatTraits::ExactInsteadOf(const std::string& stored,
                                         const std::vector<TypeDesc>& formats) const {
    const FormatCompression* c = Compression(stored);
    // Of the lossless ones piz stores grainy frames smallest (a fifth below zip
    // for half colour, a tenth for float) and reads them about as fast.
    return c && !c->KeepsValues(formats) ? "piz" : "";
}

std::string FormatTraits::CompressionNames() const {
    std::string text;
    for (const FormatCompression& c : compressions)
        text += (text.empty() ? "" : ", ") + std::string(c.name);
    return text;
}

const std::vector<FormatTraits>& FormatTable() {
    static const std::vector<FormatTraits> table = MakeTable();
    return table;
}

const FormatTraits& TraitsOf(const std::string& format) {
    static const FormatTraits other = Format("", "");
    for (const FormatTraits& f : FormatTable())
        if (f.name == format) return f;
    return other;
}

std::string FormatsHoldingIds() {
    std::vector<std::string> names;
    for (const FormatTraits& f : FormatTable())
        if (f.holdsIdsExactly) names.push_back(f.shownAs);
    std::string text;
    for (size_t k = 0; k < names.size(); ++k)
        text += (k == 0 ? "" : k + 1 == names.size() ? " or " : ", ") + names[k];
    return text;
}
