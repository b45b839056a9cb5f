// The format table against the library that writes the files: what a row says a
// format keeps or holds exactly must be what its writer does.

#include "files/format_traits.h"

#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>

#include <vector>

namespace {

using OIIO::TypeDesc;

std::vector<std::string> WrittenFormats() {
    std::vector<std::string> formats;
    const std::string list = OIIO::get_string_attribute("output_format_list");
    for (size_t start = 0; start <= list.size();) {
        const size_t comma = list.find(',', start);
        formats.push_back(list.substr(start, comma == std::string::npos ? comma : comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return formats;
}

TEST(FormatTraits, TilesLevelsAndPagesAreKeptWhereTheWriterTakesThem) {
    for (const std::string& format : WrittenFormats()) {
        auto out = OIIO::ImageOutput::create(format);
        if (!out) continue;
        const FormatTraits& row = TraitsOf(format);
        EXPECT_EQ(row.tiles, out->supports("tiles") != 0) << format;
        EXPECT_EQ(row.levels, out->supports("mipmap") != 0) << format;
        EXPECT_EQ(row.pages, out->supports("multiimage") != 0) << format;
        EXPECT_EQ(row.name == format, &row != &TraitsOf("")) << format;
    }
}

}  // namespace
