// selvane.Settings: the stored block, one property per field of the settings
// table, parsed and checked by the command line's own field code.

#include <pybind11/stl.h>

#include <cstring>

#include "cli/settings_command.h"
#include "python/module.h"
#include "settings/settings_fields.h"
#include "settings/settings_file.h"
#include "settings/settings_text.h"

namespace {

struct Settings {
    FilterSettings block = TableDefaults();
};

const char* KindName(FieldKind kind) {
    switch (kind) {
        case FieldKind::Version:
            return "version";
        case FieldKind::Mode:
            return "mode";
        case FieldKind::Integer:
            return "integer";
        case FieldKind::Real:
            return "real";
        case FieldKind::Flag:
            return "flag";
        case FieldKind::Colour:
            return "colour";
    }
    return "";
}

py::object ColourTuple(const BMM_Color_64& c) { return py::make_tuple(c.r, c.g, c.b, c.a); }

/// The field's value as Python holds it: a mode by its option name, a flag as a
/// bool, a colour as (r, g, b, a) in 16-bit units. Values only a loaded block can
/// hold (a mode no code names, a flag of 2) stay the numbers they are.
py::object FieldToPython(const SettingsField& f, const FilterSettings& s) {
    switch (f.kind) {
        case FieldKind::Real:
            return py::float_(double(FieldValue<float>(s, f.offset)));
        case FieldKind::Colour:
            return ColourTuple(FieldValue<BMM_Color_64>(s, f.offset));
        case FieldKind::Flag: {
            const int32_t v = FieldValue<int32_t>(s, f.offset);
            if (v == 0 || v == 1) return py::bool_(v == 1);
            return py::int_(v);
        }
        case FieldKind::Mode: {
            const int32_t v = FieldValue<int32_t>(s, f.offset);
            for (const ModeChoice& c : f.choices)
                if (c.code == v) return py::str(c.name);
            return py::int_(v);
        }
        case FieldKind::Version:
        case FieldKind::Integer:
            break;
    }
    return py::int_(FieldValue<int32_t>(s, f.offset));
}

/// A Python value as the option's text, so the command line's parser and its
/// messages decide what is taken. A real goes as its shortest exact text.
std::string PythonToText(py::handle value) {
    if (py::isinstance<py::bool_>(value)) return value.cast<bool>() ? "on" : "off";
    if (py::isinstance<py::float_>(value)) return py::repr(value).cast<std::string>();
    if (py::isinstance<py::int_>(value) || py::isinstance<py::str>(value))
        return py::str(value).cast<std::string>();
    if (py::isinstance<py::tuple>(value) || py::isinstance<py::list>(value)) {
        std::string text;
        for (py::handle part : value) text += (text.empty() ? "" : ",") + PythonToText(part);
        return text;
    }
    throw py::type_error("a setting takes a number, a bool, a string or a tuple, not " +
                         py::str(py::type::of(value).attr("__name__")).cast<std::string>());
}

void SetField(const SettingsField& f, Settings& s, py::handle value) {
    FilterSettings changed = s.block;
    std::string error;
    if (!SetFieldFromText(f, PythonToText(value), changed, error))
        throw py::value_error("--" + std::string(f.option) + ": " + error);
    s.block = changed;
}

/// The field a keyword names: the block's name, or the option's with '_' for '-'.
const SettingsField& FieldOfKeyword(const std::string& keyword) {
    std::string option = keyword;
    for (char& c : option)
        if (c == '_') c = '-';
    const SettingsField* f = FindSettingsField(keyword);
    if (!f) f = FindSettingsField(option);
    if (!f) throw py::type_error("Settings has no field '" + keyword + "'");
    return *f;
}

py::dict FieldDescription(const SettingsField& f) {
    py::dict d;
    d["name"] = f.name;
    d["option"] = f.option;
    d["alias"] = f.alias ? py::object(py::str(f.alias)) : py::object(py::none());
    d["kind"] = KindName(f.kind);
    d["minimum"] = f.minimum;
    d["maximum"] = f.maximum;
    d["default"] = FieldToPython(f, TableDefaults());
    d["group"] = f.group;
    d["caption"] = f.caption;
    d["meaning"] = f.meaning;
    d["help"] = FieldHelp(f);
    py::list choices;
    for (const ModeChoice& c : f.choices) choices.append(py::make_tuple(c.name, c.caption));
    d["choices"] = choices;
    return d;
}

std::string PathText(py::handle path) {
    return py::str(py::module_::import("os").attr("fspath")(path)).cast<std::string>();
}

py::bytes BlockBytes(const Settings& s) {
    return py::bytes(reinterpret_cast<const char*>(&s.block), SettingsBlockSize);
}

Settings FromBytes(const py::bytes& data) {
    const std::string raw = data;
    if (raw.size() != SettingsBlockSize)
        throw py::value_error("a settings block is exactly " + std::to_string(SettingsBlockSize) +
                              " bytes, not " + std::to_string(raw.size()));
    Settings s;
    std::memcpy(&s.block, raw.data(), SettingsBlockSize);
    return s;
}

/// What `selvane settings show` prints for the block.
std::string ShowText(const Settings& s) {
    std::string text = SettingsText(s.block);
    for (const std::string& w : SettingsWarnings(s.block)) text += "note: " + w + "\n";
    return text;
}

/// Settings(field=value, ...) for the fields that differ from the defaults.
std::string Repr(const Settings& s) {
    const FilterSettings defaults = TableDefaults();
    std::string text = "selvane.Settings(";
    bool first = true;
    for (const SettingsField& f : SettingsFields()) {
        if (std::memcmp(reinterpret_cast<const unsigned char*>(&s.block) + f.offset,
                        reinterpret_cast<const unsigned char*>(&defaults) + f.offset,
                        f.storedSize) == 0)
            continue;
        text += (first ? "" : ", ") + std::string(f.name) + "=" +
                py::repr(FieldToPython(f, s.block)).cast<std::string>();
        first = false;
    }
    return text + ")";
}

}  // namespace

