#pragma once
// Decoding of names that are bytes as the file system gives them, valid UTF-8 or not.

#include <cstdint>

namespace velk {

// What a byte that does not start a valid sequence decodes to: U+DC00 + the byte.
constexpr char32_t kStrayByteFirst = 0xDC80;
constexpr char32_t kStrayByteLast = 0xDCFF;

// One code point from p (advanced past it). A byte that does not start a valid sequence stands
// for itself as U+DC80..U+DCFF, a range no valid UTF-8 text decodes to.
inline char32_t NextCodePoint(const unsigned char*& p, const unsigned char* end) {
    const unsigned char lead = *p;
    if (lead < 0x80) {
        ++p;
        return lead;
    }
    int length = 0;
    char32_t low = 0;
    if ((lead & 0xE0) == 0xC0)
        length = 2, low = 0x80;
    else if ((lead & 0xF0) == 0xE0)
        length = 3, low = 0x800;
    else if ((lead & 0xF8) == 0xF0)
        length = 4, low = 0x10000;
    if (length != 0 && end - p >= length) {
        char32_t code = lead & (0x7F >> length);
        int i = 1;
        for (; i < length && (p[i] & 0xC0) == 0x80; ++i)
            code = (code << 6) | (p[i] & 0x3F);
        if (i == length && code >= low && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF)) {
            p += length;
            return code;
        }
    }
    ++p;
    return 0xDC00 + lead;
}

inline bool IsStrayByte(char32_t code) { return code >= kStrayByteFirst && code <= kStrayByteLast; }

} // namespace velk
