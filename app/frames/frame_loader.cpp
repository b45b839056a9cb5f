#include "frames/frame_loader.h"

#include <OpenImageIO/parallel.h>

#include <atomic>
#include <cstdio>
#include <utility>

#include "files/format_traits.h"
#include "frames/pixel_convert.h"

namespace {

std::string Origin(const OIIO::ImageSpec& spec) {
    return "(" + std::to_string(spec.x) + ", " + std::to_string(spec.y) + ")";
}

std::string Size(const ImageFile& f) {
    return std::to_string(f.Width()) + " x " + std::to_string(f.Height());
}

/// The channel of a sidecar that holds the pass: the one named, the only one, or
/// the one whose name says so.
bool SidecarChannel(const ImageFile& file, IdPass pass, const std::string& requested, int& channel,
                    std::string& error) {
    if (requested.empty() && file.spec.nchannels == 1) {
        channel = 0;
        return true;
    }
    if (!FindIdChannel(file.ChannelNames(), file.path, pass, requested, channel, error))
        return false;
    if (channel < 0) {
        error = file.path + " has " + std::to_string(file.spec.nchannels) +
                " channels and none is named as an " + IdPassWords(pass) +
                " pass; an ID image has one channel, or name it with " + IdChannelOption(pass);
        return false;
    }
    return true;
}

std::string ValueText(double v) {
    char text[64];
    std::snprintf(text, sizeof text, "%.9g", v);
    return text;
}

std::string PixelText(const ImageFile& image, size_t i) {
    return "(" + std::to_string(i % size_t(image.Width())) + ", " +
           std::to_string(i / size_t(image.Width())) + ")";
}

/// A pass as far as the host's channel carries it: pixels holding a whole number
/// beyond the channel get 0 and `carried` turns false. With `wholeOnly`, a value
/// that is no whole number from 0 up is refused, naming the first pixel.
bool ExtractPass(const ImageFile& image, int channel, IdPass pass, FrameImage& frame,
                 bool wholeOnly, bool& carried, std::string& error) {
    std::vector<uint8_t>* effects = pass == IdPass::Effects ? &frame.effects : nullptr;
    std::vector<uint16_t>* objects = pass == IdPass::Object ? &frame.objects : nullptr;
    carried = true;
    std::string strict;
    if (ExtractIds(image, channel, pass, effects, objects, strict)) return true;
    carried = false;
    const size_t n = image.PixelCount();
    const double maximum = pass == IdPass::Object ? 65535.0 : 255.0;
    const OIIO::TypeDesc type = image.ChannelType(channel);
    const unsigned char* p = image.Value(channel, 0);
    for (size_t i = 0; i < n; ++i, p += image.stride) {
        const double v = NumericValue(type, p);
        const bool fits = IsWholeId(v, maximum);
        if (effects) (*effects)[i] = fits ? uint8_t(v) : 0;
        if (objects) (*objects)[i] = fits ? uint16_t(v) : 0;
        if (!fits && wholeOnly && !IsWholeId(v, LargestRenderId)) {
            error = image.path + ": channel " + image.ChannelNames()[size_t(channel)] + " holds " +
                    ValueText(v) + " at pixel " + PixelText(image, i) +
                    "; the source region reads " + IdPassWords(pass) +
                    "s, which are whole numbers from 0 to " + std::to_string(LargestRenderId);
            return false;
        }
    }
    return true;
}

/// The pass from its own image, which must line up with the colour file.
bool LoadSidecarIds(const std::string& sidecar, const std::string& requested,
                    const ImageFile& colourFile, IdPass pass, std::vector<uint8_t>* effects,
                    std::vector<uint16_t>* objects, std::string& error) {
    ImageFile file;
    int channel = -1;
    if (!ReadImageFile(sidecar, file, error)) return false;
    if (file.Width() != colourFile.Width() || file.Height() != colourFile.Height()) {
        error = sidecar + " is " + Size(file) + " pixels but " + colourFile.path + " is " +
                Size(colourFile) + "; ID images must match the colour image";
        return false;
    }
    // A file with windows places its pixels: IDs elsewhere would tag other pixels.
    const OIIO::ImageSpec& colour = colourFile.spec;
    const bool placed =
        TraitsOf(file.formatName).placesPixels || file.spec.x != 0 || file.spec.y != 0;
    if (placed && (file.spec.x != colour.x || file.spec.y != colour.y)) {
        error = sidecar + " has its data window at " + Origin(file.spec) + " but " +
                colourFile.path + " has it at " + Origin(colour) +
                "; ID images must match the colour image's data window";
        return false;
    }
    return SidecarChannel(file, pass, requested, channel, error) &&
           ExtractIds(file, channel, pass, effects, objects, error);
}

bool LoadIds(const FrameInputs& inputs, LoadedFrame& loaded, IdPass pass, FrameImage& frame,
             int& fileChannel, std::string& error) {
    fileChannel = -1;
    const bool objectPass = pass == IdPass::Object;
    const std::string& sidecar = objectPass ? inputs.objectIdsPath : inputs.effectsIdsPath;
    const std::string& requested = objectPass ? inputs.objectChannel : inputs.effectsChannel;
    std::vector<uint8_t>* effects = objectPass ? nullptr : &frame.effects;
    std::vector<uint16_t>* objects = objectPass ? &frame.objects : nullptr;
    bool& present = objectPass ? frame.hasObjects : frame.hasEffects;
    if (requested == NoPassName) {
        if (sidecar.empty()) return true;
        error = std::string(objectPass ? "--object-ids" : "--effects-ids") + " " + sidecar +
                " gives " + IdPassWords(pass) + "s, but " + IdChannelOption(pass) +
                " none says the frame has none";
        return false;
    }
    if (!sidecar.empty()) {
        if (!LoadSidecarIds(sidecar, requested, loaded.colourFile, pass, effects, objects, error))
            return false;
        present = true;
        return true;
    }
    // A pass the run does not need and the user did not name stays out of the
    // filter's frame, as stored, when it is ambiguous or holds what the host's
    // channel cannot carry.
    const bool needed = !requested.empty() ||
                        (inputs.neededChannels & (objectPass ? ObjectChannel : EffectsChannel));
    int channel = -1;
    if (!FindIdChannel(loaded.colourFile.ChannelNames(), loaded.colourFile.path, pass, requested,
                       channel, error)) {
        if (needed) return false;
        error.clear();
        return true;
    }
    if (channel < 0) return true;  // the frame lacks this channel, as a host's frame can
    if (!needed) {
        if (!ExtractIds(loaded.colourFile, channel, pass, effects, objects, error)) {
            error.clear();
            if (effects) effects->clear();
            if (objects) objects->clear();
            return true;
        }
    } else {
        // Only the values the run reads must be IDs; where it only writes, every
        // pixel it leaves keeps the stored value, whatever the host could carry.
        const uint32_t bit = objectPass ? ObjectChannel : EffectsChannel;
        bool carried = true;
        if (!ExtractPass(loaded.colourFile, channel, pass, frame, (inputs.readChannels & bit) != 0,
                         carried, error))
            return false;
        if (!carried && (inputs.exactChannels & bit)) {
            ExtractIds(loaded.colourFile, channel, pass, effects, objects, error);
            error += std::string(", and ") +
                     (objectPass ? "--out-object-ids" : "--out-effects-ids") +
                     " writes them as the host holds them";
            return false;
        }
        (objectPass ? loaded.objectsCarried : loaded.effectsCarried) = carried;
    }
    present = true;
    fileChannel = channel;
    return true;
}

}  // namespace

