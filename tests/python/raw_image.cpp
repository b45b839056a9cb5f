// raw_image: image files to and from raw bytes for the Python and Blender tests,
// every channel in its own stored format, so they compare bits.
//
//   raw_image read FILE...   for each file a JSON line {"width","height","channels":
//                            [[name, type]...]} on stdout, then its pixels interleaved
//                            as stored
//   raw_image write FILE W H NAME:TYPE,... [FILE W H ...]   each file's pixels from
//                            stdin in turn
// Types are OpenImageIO's names: uint8, uint16, half, float, uint32. Several files
// a call, since starting the image library is most of the time it takes.

#include <OpenImageIO/imageio.h>

#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

int Read(const std::string& path) {
    // Values as stored: no multiplication by alpha.
    OIIO::ImageSpec config;
    config.attribute("oiio:UnassociatedAlpha", 1);
    auto in = OIIO::ImageInput::open(path, &config);
    if (!in) {
        std::cerr << "raw_image: " << OIIO::geterror() << "\n";
        return 1;
    }
    const OIIO::ImageSpec& spec = in->spec();
    std::vector<unsigned char> data(spec.image_bytes(true));
    if (!in->read_image(0, 0, 0, spec.nchannels, OIIO::TypeUnknown, data.data())) {
        std::cerr << "raw_image: " << in->geterror() << "\n";
        return 1;
    }
    std::cout << "{\"width\":" << spec.width << ",\"height\":" << spec.height << ",\"channels\":[";
    for (int c = 0; c < spec.nchannels; ++c)
        std::cout << (c ? "," : "") << "[\"" << spec.channel_name(c) << "\",\""
                  << spec.channelformat(c).c_str() << "\"]";
    std::cout << "]}\n";
    std::cout.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    return std::cout ? 0 : 1;
}

int Write(const std::string& path, int width, int height, const std::string& channels) {
    OIIO::ImageSpec spec(width, height, 0, OIIO::TypeDesc::UINT8);
    spec.channelnames.clear();
    std::stringstream list(channels);
    std::vector<OIIO::TypeDesc> formats;
    for (std::string item; std::getline(list, item, ',');) {
        const size_t colon = item.rfind(':');
        spec.channelnames.push_back(item.substr(0, colon));
        formats.push_back(OIIO::TypeDesc(item.substr(colon + 1)));
        if (spec.channelnames.back() == "A") spec.alpha_channel = int(formats.size()) - 1;
    }
    spec.nchannels = int(formats.size());
    spec.format = formats[0];
    spec.channelformats = formats;
    // Values are written as they are held: no division by alpha.
    spec.attribute("oiio:UnassociatedAlpha", 1);
    std::vector<char> data(spec.image_bytes(true));
    if (!std::cin.read(data.data(), std::streamsize(data.size()))) {
        std::cerr << "raw_image: too few bytes on stdin for " << path << "\n";
        return 1;
    }
    auto out = OIIO::ImageOutput::create(path);
    if (!out || !out->open(path, spec) || !out->write_image(OIIO::TypeUnknown, data.data()) ||
        !out->close()) {
        std::cerr << "raw_image: cannot write " << path << ": "
                  << (out ? out->geterror() : OIIO::geterror()) << "\n";
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::ios::sync_with_stdio(false);
    const std::string verb = argc > 1 ? argv[1] : "";
    if (verb == "read" && argc >= 3) {
        for (int k = 2; k < argc; ++k)
            if (Read(argv[k]) != 0) return 1;
        return 0;
    }
    if (verb == "write" && argc >= 6 && (argc - 2) % 4 == 0) {
        for (int k = 2; k < argc; k += 4)
            if (Write(argv[k], std::stoi(argv[k + 1]), std::stoi(argv[k + 2]), argv[k + 3]) != 0)
                return 1;
        return 0;
    }
    std::cerr << "usage: raw_image read FILE... | raw_image write FILE W H NAME:TYPE,... ...\n";
    return 2;
}
