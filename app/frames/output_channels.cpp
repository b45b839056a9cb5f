#include "frames/output_channels.h"

#include <algorithm>

#include "files/format_traits.h"
#include "frames/pixel_convert.h"

namespace {

using OIIO::TypeDesc;

bool Grey(const ColourChannels& c) { return c.r == c.g && c.g == c.b; }

/// True when the filter gave some pixel channels that differ, so one grey
/// channel can no longer hold the colour.
bool ColourLeftGrey(const FrameImage& result) {
    return std::all_of(result.pixels.begin(), result.pixels.end(),
                       [](const BMM_Color_64& p) { return p.r == p.g && p.g == p.b; });
}

bool NeedsNewAlpha(const LoadedFrame& input, const FrameImage& result) {
    if (input.colour.a >= 0) return false;
    return std::any_of(result.pixels.begin(), result.pixels.end(),
                       [](const BMM_Color_64& p) { return p.a != 65535; });
}

/// The name of a new ID channel: beside the colour's layer, as multilayer files
/// name their passes.
std::string NewIdName(const LoadedFrame& input, const char* pass) {
    const std::string& layer = input.colour.layer;
    const size_t dot = layer.rfind('.');
    if (dot == std::string::npos) return pass;
    return layer.substr(0, dot) + "." + pass + ".X";
}

/// An ID channel keeps its format while that holds every ID the filter left in
/// it; otherwise (half holds whole numbers only up to 2048) it becomes float.
TypeDesc IdFormat(TypeDesc stored, const FormatTraits& format, const FrameImage& result,
                  IdPass pass) {
    if (!format.Holds(stored)) return TypeDesc::FLOAT;
    if (HoldsWholeNumber(stored, 65535)) return stored;
    const bool fits = pass == IdPass::Object
                          ? std::all_of(result.objects.begin(), result.objects.end(),
                                        [&](uint16_t v) { return HoldsWholeNumber(stored, v); })
                          : std::all_of(result.effects.begin(), result.effects.end(),
                                        [&](uint8_t v) { return HoldsWholeNumber(stored, v); });
    return fits ? stored : TypeDesc::FLOAT;
}

class Planner {
  public:
    Planner(const LoadedFrame& input, const FrameImage& result, const std::string& format,
            const WrittenParts& parts)
        : input_(input), result_(result), formatName_(format), format_(TraitsOf(format)),
          parts_(parts) {}

    std::vector<OutputChannel> Plan() {
        const ImageFile& file = input_.colourFile;
        const bool allChannels = format_.everyChannel || file.formatName == formatName_;
        for (int k = 0; k < file.spec.nchannels; ++k) {
            if (IsColour(k))
                AddColour(k);
            else if (allChannels)
                AddOther(k);
        }
        if (NeedsNewAlpha(input_, result_)) {
            const std::string prefix = input_.colour.layer.empty() ? "" : input_.colour.layer + ".";
            OutputChannel c;
            c.name = prefix + "A";
            c.type = ColourType(input_.colour.r);
            c.fill = ChannelFill::NewColour;
            c.member = &BMM_Color_64::a;
            c.written = parts_.alpha;
            channels_.push_back(c);
        }
        if (format_.everyChannel) {
            if (result_.hasObjects && input_.objectChannel < 0)
                AddNewIds("IndexOB", IdPass::Object);
            if (result_.hasEffects && input_.effectsChannel < 0)
                AddNewIds("IndexMA", IdPass::Effects);
        }
        if (!format_.mixedFormats) OneFormat();
        return channels_;
    }

  private:
    bool IsColour(int k) const {
        const ColourChannels& c = input_.colour;
        return k == c.r || k == c.g || k == c.b || k == c.a;
    }

    /// The channel's own format where the output holds it, else the fallback.
    TypeDesc ColourType(int k) const {
        const TypeDesc stored = input_.colourFile.ChannelType(k);
        return format_.Holds(stored) ? stored : format_.colourFallback;
    }

