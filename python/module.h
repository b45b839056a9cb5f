#pragma once
/// The pieces of `import selvane`, each defined in its own file and added to the
/// module by module.cpp.

#include <pybind11/pybind11.h>

#include <string>

#include "engine/filter_settings.h"

namespace py = pybind11;

/// selvane.Error, raised with the command line's message.
py::object ErrorType();
/// selvane.Stopped, the Error a run stopped by its progress callback raises.
py::object StoppedType();

/// Raises `type` with `message`.
[[noreturn]] void Raise(const py::object& type, const std::string& message);

/// SLV.flt beside this module, the one it loads unless told otherwise.
std::string DefaultPluginPath();

/// What `selvane ARGS --help` prints, for docstrings that say what the command line says.
std::string CommandHelp(const std::string& command);

/// The block a selvane.Settings holds; TypeError for anything else.
const FilterSettings& SettingsBlock(py::handle settings);
/// A new selvane.Settings holding `block`.
py::object SettingsFromBlock(const FilterSettings& block);

/// selvane.Settings.
void AddSettings(py::module_& m);
/// selvane.apply, selvane.Result.
void AddApply(py::module_& m);
/// selvane.apply_file, selvane.ids.
void AddCommandCalls(py::module_& m);
