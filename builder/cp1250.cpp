/* Names and texts between UTF-8 and code page 1250 (builder/cp1250.h). */
#include "builder/cp1250.h"

#include <stdint.h>

#include "messages/compose_text.h"
#include "messages/utf8.h"

// Converts one byte or one character at a time; from 0x80 up both directions rely on
// cp1250_defined and cp1250_unit, so one mapping serves both ways.
int utf8_from_cp1250(const std::string &cp1250, std::string *utf8)
{
    utf8->clear();
    for (unsigned char b : cp1250) {
        if (!cp1250_defined(b))
            return 0;
        unsigned char form[UTF8_MAX_BYTES];
        utf8->append((const char *)form, utf8_encode(cp1250_unit(b), form));
    }
    return 1;
}

int cp1250_from_utf8(const std::string &utf8, std::string *cp1250, size_t *where)
{
    cp1250->clear();
    // *where is set before decoding, so either failure leaves it at the offending character; an
    // empty input never sets it.
    for (size_t i = 0; i < utf8.size();) {
        *where = i;
        uint32_t c = 0;
        size_t used = utf8_decode((const unsigned char *)utf8.data() + i, utf8.size() - i, &c);
        if (used == 0)
            return 0;
        i += used;
        if (c < 0x80) {
            cp1250->push_back((char)c);
            continue;
        }
        int found = 0;
        // The mapping is searched backwards: the UTF-8 bytes C4 84 decode to 0x104, which matches
        // at byte 0xA5.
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
