#include "plugin/library_exports.h"

#include <type_traits>

#include "host/plugin_exports.h"
#include "plugin/library_entry.h"
#include "plugin/selvane_class_desc.h"
#include "resources/resource_ids.h"

// The host calls these through its own declarations: keep both sides one type.
static_assert(std::is_same<decltype(&LibDescription), LibDescriptionFunction>::value, "type");
static_assert(std::is_same<decltype(&LibNumberClasses), LibNumberClassesFunction>::value, "type");
static_assert(std::is_same<decltype(&LibClassDesc), LibClassDescFunction>::value, "type");
static_assert(std::is_same<decltype(&LibVersion), LibVersionFunction>::value, "type");

const char* LibDescription() { return ResourceText(IDS_LIBRARY_DESCRIPTION); }

int LibNumberClasses() { return 1; }

ClassDesc* LibClassDesc(int index) { return index == 0 ? &TheSelvaneClassDesc : nullptr; }

uint32_t LibVersion() { return SelvaneInterfaceVersion; }
