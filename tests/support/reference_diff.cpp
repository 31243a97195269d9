#include "tests/support/reference_diff.h"

static bool take_word(const Bytes &stream, uint64_t *at, uint32_t *word)
{
    /* Check: the whole word is in the stream. */
    if (*at + 4 > stream.size())
        return false;
    const unsigned char *p = &stream[*at];
    *word = (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
    *at += 4;
    return true;
}

bool reference_apply(const Bytes &old, const Bytes &stream, Bytes *out)
{
    out->clear();
    uint64_t at = 0;
    for (;;) {
        uint32_t n;
        if (!take_word(stream, &at, &n))
            return false;
        if (n == 0)
            return true;
        if (n < 0x80000000u) {
            uint32_t offset;
            if (!take_word(stream, &at, &offset))
                return false;
            uint64_t start = offset, end = start + n;
            /* Check: a signed offset, and the range inside old. */
            if (offset >= 0x80000000u || end > old.size())
                return false;
            out->insert(out->end(), old.begin() + start, old.begin() + end);
        } else {
            uint64_t length = 0x100000000ull - n;
            /* Check: all the literal bytes are in the stream. */
            if (at + length > stream.size())
                return false;
            out->insert(out->end(), stream.begin() + at, stream.begin() + at + length);
            at += length;
        }
    }
}
