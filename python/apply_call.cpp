// selvane.apply: the filter on numpy arrays, through the same face as a file's
// frame, with the GIL released while it runs.

#include <pybind11/numpy.h>

#include <exception>
#include <map>
#include <memory>
#include <mutex>

#include "files/exit_status.h"
#include "python/module.h"
#include "run/filter_plugin.h"
#include "run/frame_face.h"
#include "settings/settings_file.h"

namespace {

struct Result {
    py::object image, objectIds, effectsIds, mask;
    py::dict report;
};

/// Progress for the filter's rows, handed to a Python callable at each whole
/// percent; False from it (or an exception, or Ctrl-C) stops the run at its next
/// row.
class CallbackProgress : public TerminalProgress {
  public:
    explicit CallbackProgress(py::object callback)
        : TerminalProgress(nullptr, ""), callback_(std::move(callback)) {}

    void OnProgress(long row, long lastRow) override {
        TerminalProgress::OnProgress(row, lastRow);
        if (stop_ || lastRow < 0) return;
        const int percent = int((row + 1) * 100 / (lastRow + 1));
        if (percent == shown_) return;
        shown_ = percent;
        py::gil_scoped_acquire gil;
        try {
            if (PyErr_CheckSignals() != 0) throw py::error_already_set();
            if (callback_.is_none()) return;
            const py::object answer = callback_(double(row + 1) / double(lastRow + 1));
            if (!answer.is_none() && !answer.cast<bool>()) stop_ = true;
        } catch (...) {
            failure_ = std::current_exception();
            stop_ = true;
        }
    }

    bool ShouldAbort() override {
        if (stop_) Stop();
        return TerminalProgress::ShouldAbort();
    }

    bool StoppedHere() const { return stop_; }
    /// The callback's exception, raised again once the run is over.
    void RaiseFailure() {
        if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
    }

