#pragma once
/// The little JSON the command-line host reads and writes: objects of strings
/// (manifests of names) in, quoted strings out; and the text every printer puts
/// on a terminal. Names and paths come from files and folders others made, so
/// what goes out is always valid UTF-8 and never a control sequence.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

using StringMembers = std::vector<std::pair<std::string, std::string>>;

/// Called with each member's name and value; false stops the parse, with
/// `error` set by the callee.
using MemberVisitor =
    std::function<bool(std::string& name, std::string& value, std::string& error)>;

/// As ParseStringObject, handing each member over as it is read, so a large
/// object is never held twice.
bool VisitStringObject(const std::string& text, const MemberVisitor& visit, std::string& error);

/// Parses a JSON object whose values are all strings, `{"a": "1", "b": "2"}`, into
/// its members in the text's order. False with `error` saying where and what is
/// wrong. Escapes, \u sequences and surrogate pairs become UTF-8.
bool ParseStringObject(const std::string& text, StringMembers& members, std::string& error);

/// `text` as a JSON string literal, quotes included: control characters escaped,
/// every byte that is not part of well-formed UTF-8 replaced by U+FFFD.
std::string JsonQuote(const std::string& text);

/// The length of the well-formed UTF-8 sequence at `text[at]` (1 to 4) with its
/// code point in `code`, or 0 when the byte there starts none (a stray
/// continuation byte, an overlong form, a surrogate, beyond U+10FFFF, cut short).
size_t Utf8Sequence(const std::string& text, size_t at, uint32_t& code);

/// `text` as it may be shown on a terminal: control characters (C0, DEL, C1) and
/// bytes that are not well-formed UTF-8 become visible escapes (\n, \t, \x1b,
/// \u009b), so a name cannot move the cursor, retitle the window or clear it.
std::string TerminalText(const std::string& text);

/// The first `count` characters of `text` as TerminalText, with "..." when there
/// were more: what a message may quote of a file's contents.
std::string TextExcerpt(const std::string& text, size_t count = 8);
