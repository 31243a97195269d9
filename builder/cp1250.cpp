#include "builder/cp1250.h"

#include <stdint.h>

/* The Unicode code point of each byte 0x80..0xFF of code page 1250; 0 for
   the five bytes it leaves undefined. */
static const uint16_t UPPER_HALF[128] = {
    0x20AC, 0x0000, 0x201A, 0x0000, 0x201E, 0x2026, 0x2020, 0x2021,
    0x0000, 0x2030, 0x0160, 0x2039, 0x015A, 0x0164, 0x017D, 0x0179,
    0x0000, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x0000, 0x2122, 0x0161, 0x203A, 0x015B, 0x0165, 0x017E, 0x017A,
    0x00A0, 0x02C7, 0x02D8, 0x0141, 0x00A4, 0x0104, 0x00A6, 0x00A7,
    0x00A8, 0x00A9, 0x015E, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x017B,
    0x00B0, 0x00B1, 0x02DB, 0x0142, 0x00B4, 0x00B5, 0x00B6, 0x00B7,
    0x00B8, 0x0105, 0x015F, 0x00BB, 0x013D, 0x02DD, 0x013E, 0x017C,
    0x0154, 0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0139, 0x0106, 0x00C7,
    0x010C, 0x00C9, 0x0118, 0x00CB, 0x011A, 0x00CD, 0x00CE, 0x010E,
    0x0110, 0x0143, 0x0147, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x00D7,
    0x0158, 0x016E, 0x00DA, 0x0170, 0x00DC, 0x00DD, 0x0162, 0x00DF,
    0x0155, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x013A, 0x0107, 0x00E7,
    0x010D, 0x00E9, 0x0119, 0x00EB, 0x011B, 0x00ED, 0x00EE, 0x010F,
    0x0111, 0x0144, 0x0148, 0x00F3, 0x00F4, 0x0151, 0x00F6, 0x00F7,
    0x0159, 0x016F, 0x00FA, 0x0171, 0x00FC, 0x00FD, 0x0163, 0x02D9,
};

static void append_utf8(std::string *out, uint32_t c)
{
    if (c < 0x80) {
        out->push_back((char)c);
    } else if (c < 0x800) {
        out->push_back((char)(0xC0 | (c >> 6)));
        out->push_back((char)(0x80 | (c & 0x3F)));
    } else {
        out->push_back((char)(0xE0 | (c >> 12)));
        out->push_back((char)(0x80 | ((c >> 6) & 0x3F)));
        out->push_back((char)(0x80 | (c & 0x3F)));
    }
}

int utf8_from_cp1250(const std::string &cp1250, std::string *utf8)
{
    utf8->clear();
    for (unsigned char b : cp1250) {
        uint32_t c = b < 0x80 ? b : UPPER_HALF[b - 0x80];
        if (c == 0 && b != 0)
            return 0;
        append_utf8(utf8, c);
    }
    return 1;
}

/* Decodes the UTF-8 character at text[*i] and moves *i past it. Returns 0
   for a malformed, overlong or surrogate sequence. */
static int next_code_point(const std::string &text, size_t *i, uint32_t *c)
{
    unsigned char b = (unsigned char)text[*i];
    size_t extra = b < 0x80 ? 0 : (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : 4;
    static const uint32_t least[] = {0, 0x80, 0x800, 0x10000};
    /* Check: a known lead byte whose continuation bytes are all there. */
    if (extra > 3 || text.size() - *i <= extra)
        return 0;
    uint32_t value = extra == 0 ? b : b & (0x3F >> extra);
    for (size_t k = 1; k <= extra; k++) {
        unsigned char next = (unsigned char)text[*i + k];
        if ((next & 0xC0) != 0x80)
            return 0;
        value = (value << 6) | (next & 0x3F);
    }
    if (value < least[extra] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    *i += extra + 1;
    *c = value;
    return 1;
}

int cp1250_from_utf8(const std::string &utf8, std::string *cp1250, size_t *where)
{
    cp1250->clear();
    for (size_t i = 0; i < utf8.size();) {
        *where = i;
        uint32_t c;
        if (!next_code_point(utf8, &i, &c))
            return 0;
        if (c < 0x80) {
            cp1250->push_back((char)c);
            continue;
        }
        int found = 0;
        for (uint32_t k = 0; k < 128 && !found; k++) {
            if (UPPER_HALF[k] == c) {
                cp1250->push_back((char)(0x80 + k));
                found = 1;
            }
        }
        if (!found)
            return 0;
    }
    return 1;
}