  private:
    py::object callback_;
    int shown_ = -1;
    bool stop_ = false;
    std::exception_ptr failure_;
};

/// The plug-in library at `path`, loaded once for the life of the process.
FilterPlugin* Plugin(const std::string& path, std::string& error) {
    static std::mutex lock;
    static std::map<std::string, std::unique_ptr<FilterPlugin>> loaded;
    std::lock_guard<std::mutex> hold(lock);
    std::unique_ptr<FilterPlugin>& plugin = loaded[path];
    if (!plugin) {
        auto fresh = std::make_unique<FilterPlugin>();
        if (!fresh->Load(path, error)) return nullptr;
        plugin = std::move(fresh);
    }
    return plugin.get();
}

bool TypeOf(const py::dtype& dtype, bool ids, OIIO::TypeDesc& type) {
    const char kind = dtype.kind();
    const size_t size = size_t(dtype.itemsize());
    using T = OIIO::TypeDesc;
    const std::pair<std::pair<char, size_t>, T::BASETYPE> all[] = {
        {{'u', 1}, T::UINT8},  {{'u', 2}, T::UINT16}, {{'f', 2}, T::HALF},   {{'f', 4}, T::FLOAT},
        {{'i', 1}, T::INT8},   {{'i', 2}, T::INT16},  {{'u', 4}, T::UINT32}, {{'i', 4}, T::INT32},
        {{'u', 8}, T::UINT64}, {{'i', 8}, T::INT64},  {{'f', 8}, T::DOUBLE}};
    // The image takes the four formats frames are stored in; IDs any number.
    const size_t allowed = ids ? std::size(all) : 4;
    for (size_t k = 0; k < allowed; ++k)
        if (all[k].first.first == kind && all[k].first.second == size) {
            type = OIIO::TypeDesc(all[k].second);
            return true;
        }
    return false;
}

py::dtype DtypeOf(OIIO::TypeDesc type) {
    using T = OIIO::TypeDesc;
    switch (type.basetype) {
        case T::UINT8:
            return py::dtype("uint8");
        case T::INT8:
            return py::dtype("int8");
        case T::UINT16:
            return py::dtype("uint16");
        case T::INT16:
            return py::dtype("int16");
        case T::UINT32:
            return py::dtype("uint32");
        case T::INT32:
            return py::dtype("int32");
        case T::UINT64:
            return py::dtype("uint64");
        case T::INT64:
            return py::dtype("int64");
        case T::HALF:
            return py::dtype("float16");
        case T::DOUBLE:
            return py::dtype("float64");
        default:
            return py::dtype("float32");
    }
}

/// `value` as a C-ordered array in the machine's byte order, its type checked.
py::array Prepared(py::handle value, const char* name, bool ids, OIIO::TypeDesc& type) {
    py::module_ np = py::module_::import("numpy");
    py::array a = np.attr("ascontiguousarray")(value);
    if (a.dtype().attr("byteorder").cast<std::string>() == ">")
        a = np.attr("ascontiguousarray")(a.attr("astype")(a.dtype().attr("newbyteorder")("=")));
    if (!TypeOf(a.dtype(), ids, type))
        throw py::type_error(std::string(name) + " is " + py::str(a.dtype()).cast<std::string>() +
                             "; it takes " +
                             (ids ? "integers or reals" : "float32, float16, uint16 or uint8"));
    return a;
}

std::string Shape(const py::array& a) {
    std::string text = "(";
    for (py::ssize_t k = 0; k < a.ndim(); ++k) text += (k ? ", " : "") + std::to_string(a.shape(k));
    return text + (a.ndim() == 1 ? ",)" : ")");
}

py::array IdArray(py::handle value, const char* name, const py::array& image, PixelArray& to) {
    py::array a = Prepared(value, name, true, to.type);
    const bool fits = (a.ndim() == 2 || (a.ndim() == 3 && a.shape(2) == 1)) &&
                      a.shape(0) == image.shape(0) && a.shape(1) == image.shape(1);
    if (!fits)
        throw py::value_error(std::string(name) + " is " + Shape(a) + "; it needs one value per " +
                              "pixel of the image, (" + std::to_string(image.shape(0)) + ", " +
                              std::to_string(image.shape(1)) + ")");
    to.data = a.data();
    to.channels = 1;
    return a;
}

/// A result array handed to numpy without a copy: the array owns the bytes.
py::array ToNumpy(ResultArray& r, py::ssize_t height, py::ssize_t width, bool plane) {
    auto* bytes = new std::vector<unsigned char>(std::move(r.data));
    py::capsule owner(bytes, [](void* p) { delete static_cast<std::vector<unsigned char>*>(p); });
    std::vector<py::ssize_t> shape{height, width};
    if (!plane) shape.push_back(r.channels);
    return py::array(DtypeOf(r.type), shape, bytes->data(), owner);
}

py::dict ReportDict(FrameRunReport report) {
    report.frame = -1;
    py::dict d = py::module_::import("json").attr("loads")(ReportJson(report));
    // The keys of files and their channel names: an array has none.
    for (const char* key : {"input", "outputs", "colour_layer", "colour_channels", "alpha_channel"})
        if (d.contains(key)) PyDict_DelItemString(d.ptr(), key);
    return d;
}

/// Everything apply does between the arrays and the merged result; no Python here.
int RunOnArrays(FilterPlugin& plugin, const FilterSettings& given, const ArrayFrame& frame,
                CallbackProgress& progress, FrameOutcome& outcome, ArrayResult& merged,
                LoadedFrame& loaded) {
    std::string& error = outcome.message;
    FilterPtr filter = plugin.NewFilter(error);
    if (!filter) return ExitInputError;
    FilterSettings settings = given;
    if (!filter->LoadSettings(&settings)) {
        error = RefusedBlockReason("the Settings given", settings);
        return ExitInputError;
    }
    ChannelNeeds needs;
    if (!AskChannelNeeds(plugin, settings, needs, error)) return ExitInputError;
    if (!LoadArrayFrame(frame, needs, loaded, error)) return ExitInputError;
    const IdChoice noChoice;
    const int status = RunOnFrame({*filter, settings, needs, noChoice}, loaded, nullptr,
                                  ArrayFrameName, progress, outcome);
    if (status != ExitSuccess) return status;
    const WrittenPixels written{&outcome.mask, PartsWritten(settings)};
    if (!MergeIntoArrays(loaded, outcome.result, written, merged, error)) return ExitInputError;
    return ExitSuccess;
}

Result Apply(py::handle image, py::handle settings, py::handle objectIds, py::handle effectsIds,
             py::handle progress, py::handle plugin) {
    const FilterSettings block = SettingsBlock(settings);
    ArrayFrame frame;
    py::array colour = Prepared(image, "image", false, frame.image.type);
    if (colour.ndim() != 2 && colour.ndim() != 3)
        throw py::value_error("image is " + Shape(colour) +
                              "; it takes (height, width) or (height, width, channels)");
    frame.height = int(colour.shape(0));
    frame.width = int(colour.shape(1));
    if (colour.shape(0) > py::ssize_t(INT32_MAX) || colour.shape(1) > py::ssize_t(INT32_MAX))
        throw py::value_error("image is " + Shape(colour) + ", too large for a frame");
    frame.image.data = colour.data();
    frame.image.channels = colour.ndim() == 2 ? 1 : int(colour.shape(2));
    py::object objects, effects;
    if (!objectIds.is_none()) objects = IdArray(objectIds, "object_ids", colour, frame.objectIds);
    if (!effectsIds.is_none())
        effects = IdArray(effectsIds, "effects_ids", colour, frame.effectsIds);

    std::string error;
    const std::string path =
        plugin.is_none()
            ? DefaultPluginPath()
            : py::str(py::module_::import("os").attr("fspath")(plugin)).cast<std::string>();
    FilterPlugin* library = Plugin(path, error);
    if (!library) Raise(ErrorType(), error);

    CallbackProgress watch(py::reinterpret_borrow<py::object>(progress));
    FrameOutcome outcome;
    ArrayResult merged;
    LoadedFrame loaded;
    int status;
    {
        py::gil_scoped_release release;
        status = RunOnArrays(*library, block, frame, watch, outcome, merged, loaded);
        loaded = LoadedFrame();
    }
    watch.RaiseFailure();
    if (status != ExitSuccess)
        Raise(watch.StoppedHere() ? StoppedType() : ErrorType(), outcome.message);

    Result r;
    const py::ssize_t h = frame.height, w = frame.width;
    r.image = ToNumpy(merged.image, h, w, colour.ndim() == 2 && merged.image.channels == 1);
    r.objectIds = merged.objectIds.present ? py::object(ToNumpy(merged.objectIds, h, w, true))
                                           : py::object(py::none());
    r.effectsIds = merged.effectsIds.present ? py::object(ToNumpy(merged.effectsIds, h, w, true))
                                             : py::object(py::none());
    ResultArray mask;
    mask.type = OIIO::TypeDesc::UINT8;
    mask.channels = 1;
    mask.data = std::move(outcome.mask);
    r.mask = ToNumpy(mask, h, w, true);
    r.report = ReportDict(outcome.report);
    return r;
}

}  // namespace

