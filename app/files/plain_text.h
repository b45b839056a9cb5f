#pragma once
/// The small text helpers every option and file reader shares, so a value reads
/// the same whichever verb or file it comes from.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

/// `text` without the spaces and tabs around it.
std::string Trim(const std::string& text);

/// A whole number, all of the text once trimmed (a leading '+' allowed), or false.
bool ParseWhole(const std::string& text, long long& value);

/// A finite real number, all of the text once trimmed, or false.
bool ParseReal(const std::string& text, double& value);

/// The same text, ignoring ASCII case.
bool SameText(const std::string& a, const char* b);

/// `s` in ASCII lower case.
std::string Lower(std::string s);

/// The items as a person lists them: "a", "a or b", "a, b or c".
std::string ListText(const std::vector<std::string>& items);

/// How ParseRangeList reads a list.
struct RangeListForm {
    bool spaceAfterComma = false;  ///< "16, 20-21", as a person types a list
    /// A number beyond the type reads as the type's largest (for lists another
    /// program wrote, whose numbers may be any size) instead of refusing the list.
    bool saturate = false;
};

/// A list of ranges such as "1-7,9,12-14": each "A" or "A-B" with B not below A,
/// of digits only (no sign), separated by commas, none empty. Empty text is an
/// empty list. False when the text is not such a list.
template <typename Number>
bool ParseRangeList(std::string_view text, std::vector<std::pair<Number, Number>>& ranges,
                    RangeListForm form = {});

extern template bool ParseRangeList<long>(std::string_view, std::vector<std::pair<long, long>>&,
                                          RangeListForm);
extern template bool ParseRangeList<size_t>(std::string_view,
                                            std::vector<std::pair<size_t, size_t>>&, RangeListForm);
