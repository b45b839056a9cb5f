#pragma once
// A small strict JSON reader for checking what the program prints for scripts.

#include <map>
#include <string>
#include <vector>

struct JsonValue {
    enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
    bool boolean = false;
    double number = 0;
    std::string text;
    std::vector<JsonValue> items;
    std::map<std::string, JsonValue> members;

    const JsonValue& operator[](const std::string& key) const;
};

/// Parses one complete JSON text; false when it is not valid JSON.
bool ParseJson(const std::string& text, JsonValue& value);

/// Each non-empty line of `text` parsed; fails the test for a line that is not JSON.
std::vector<JsonValue> JsonLines(const std::string& text);