void AddApply(py::module_& m) {
    py::class_<Result>(m, "Result", "What apply gives back.")
        .def_readonly("image", &Result::image,
                      "The image: every value the filter did not write with its bits, every "
                      "written one in the array's type. A grey image comes back RGB when the "
                      "filter made its channels differ, an image without alpha gains one when "
                      "the filter wrote it.")
        .def_readonly("object_ids", &Result::objectIds,
                      "The object IDs: those given, with the written ones in their type (float32 "
                      "where it cannot hold them), or the filter's own (uint16) when it wrote "
                      "them into a frame without; None otherwise.")
        .def_readonly("effects_ids", &Result::effectsIds,
                      "The material-effects IDs, as object_ids are (uint8 when new).")
        .def_readonly("mask", &Result::mask,
                      "The selection: (height, width) uint8, 255 selected, 0 not; what --mask "
                      "writes.")
        .def_readonly("report", &Result::report,
                      "The frame's report as `selvane apply --json` gives it (without the file "
                      "keys): width, height, source, region_pixels, selected_pixels, channels, "
                      "warnings.")
        .def("__repr__", [](const Result& r) {
            return "<selvane.Result selected_pixels=" +
                   py::str(r.report["selected_pixels"]).cast<std::string>() + ">";
        });
    m.def("apply", &Apply, py::arg("image"), py::arg("settings"), py::kw_only(),
          py::arg("object_ids") = py::none(), py::arg("effects_ids") = py::none(),
          py::arg("progress") = py::none(), py::arg("plugin") = py::none(),
          R"(Runs the filter with `settings` on one frame held as numpy arrays.

image: (height, width) or (height, width, channels), 1 grey, 2 grey and alpha, 3 RGB,
4 RGBA; float32, float16, uint16 or uint8. The filter sees it as the host's 16-bit
frame, as `selvane apply` sees a file: 16-bit values as they are, 8-bit as c x 257,
reals clamped to 0..1 and rounded.
object_ids, effects_ids: (height, width), any integer or real type holding whole
numbers (0..65535 and 0..255 where the run reads them).
progress: called with the fraction done at each whole percent; False stops the run,
which raises selvane.Stopped and changes nothing.
plugin: the filter library (default: SLV.flt beside this module).

The GIL is released while the filter runs. Returns a Result; errors raise
selvane.Error with the command line's message. The arrays given are not changed.)");
}
