#pragma once
/// The little JSON the command-line host reads and writes: objects of strings
/// (manifests of names) in, quoted strings out.

#include <string>
#include <utility>
#include <vector>

using StringMembers = std::vector<std::pair<std::string, std::string>>;

/// Parses a JSON object whose values are all strings, `{"a": "1", "b": "2"}`, into
/// its members in the text's order. False with `error` saying where and what is
/// wrong. Escapes, \u sequences and surrogate pairs become UTF-8.
bool ParseStringObject(const std::string& text, StringMembers& members, std::string& error);

/// `text` as a JSON string literal, quotes included; bytes below 0x20 escaped.
std::string JsonQuote(const std::string& text);
