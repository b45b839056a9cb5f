#include "app/frame_loader.h"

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

bool LoadIds(const FrameInputs& inputs, const LoadedFrame& loaded, IdPass pass, FrameImage& frame,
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
        ImageFile file;
        int channel = -1;
        if (!ReadImageFile(sidecar, file, error)) return false;
        if (file.Width() != loaded.colourFile.Width() ||
            file.Height() != loaded.colourFile.Height()) {
            error = sidecar + " is " + Size(file) + " pixels but " + loaded.colourFile.path +
                    " is " + Size(loaded.colourFile) + "; ID images must match the colour image";
            return false;
        }
        // A file with windows places its pixels: IDs elsewhere would tag other pixels.
        const OIIO::ImageSpec& colour = loaded.colourFile.spec;
        const bool placed = file.formatName == "openexr" || file.spec.x != 0 || file.spec.y != 0;
        if (placed && (file.spec.x != colour.x || file.spec.y != colour.y)) {
            error = sidecar + " has its data window at " + Origin(file.spec) + " but " +
                    loaded.colourFile.path + " has it at " + Origin(colour) +
                    "; ID images must match the colour image's data window";
            return false;
        }
        if (!SidecarChannel(file, pass, requested, channel, error)) return false;
        if (!ExtractIds(file, channel, pass, effects, objects, error)) return false;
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
    if (!ExtractIds(loaded.colourFile, channel, pass, effects, objects, error)) {
        if (needed) return false;
        error.clear();
        if (effects) effects->clear();
        if (objects) objects->clear();
        return true;
    }
    present = true;
    fileChannel = channel;
    return true;
}

}  // namespace

bool LoadFrame(const FrameInputs& inputs, LoadedFrame& loaded, std::string& error) {
    // Every subimage of the colour file: an output in its format carries the others.
    if (!ReadImageFile(inputs.colourPath, loaded.colourFile, error, true)) return false;
    if (!ChooseColourChannels(loaded.colourFile.ChannelNames(), inputs.colourPath,
                              inputs.colourLayer, loaded.colour, error))
        return false;
    FrameImage& frame = loaded.frame;
    frame = FrameImage();
    ExtractColour(loaded.colourFile, loaded.colour, frame);
    return LoadIds(inputs, loaded, IdPass::Object, frame, loaded.objectChannel, error) &&
           LoadIds(inputs, loaded, IdPass::Effects, frame, loaded.effectsChannel, error);
}
