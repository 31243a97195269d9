/* The UTF-8 codec (utf8.h). */
#include "messages/utf8.h"

// Decoding takes the length, the payload bits and the least allowed point from the lead byte, and
// stores the point only once every check has passed; encoding picks the shortest form by range, so
// what it writes decodes back.
size_t utf8_decode(const unsigned char *text, size_t length, uint32_t *point)
{
    if (length == 0)
        return 0;
    unsigned char lead = text[0];
    if (lead < 0x80) {
        *point = lead;
        return 1;
    }
    size_t need;
    uint32_t value, least;
    // 0xC0 and 0xC1 could only begin overlong forms of points below 0x80.
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 2, value = lead & 0x1Fu, least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 3, value = lead & 0x0Fu, least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        // Lead 0xF4 can still reach 0x13FFFF, hence the upper limit checked after the loop.
        need = 4, value = lead & 0x07u, least = 0x10000;
    } else {
        return 0;
    }
    /* Check: every continuation byte is within length. */
    if (length < need)
        return 0;
    for (size_t k = 1; k < need; k++) {
        if ((text[k] & 0xC0) != 0x80)
            return 0;
        // E2 82 AC: 0x2, then 0x82, then 0x20AC.
        value = (value << 6) | (text[k] & 0x3Fu);
    }
    /* Check: no overlong form, no surrogate, nothing past U+10FFFF. */
    if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    *point = value;
    return need;
}

size_t utf8_encode(uint32_t point, unsigned char *to)
{
    // Replaced before the range tests, so U+FFFD takes the three-byte branch: EF BF BD.
    if (point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
        point = 0xFFFD;
    if (point < 0x80) {
        to[0] = (unsigned char)point;
        return 1;
    }
    if (point < 0x800) {
        to[0] = (unsigned char)(0xC0 | (point >> 6));
        to[1] = (unsigned char)(0x80 | (point & 0x3F));
        return 2;
    }
    if (point < 0x10000) {
        to[0] = (unsigned char)(0xE0 | (point >> 12));
        to[1] = (unsigned char)(0x80 | ((point >> 6) & 0x3F));
        to[2] = (unsigned char)(0x80 | (point & 0x3F));
        return 3;
    }
    // The point is at most 0x10FFFF here, so the lead never exceeds 0xF4.
    to[0] = (unsigned char)(0xF0 | (point >> 18));
    to[1] = (unsigned char)(0x80 | ((point >> 12) & 0x3F));
    to[2] = (unsigned char)(0x80 | ((point >> 6) & 0x3F));
    to[3] = (unsigned char)(0x80 | (point & 0x3F));
    return 4;
}
