#pragma once
/// Names chosen by shell-style patterns, and the names closest to one that
/// matched nothing.

#include <string>
#include <vector>

/// True when `name` matches `pattern`: `*` any run of characters, `?` one
/// character, `[abc]`, `[a-z]` and `[!abc]` one of a set, `\x` the character x;
/// everything else itself, case-sensitively.
bool MatchesPattern(const std::string& pattern, const std::string& name);

/// True when the pattern holds a wildcard, so it can match other names than itself.
bool HasWildcard(const std::string& pattern);

/// Splits option values at commas, trimming spaces and dropping empty parts:
/// {"Tree*, Rock_?", "Sky"} gives {"Tree*", "Rock_?", "Sky"}.
std::vector<std::string> SplitList(const std::vector<std::string>& values);

/// Up to `count` of `names`, closest to `wanted` first (case-insensitive edit
/// distance, the wildcards left out), only those near enough to be a likely typo
/// or a shared prefix.
std::vector<std::string> ClosestNames(const std::string& wanted,
                                      const std::vector<std::string>& names, size_t count = 5);
