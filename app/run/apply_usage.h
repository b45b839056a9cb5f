#pragma once
/// What apply checks before it reads any file.

#include <string>

#include "run/apply_plan.h"

/// Outputs named and told apart, in known formats that hold what each must,
/// sequence patterns consistent, --matte and --mattes given names to serve.
/// False with `error` set.
bool CheckApplyUsage(const ApplyOptions& options, std::string& error);
