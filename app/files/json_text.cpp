/*
 * Reads JSON objects whose values are all strings, and makes text fit for JSON or for a terminal.
 * VisitStringObject drives a Reader, a cursor that moves forward through the text, and hands over
 * each member as soon as it is read; ParseStringObject collects those members in a list. In the
 * other direction, JsonQuote, TerminalText and TextExcerpt step through text by Utf8Sequence,
 * which reports malformed bytes with length 0, and each caller then moves on by one byte.
 */
#include "files/json_text.h"

#include <cstdint>
#include <cstdio>

namespace {

// Keeps a reference to the text, so the text must outlive it. The position is never moved back,
// not even after a failure.
class Reader {
  public:
    explicit Reader(const std::string& text) : text_(text) {}

    // Returns false so that a caller can fail in one statement. The position reported is the next
    // unread byte, counted from 1.
    bool Fail(const std::string& what, std::string& error) const {
        error = what + " at character " + std::to_string(pos_ + 1);
        return false;
    }
    void SkipSpace() {
        while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' ||
                                       text_[pos_] == '\n' || text_[pos_] == '\r'))
            ++pos_;
    }
    // White space is skipped even when `c` does not follow, so a later Fail points at the
    // character that did not fit.
    bool Take(char c) {
        SkipSpace();
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    bool AtEnd() {
        SkipSpace();
        return pos_ == text_.size();
    }

    // Decodes one quoted string into `out`, which is cleared first so that callers can reuse it.
    // Bytes from 0x80 up are copied as they stand.
    bool String(std::string& out, std::string& error) {
        if (!Take('"')) return Fail("expected a string", error);
        out.clear();
        while (pos_ < text_.size()) {
            const char c = text_[pos_++];
            if (c == '"') return true;
            // The cast matters where char is signed: the bytes of a UTF-8 sequence would be
            // negative and be refused as control characters.
            if (static_cast<unsigned char>(c) < 0x20)
                return Fail("a control character in a string", error);
            if (c != '\\') {
                out += c;
                continue;
            }
            // A backslash as the last character leaves the loop and is reported as a missing
            // closing quote.
            if (pos_ >= text_.size()) break;
            const char e = text_[pos_++];
            switch (e) {
                case '"':
                    out += '"';
                    break;
                case '\\':
                    out += '\\';
                    break;
                case '/':
                    out += '/';
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'u': {
                    uint32_t code = 0;
                    if (!Hex4(code)) return Fail("a bad \\u escape", error);
                    if (code >= 0xD800 && code < 0xDC00) {
                        uint32_t low = 0;
                        if (pos_ + 1 < text_.size() && text_[pos_] == '\\' &&
                            text_[pos_ + 1] == 'u') {
                            pos_ += 2;
                            if (!Hex4(low) || low < 0xDC00 || low >= 0xE000)
                                return Fail("a bad surrogate pair", error);
                            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                        } else {
                            return Fail("a lone surrogate", error);
                        }
                    }
                    AppendUtf8(code, out);
                    break;
                }
                default:
                    return Fail("an unknown escape", error);
            }
        }
        return Fail("a string without its closing quote", error);
    }

  private:
    // Takes exactly four hex digits of either case; with fewer than four characters left it fails
    // before reading any.
    bool Hex4(uint32_t& code) {
        if (pos_ + 4 > text_.size()) return false;
        code = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text_[pos_++];
            code <<= 4;
            if (c >= '0' && c <= '9')
                code |= uint32_t(c - '0');
            else if (c >= 'a' && c <= 'f')
                code |= uint32_t(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                code |= uint32_t(c - 'A' + 10);
            else
                return false;
        }
        return true;
    }
    // The lead byte tells the length and each later byte carries six bits: 0xE9 becomes 0xC3 0xA9.
    static void AppendUtf8(uint32_t code, std::string& out) {
        if (code < 0x80) {
            out += char(code);
        } else if (code < 0x800) {
            out += char(0xC0 | (code >> 6));
            out += char(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += char(0xE0 | (code >> 12));
            out += char(0x80 | ((code >> 6) & 0x3F));
            out += char(0x80 | (code & 0x3F));
        } else {
            out += char(0xF0 | (code >> 18));
            out += char(0x80 | ((code >> 12) & 0x3F));
            out += char(0x80 | ((code >> 6) & 0x3F));
            out += char(0x80 | (code & 0x3F));
        }
    }

    const std::string& text_;
    size_t pos_ = 0;
};

}  // namespace

