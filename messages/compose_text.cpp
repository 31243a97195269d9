/* Text composition: code page 1250 texts and UTF-8 arguments put together
   as UTF-16 (messages/compose_text.h). */
#include "messages/compose_text.h"

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "messages/utf8.h"

/* The UTF-16 units of the bytes 0x80 to 0xFF of code page 1250. */
static const char16_t CP1250_HIGH[128] = {
    0x20AC, 0x0081, 0x201A, 0x0083, 0x201E, 0x2026, 0x2020, 0x2021,
    0x0088, 0x2030, 0x0160, 0x2039, 0x015A, 0x0164, 0x017D, 0x0179,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x0098, 0x2122, 0x0161, 0x203A, 0x015B, 0x0165, 0x017E, 0x017A,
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

char16_t cp1250_unit(unsigned char byte)
{
    return byte < 0x80 ? byte : CP1250_HIGH[byte - 0x80];
}

int cp1250_defined(unsigned char byte)
{
    return byte != 0x81 && byte != 0x83 && byte != 0x88 && byte != 0x90 && byte != 0x98;
}

namespace {

/* Appends unit to the text being put together, if it fits. */
struct Composer {
    char16_t *to;
    size_t size;
    size_t needed; /* units so far, without the terminator */
};

} // namespace

static void put_unit(Composer *c, char16_t unit)
{
    if (c->needed + 1 < c->size)
        c->to[c->needed] = unit;
    c->needed++;
}

/* Appends the UTF-8 text as UTF-16: every unit comes from at least one
   byte; a byte that starts no well-formed form (messages/utf8.h) gives
   U+FFFD, and the next byte is read anew. */
static void put_utf8(Composer *c, const char *text)
{
    const unsigned char *at = reinterpret_cast<const unsigned char *>(text);
    size_t left = strlen(text);
    while (left > 0) {
        uint32_t point = 0;
        size_t used = utf8_decode(at, left, &point);
        if (used == 0) {
            put_unit(c, 0xFFFD);
            used = 1;
        } else if (point >= 0x10000) {
            put_unit(c, static_cast<char16_t>(0xD800 + ((point - 0x10000) >> 10)));
            put_unit(c, static_cast<char16_t>(0xDC00 + ((point - 0x10000) & 0x3FF)));
        } else {
            put_unit(c, static_cast<char16_t>(point));
        }
        at += used;
        left -= used;
    }
}

size_t compose_text(char16_t *to, size_t size, const char *text, const char *first, const char *second)
{
    Composer c = {to, size, 0};
    const char *arguments[2] = {first, second};
    int next = 0;
    for (const char *at = text; *at; at++) {
        if (at[0] == '%' && at[1] == 's' && next < 2 && arguments[next]) {
            put_utf8(&c, arguments[next++]);
            at++;
        } else {
            put_unit(&c, cp1250_unit(static_cast<unsigned char>(*at)));
        }
    }
    to[c.needed < size ? c.needed : size - 1] = 0;
    return c.needed + 1;
}