const FilterSettings& SettingsBlock(py::handle settings) {
    if (!py::isinstance<Settings>(settings))
        throw py::type_error("settings must be a selvane.Settings");
    return settings.cast<const Settings&>().block;
}

py::object SettingsFromBlock(const FilterSettings& block) {
    Settings s;
    s.block = block;
    return py::cast(s);
}

void AddSettings(py::module_& m) {
    py::class_<Settings> type(m, "Settings",
                              R"(The filter's settings: the 116-byte block a host stores.

Settings(**fields) starts from the filter's own defaults (as `selvane settings make`
does); keywords name fields by the block's names (colorTolerance) or the options'
(color_tolerance, tolerance). Each field is a property with the name
`selvane settings show` prints. Modes are their option words ("object-channel"),
flags bools, colours (r, g, b, a) in 16-bit units (or any text --input-color takes:
"#C03020", "1.0,0.2,0"), percentages floats. A value out of range raises
ValueError with the option's own message.)");
    type.def(py::init([](py::kwargs fields) {
                 Settings s;
                 for (auto [key, value] : fields)
                     SetField(FieldOfKeyword(key.cast<std::string>()), s, value);
                 return s;
             }),
             "The filter's defaults, with the fields given set.");
    for (const SettingsField& field : SettingsFields()) {
        const SettingsField* f = &field;
        type.def_property(
            f->name, [f](const Settings& s) { return FieldToPython(*f, s.block); },
            [f](Settings& s, py::handle value) { SetField(*f, s, value); },
            ("--" + std::string(f->option) + " " + FieldValueSyntax(*f) + ": " + FieldHelp(*f))
                .c_str());
    }
    type.def_static(
        "fields",
        []() {
            py::list all;
            for (const SettingsField& f : SettingsFields()) all.append(FieldDescription(f));
            return all;
        },
        "Every field in the block's order (the Setup dialog's): name, option, kind, range, "
        "default, the dialog's group and caption, help, and a mode's choices as (option word, "
        "caption).");
    type.def_static(
        "load",
        [](py::handle path) {
            Settings s;
            std::string error;
            if (!ReadSettingsFile(PathText(path), s.block, error)) Raise(ErrorType(), error);
            return s;
        },
        py::arg("path"), "Reads a stored block (a .slv file of exactly 116 bytes).");
    type.def(
        "save",
        [](const Settings& s, py::handle path) {
            std::string error;
            if (!WriteSettingsFile(PathText(path), s.block, error)) Raise(ErrorType(), error);
        },
        py::arg("path"), "Writes the block, through a temporary file renamed into place.");
    type.def("bytes", &BlockBytes, "The 116 stored bytes.");
    type.def_static("from_bytes", &FromBytes, py::arg("data"),
                    "A block from its 116 stored bytes, as they are.");
    type.def(
        "warnings", [](const Settings& s) { return SettingsWarnings(s.block); },
        "What a filter or the Setup dialog would refuse or quietly make empty in these "
        "settings.");
    type.def("__str__", &ShowText);
    type.def("__repr__", &Repr);
    type.def(
        "__eq__",
        [](const Settings& a, const Settings& b) {
            return std::memcmp(&a.block, &b.block, SettingsBlockSize) == 0;
        },
        py::is_operator());
    type.def("__copy__", [](const Settings& s) { return s; });
    type.def("__deepcopy__", [](const Settings& s, py::handle) { return s; });
    type.def(
        "copy", [](const Settings& s) { return s; }, "An independent copy.");
    type.def(py::pickle([](const Settings& s) { return BlockBytes(s); },
                        [](const py::bytes& data) { return FromBytes(data); }));
}