// Members reach `visit` in the order of the text and before the rest is checked, so a visitor may
// have seen some of a text that is refused later.
bool VisitStringObject(const std::string& text, const MemberVisitor& visit, std::string& error) {
    Reader r(text);
    if (!r.Take('{')) return r.Fail("expected '{'", error);
    if (!r.Take('}')) {
        std::string name, value;
        for (;;) {
            // A comma leads straight back here, so a trailing comma before '}' is refused for want
            // of a string.
            if (!r.String(name, error)) return false;
            if (!r.Take(':')) return r.Fail("expected ':'", error);
            if (!r.String(value, error)) return false;
            // When the visitor refuses a member, `error` is left as the visitor set it, with no
            // position added.
            if (!visit(name, value, error)) return false;
            if (r.Take(',')) continue;
            if (r.Take('}')) break;
            return r.Fail("expected ',' or '}'", error);
        }
    }
    if (!r.AtEnd()) return r.Fail("text after the object", error);
    return true;
}

// Repeated names are all kept, in order. After a failure `members` holds those read before it.
bool ParseStringObject(const std::string& text, StringMembers& members, std::string& error) {
    members.clear();
    return VisitStringObject(
        text,
        [&](std::string& name, std::string& value, std::string&) {
            // Moving the strings out is fine, as the reader clears both before filling them again.
            members.emplace_back(std::move(name), std::move(value));
            return true;
        },
        error);
}

// Returns the length in bytes, 1 to 4, of the character at `at`, or 0 when the bytes there are not
// well-formed UTF-8; `code` is meaningful only when the length is not 0. `at` must lie inside the
// text.
size_t Utf8Sequence(const std::string& text, size_t at, uint32_t& code) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char c = byte(at);
    if (c < 0x80) {
        code = c;
        return 1;
    }
    size_t length = 0;
    uint32_t low = 0;  // the smallest code point of that length: shorter forms are overlong
    // 0xC0 and 0xC1 could start only overlong forms, and bytes above 0xF4 only codes past
    // 0x10FFFF, so they are left to the final else along with stray continuation bytes.
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
        code = c & 0x1Fu;
        low = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        code = c & 0x0Fu;
        low = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        code = c & 0x07u;
        low = 0x10000;
    } else {
        return 0;
    }
    if (text.size() - at < length) return 0;
    for (size_t k = 1; k < length; ++k) {
        if ((byte(at + k) & 0xC0) != 0x80) return 0;
        code = code << 6 | (byte(at + k) & 0x3Fu);
    }
    // Catches what the lead byte alone cannot: E0 80 AF decodes to 0x2F, below the 0x800 that
    // three bytes must reach. Surrogates and codes past 0x10FFFF are refused too.
    if (code < low || code > 0x10FFFF || (code >= 0xD800 && code < 0xE000)) return 0;
    return length;
}

std::string JsonQuote(const std::string& text) {
    std::string out = "\"";
    for (size_t k = 0; k < text.size();) {
        const char c = text[k];
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (u < 0x20 || u == 0x7F) {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\u%04x", u);
            out += buffer;
        } else if (u >= 0x80) {
            uint32_t code = 0;
            const size_t length = Utf8Sequence(text, k, code);
            if (length == 0) {
                out += "\\ufffd";
                ++k;
            } else {
                out.append(text, k, length);
                k += length;
            }
            // `k` has already moved past the sequence; falling through would skip one more byte.
            continue;
        } else {
            out += c;
        }
        ++k;
    }
    return out + "\"";
}

// Shows control characters as visible escapes, so that text from a file cannot move the cursor,
// change colours or break a message over several lines.
std::string TerminalText(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    char buffer[16];
    for (size_t k = 0; k < text.size();) {
        uint32_t code = 0;
        const size_t length = Utf8Sequence(text, k, code);
        if (length == 0) {
            std::snprintf(buffer, sizeof buffer, "\\x%02x", static_cast<unsigned char>(text[k]));
            out += buffer;
            ++k;
            continue;
        }
        if (code == '\n') {
            out += "\\n";
        } else if (code == '\t') {
            out += "\\t";
        } else if (code == '\r') {
            out += "\\r";
        } else if (code < 0x20 || code == 0x7F) {
            std::snprintf(buffer, sizeof buffer, "\\x%02x", unsigned(code));
            out += buffer;
        } else if (code >= 0x80 && code < 0xA0) {
            std::snprintf(buffer, sizeof buffer, "\\u%04x", unsigned(code));
            out += buffer;
        } else {
            out.append(text, k, length);
        }
        k += length;
    }
    return out;
}

// Counts characters of the input, a malformed byte as one, and cuts before escaping, so neither a
// UTF-8 sequence nor an escape is split. The result can be longer than `count`, as one character
// may turn into a longer escape.
std::string TextExcerpt(const std::string& text, size_t count) {
    size_t end = 0;
    for (size_t characters = 0; end < text.size() && characters < count; ++characters) {
        uint32_t code = 0;
        const size_t length = Utf8Sequence(text, end, code);
        end += length ? length : 1;
    }
    return TerminalText(text.substr(0, end)) + (end < text.size() ? "..." : "");
}