    OutputChannel Colour(int k, const std::string& name, uint16_t BMM_Color_64::*member) const {
        OutputChannel c;
        c.name = name;
        c.input = k;
        c.type = ColourType(k);
        c.fill = c.type == input_.colourFile.ChannelType(k) ? ChannelFill::Colour
                                                            : ChannelFill::Colour16;
        c.member = member;
        c.written = member == &BMM_Color_64::a ? parts_.alpha : parts_.colour;
        // Written colour goes back premultiplied into a file that stores it so.
        if (member != &BMM_Color_64::a && c.written && input_.associatedAlpha &&
            format_.premultiplied && c.fill == ChannelFill::Colour) {
            c.premultiplyBy = input_.colour.a;
            c.alphaWritten = parts_.alpha;
        }
        return c;
    }

    void AddColour(int k) {
        const ColourChannels& c = input_.colour;
        const std::string& name = input_.colourFile.ChannelNames()[size_t(k)];
        if (k == c.a) {
            channels_.push_back(Colour(k, name, &BMM_Color_64::a));
        } else if (!Grey(c)) {
            channels_.push_back(Colour(k, name,
                                       k == c.r   ? &BMM_Color_64::r
                                       : k == c.g ? &BMM_Color_64::g
                                                  : &BMM_Color_64::b));
        } else if (ColourLeftGrey(result_)) {
            channels_.push_back(Colour(k, name, &BMM_Color_64::r));
        } else {
            // The filter tinted the grey channels apart: they go out as colour.
            channels_.push_back(Colour(k, "R", &BMM_Color_64::r));
            channels_.push_back(Colour(k, "G", &BMM_Color_64::g));
            channels_.push_back(Colour(k, "B", &BMM_Color_64::b));
        }
    }

    void AddOther(int k) {
        const ImageFile& file = input_.colourFile;
        OutputChannel c;
        c.name = file.ChannelNames()[size_t(k)];
        c.input = k;
        const bool objects = k == input_.objectChannel && result_.hasObjects;
        const bool effects = k == input_.effectsChannel && result_.hasEffects;
        const bool carried = objects ? input_.objectsCarried : input_.effectsCarried;
        const bool written = objects ? parts_.objects : parts_.effects;
        // A pass the host could not carry goes out as stored unless the filter wrote it.
        if ((objects || effects) && (carried || written)) {
            c.pass = objects ? IdPass::Object : IdPass::Effects;
            c.fill = ChannelFill::Ids;
            c.written = written;
            c.keepStored = !carried;
            c.type = IdFormat(file.ChannelType(k), format_, result_, c.pass);
        } else {
            c.fill = ChannelFill::Copy;
            c.type = format_.Holds(file.ChannelType(k)) ? file.ChannelType(k) : TypeDesc::FLOAT;
        }
        channels_.push_back(c);
    }

    /// A channel of the file with the same name gives way to the new IDs.
    void AddNewIds(const char* passName, IdPass pass) {
        const std::string name = NewIdName(input_, passName);
        auto it = std::find_if(channels_.begin(), channels_.end(),
                               [&](const OutputChannel& c) { return c.name == name; });
        if (it == channels_.end()) it = channels_.insert(channels_.end(), OutputChannel{});
        *it = OutputChannel{};
        it->name = name;
        it->type = TypeDesc::FLOAT;  // as renderers write their index passes
        it->fill = ChannelFill::NewIds;
        it->pass = pass;
        it->written = pass == IdPass::Object ? parts_.objects : parts_.effects;
    }

    /// Formats other than EXR hold one channel format; where the input's
    /// channels differ, colour goes out as the filter's 16-bit values.
    void OneFormat() {
        const bool same =
            std::all_of(channels_.begin(), channels_.end(),
                        [&](const OutputChannel& c) { return c.type == channels_.front().type; });
        if (same) return;
        const TypeDesc type = format_.colourFallback;
        std::vector<OutputChannel> colour;
        for (OutputChannel& c : channels_) {
            if (!c.member) continue;
            c.type = type;
            if (c.fill == ChannelFill::Colour) c.fill = ChannelFill::Colour16;
            colour.push_back(c);
        }
        channels_ = colour;
    }

    const LoadedFrame& input_;
    const FrameImage& result_;
    const std::string& formatName_;
    const FormatTraits& format_;
    const WrittenParts parts_;
    std::vector<OutputChannel> channels_;
};

}  // namespace

std::vector<OutputChannel> PlanOutputChannels(const LoadedFrame& input, const FrameImage& result,
                                              const std::string& outputFormat,
                                              const WrittenParts& parts) {
    return Planner(input, result, outputFormat, parts).Plan();
}