bool ExtractStoredIds(const ImageFile& image, int channel, IdPass pass, std::vector<uint32_t>& ids,
                      bool& beyondHost, std::string& error) {
    const size_t n = image.PixelCount();
    const double host = pass == IdPass::Object ? 65535.0 : 255.0;
    const OIIO::TypeDesc type = image.ChannelType(channel);
    ids.resize(n);
    beyondHost = false;
    const unsigned char* p = image.Value(channel, 0);
    for (size_t i = 0; i < n; ++i, p += image.stride) {
        const double v = NumericValue(type, p);
        if (!IsWholeId(v, LargestRenderId)) {
            error = image.path + ": channel " + image.ChannelNames()[size_t(channel)] + " holds " +
                    ValueText(v) + " at pixel " + PixelText(image, i) + "; " + IdPassWords(pass) +
                    "s are whole numbers from 0 to " + std::to_string(LargestRenderId);
            return false;
        }
        beyondHost |= v > host;
        ids[i] = uint32_t(v);
    }
    return true;
}

namespace {

bool IsReal(OIIO::TypeDesc type) {
    return type.basetype == OIIO::TypeDesc::HALF || type.basetype == OIIO::TypeDesc::FLOAT ||
           type.basetype == OIIO::TypeDesc::DOUBLE;
}

/// The colour of partly transparent pixels as the artist sees it: the stored,
/// premultiplied colour divided by alpha. Opaque and fully transparent pixels
/// keep their colour, as nothing divides them.
void UnpremultiplyView(LoadedFrame& loaded) {
    const ImageFile& file = loaded.colourFile;
    const ColourChannels& c = loaded.colour;
    if (!TraitsOf(file.formatName).premultiplied || c.a < 0) return;
    for (int k : {c.r, c.g, c.b, c.a})
        if (!IsReal(file.ChannelType(k))) return;
    loaded.associatedAlpha = true;
    std::atomic<size_t> outside{0};
    FrameImage& frame = loaded.frame;
    OIIO::parallel_for_range(int64_t(0), int64_t(file.PixelCount()), [&](int64_t b, int64_t e) {
        size_t seen = 0;
        for (size_t i = size_t(b); i < size_t(e); ++i) {
            const double a = NumericValue(file.ChannelType(c.a), file.Value(c.a, i));
            if (!(a > 0.0 && a < 1.0)) continue;
            bool clamped = false, wasInside = true;
            for (auto [k, member] :
                 {std::pair{c.r, &BMM_Color_64::r}, std::pair{c.g, &BMM_Color_64::g},
                  std::pair{c.b, &BMM_Color_64::b}}) {
                const double stored = NumericValue(file.ChannelType(k), file.Value(k, i));
                wasInside &= !OutsideUnit(stored);
                clamped |= OutsideUnit(stored / a);
                frame.pixels[i].*member = RealTo16(stored / a);
            }
            seen += clamped && wasInside;
        }
        outside += seen;
    });
    loaded.unpremultipliedOutside = outside.load();
}

}  // namespace

