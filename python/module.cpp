// import selvane: the filter on frames held by a Python program, and the
// command line's verbs in-process.

#include "python/module.h"

#include <dlfcn.h>

#include <filesystem>
#include <sstream>
#include <vector>

#include "cli/command_line.h"
#include "run/filter_plugin.h"

namespace {

// New references kept for the life of the process, as the module's own types are.
PyObject* errorType = nullptr;
PyObject* stoppedType = nullptr;

}  // namespace

py::object ErrorType() { return py::reinterpret_borrow<py::object>(errorType); }
py::object StoppedType() { return py::reinterpret_borrow<py::object>(stoppedType); }

void Raise(const py::object& type, const std::string& message) {
    PyErr_SetString(type.ptr(), message.c_str());
    throw py::error_already_set();
}

std::string DefaultPluginPath() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&DefaultPluginPath), &info) == 0 || !info.dli_fname)
        return FilterLibraryName;
    return (std::filesystem::path(info.dli_fname).parent_path() / FilterLibraryName).string();
}

std::string CommandHelp(const std::string& command) {
    std::istringstream words(command);
    std::vector<std::string> args{"selvane"};
    for (std::string w; words >> w;) args.push_back(w);
    args.push_back("--help");
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    std::ostringstream out, err;
    RunCommandLine(int(argv.size()), argv.data(), out, err);
    return out.str();
}

PYBIND11_MODULE(selvane, m) {
    m.doc() =
        "Selvane: the image filter on frames held as numpy arrays, and the command line's\n"
        "verbs on files.\n\n"
        "  Settings      the 116-byte settings block, field by field\n"
        "  apply         the filter on arrays (image, object IDs, material-effects IDs)\n"
        "  apply_file    `selvane apply` on files and sequences, returning the reports\n"
        "  ids           `selvane ids --json`: what a frame holds to select by\n"
        "  Error         raised with the command line's message; Stopped when a progress\n"
        "                callback stopped the run\n\n"
        "The filter library is SLV.flt beside this module, unless `plugin=` names one.";
    errorType = PyErr_NewExceptionWithDoc(
        "selvane.Error",
        "A usage or input error, or a run that failed; the message is the command line's.",
        PyExc_RuntimeError, nullptr);
    if (!errorType) throw py::error_already_set();
    stoppedType = PyErr_NewExceptionWithDoc(
        "selvane.Stopped", "A run stopped by its progress callback; nothing was changed.",
        errorType, nullptr);
    if (!stoppedType) throw py::error_already_set();
    m.attr("Error") = ErrorType();
    m.attr("Stopped") = StoppedType();
    m.attr("__version__") = "2.0";
    m.attr("plugin_path") = DefaultPluginPath();
    AddSettings(m);
    AddApply(m);
    AddCommandCalls(m);
}
