#include "builder/cp1250.h"

#include <stdint.h>

#include "messages/compose_text.h"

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
        if (!cp1250_defined(b))
            return 0;
        append_utf8(utf8, cp1250_unit(b));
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
        for (uint32_t b = 0x80; b < 0x100 && !found; b++) {
            if (cp1250_defined((unsigned char)b) && cp1250_unit((unsigned char)b) == c) {
                cp1250->push_back((char)b);
                found = 1;
            }
        }
        if (!found)
            return 0;
    }
    return 1;
}
