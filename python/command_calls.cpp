// selvane.apply_file and selvane.ids: the command line's own verbs, run
// in-process with their output captured, so options, checks, messages and
// reports are the command line's.

#include <stdlib.h>

#include <filesystem>
#include <sstream>
#include <vector>

#include "cli/command_line.h"
#include "python/module.h"
#include "settings/settings_fields.h"
#include "settings/settings_file.h"

namespace {

/// A folder for the settings block handed to a verb, removed afterwards.
class ScratchFolder {
  public:
    ~ScratchFolder() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    std::string File(const std::string& name) {
        if (path_.empty()) {
            std::string pattern =
                (std::filesystem::temp_directory_path() / "selvane-py-XXXXXX").string();
            if (!mkdtemp(pattern.data()))
                Raise(ErrorType(), "cannot make a temporary folder for the settings block");
            path_ = pattern;
        }
        return (std::filesystem::path(path_) / name).string();
    }

  private:
    std::string path_;
};

std::string Text(py::handle value) {
    py::module_ os = py::module_::import("os");
    if (py::isinstance(value, os.attr("PathLike"))) value = os.attr("fspath")(value);
    if (py::isinstance<py::float_>(value)) return py::repr(value).cast<std::string>();
    if (py::isinstance<py::tuple>(value) || py::isinstance<py::list>(value)) {
        // Lists go as the command line writes them: "Tree*,Rock_?", "2,5,10-12", "X,Y".
        std::string text;
        for (py::handle part : value) text += (text.empty() ? "" : ",") + Text(part);
        return text;
    }
    return py::str(value).cast<std::string>();
}

/// INPUT as a word the parser cannot take for an option: "-x.exr" goes as "./-x.exr".
std::string Positional(py::handle input) {
    const std::string path = Text(input);
    return path.rfind('-', 0) == 0 ? "./" + path : path;
}

/// The keyword options as command-line words: `object_name="Tree*"` becomes
/// "--object-name=Tree*"; True alone is a flag (on for a setting), False and None
/// leave an option out (off for a setting); a Settings for `settings` goes as a
/// block file.
std::vector<std::string> OptionWords(const py::kwargs& options, ScratchFolder& scratch,
                                     bool& pluginGiven) {
    std::vector<std::string> words;
    for (auto [key, value] : options) {
        std::string name = key.cast<std::string>();
        for (char& c : name)
            if (c == '_') c = '-';
        if (name == "json" || name == "quiet") continue;  // always on: the reports are returned
        pluginGiven |= name == "plugin";
        const bool setting = FindSettingsField(name) != nullptr;
        if (value.is_none()) continue;
        if (py::isinstance<py::bool_>(value)) {
            if (setting)
                words.push_back("--" + name + "=" + (value.cast<bool>() ? "on" : "off"));
            else if (value.cast<bool>())
                words.push_back("--" + name);
            continue;
        }
        if (name == "settings" &&
            py::isinstance(value, py::module_::import("selvane").attr("Settings"))) {
            const std::string file = scratch.File("settings.slv");
            std::string error;
            if (!WriteSettingsFile(file, SettingsBlock(value), error)) Raise(ErrorType(), error);
            words.push_back("--settings=" + file);
            continue;
        }
        words.push_back("--" + name + "=" + Text(value));
    }
    return words;
}

struct VerbRun {
    int status = 0;
    std::string out;
    std::string err;
};

VerbRun RunVerb(const std::vector<std::string>& args) {
    VerbRun run;
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    std::ostringstream out, err;
    {
        py::gil_scoped_release release;
        run.status = RunCommandLine(int(argv.size()), argv.data(), out, err);
    }
    run.out = out.str();
    run.err = err.str();
    return run;
}

/// The command line's error lines without their "selvane: " prefix.
std::string Message(const VerbRun& run) {
    std::istringstream lines(run.err);
    std::string message;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("selvane: ", 0) == 0) line = line.substr(9);
        if (!line.empty()) message += (message.empty() ? "" : "\n") + line;
    }
    return message.empty() ? "selvane exited with status " + std::to_string(run.status) : message;
}

[[noreturn]] void RaiseRun(const VerbRun& run, py::object reports) {
    py::object error = ErrorType()(Message(run));
    error.attr("status") = run.status;
    error.attr("reports") = reports;
    PyErr_SetObject(ErrorType().ptr(), error.ptr());
    throw py::error_already_set();
}

py::list ApplyFile(py::handle input, py::handle output, py::kwargs options) {
    ScratchFolder scratch;
    bool pluginGiven = false;
    std::vector<std::string> args{"selvane", "apply", "--json", "--quiet"};
    if (!output.is_none()) args.push_back("--output=" + Text(output));
    for (std::string& w : OptionWords(options, scratch, pluginGiven)) args.push_back(w);
    if (!pluginGiven) args.push_back("--plugin=" + DefaultPluginPath());
    args.push_back(Positional(input));
    const VerbRun run = RunVerb(args);
    py::object loads = py::module_::import("json").attr("loads");
    py::list reports;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) reports.append(loads(line));
    if (run.status != 0) RaiseRun(run, reports);
    return reports;
}

py::object Ids(py::handle input, py::kwargs options) {
    ScratchFolder scratch;
    bool pluginGiven = false;
    std::vector<std::string> args{"selvane", "ids", "--json"};
    for (std::string& w : OptionWords(options, scratch, pluginGiven)) args.push_back(w);
    args.push_back(Positional(input));
    const VerbRun run = RunVerb(args);
    if (run.status != 0) RaiseRun(run, py::none());
    return py::module_::import("json").attr("loads")(run.out);
}

}  // namespace

void AddCommandCalls(py::module_& m) {
    m.def("apply_file", &ApplyFile, py::arg("input"), py::arg("output") = py::none(),
          ("Runs `selvane apply` on files: INPUT (one frame or a sequence) to `output`.\n\n"
           "Every option of the command line is a keyword, with '_' for '-': "
           "apply_file('shot.####.exr', 'out.####.exr', object_name='Tree*', mask='m.####.png', "
           "tolerance=8, write_color=True). True alone is a flag, False and None leave an "
           "option out (a setting takes True/False as on/off), lists go comma-separated, and "
           "settings= takes a Settings or a block file. Returns the per-frame reports as dicts, "
           "as --json gives them; a failure raises selvane.Error with the command line's "
           "message, its `status` and the `reports`. The GIL is released while it runs.\n\n" +
           CommandHelp("apply"))
              .c_str());
    m.def("ids", &Ids, py::arg("input"),
          ("What `selvane ids INPUT --json` gives, as a dict; options as for apply_file.\n\n" +
           CommandHelp("ids"))
              .c_str());
}
