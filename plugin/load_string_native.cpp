#include "plugin/load_string.h"

#include <cstring>

#include "resources/native_string_table.h"

int LoadStringA(HINSTANCE instance, UINT id, char* buffer, int bufferMax) {
    if (buffer == nullptr || bufferMax <= 0) return 0;
    buffer[0] = '\0';
    if (instance == nullptr) return 0;
    for (size_t i = 0; i < NativeStringTableSize; ++i) {
        if (NativeStringTable[i].id != id) continue;
        const char* text = NativeStringTable[i].text;
        size_t length = std::strlen(text);
        if (length > size_t(bufferMax - 1)) length = size_t(bufferMax - 1);
        std::memcpy(buffer, text, length);
        buffer[length] = '\0';
        return int(length);
    }
    return 0;
}