namespace {

/// The channels of the colour file the frame is made from: its colour, and the
/// ID passes found in it by name. None when the colour cannot be chosen, which
/// the whole read then says.
std::vector<int> FrameChannels(const FrameInputs& inputs, const OIIO::ImageSpec& spec) {
    ColourChannels colour;
    std::string error;
    if (!ChooseColourChannels(spec.channelnames, inputs.colourPath, inputs.colourLayer, colour,
                              error))
        return {};
    std::vector<int> chosen;
    for (int c : {colour.r, colour.g, colour.b, colour.a})
        if (c >= 0) chosen.push_back(c);
    for (IdPass pass : {IdPass::Object, IdPass::Effects}) {
        const bool objects = pass == IdPass::Object;
        const std::string& sidecar = objects ? inputs.objectIdsPath : inputs.effectsIdsPath;
        const std::string& requested = objects ? inputs.objectChannel : inputs.effectsChannel;
        int channel = -1;
        if (sidecar.empty() && requested != NoPassName &&
            FindIdChannel(spec.channelnames, inputs.colourPath, pass, requested, channel, error) &&
            channel >= 0)
            chosen.push_back(channel);
    }
    return chosen;
}

}  // namespace

bool LoadFrame(const FrameInputs& inputs, LoadedFrame& loaded, std::string& error) {
    const auto choose = [&](const OIIO::ImageSpec& spec) { return FrameChannels(inputs, spec); };
    // Every subimage of the colour file: an output in its format carries the others.
    const bool chosen = inputs.chosenChannelsOnly &&
                        ReadChosenChannels(inputs.colourPath, choose, loaded.colourFile);
    return (chosen || ReadImageFile(inputs.colourPath, loaded.colourFile, error, true)) &&
           LoadFrameFromImage(inputs, loaded, error);
}

bool LoadFrameFromImage(const FrameInputs& inputs, LoadedFrame& loaded, std::string& error) {
    if (!ChooseColourChannels(loaded.colourFile.ChannelNames(), loaded.colourFile.path,
                              inputs.colourLayer, loaded.colour, error))
        return false;
    FrameImage& frame = loaded.frame;
    frame = FrameImage();
    loaded.objectsCarried = loaded.effectsCarried = true;
    ExtractColour(loaded.colourFile, loaded.colour, frame);
    loaded.associatedAlpha = false;
    loaded.unpremultipliedOutside = 0;
    UnpremultiplyView(loaded);
    return LoadIds(inputs, loaded, IdPass::Object, frame, loaded.objectChannel, error) &&
           LoadIds(inputs, loaded, IdPass::Effects, frame, loaded.effectsChannel, error);
}
