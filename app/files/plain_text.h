#pragma once
/// The small text helpers every option and file reader shares, so a value reads
/// the same whichever verb or file it comes from.

#include <string>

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
