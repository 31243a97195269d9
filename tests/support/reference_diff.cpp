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

/* The add stream after its two first words: a, b, s, a difference bytes,
   b literal bytes, until a = b = 0. */
static bool reference_add(const Bytes &old, const Bytes &stream, uint64_t at, Bytes *out)
{
    int64_t position = 0;
    for (;;) {
        uint32_t a, b, s;
        if (!take_word(stream, &at, &a) || !take_word(stream, &at, &b))
            return false;
        /* Check: lengths below 2^31. */
        if (a >= 0x80000000u || b >= 0x80000000u)
            return false;
        if (a == 0 && b == 0)
            return true;
        if (!take_word(stream, &at, &s))
            return false;
        position += (int32_t)s;
        /* Check: the position and the add's end inside 31 bits. */
        if (position < 0 || position + a > 0x7FFFFFFF)
            return false;
        /* Check: the old bytes and the difference bytes are all there (an
           add of none reads nothing, wherever it stands). */
        if (a && ((uint64_t)position + a > old.size() || at + a > stream.size()))
            return false;
        for (uint32_t i = 0; i < a; i++)
            out->push_back((unsigned char)(old[position + i] + stream[at + i]));
        at += a;
        position += a;
        /* Check: all the literal bytes are in the stream. */
        if (at + b > stream.size())
            return false;
        out->insert(out->end(), stream.begin() + at, stream.begin() + at + b);
        at += b;
    }
}

bool reference_apply(const Bytes &old, const Bytes &stream, Bytes *out)
{
    out->clear();
    uint64_t at = 0;
    for (bool first = true;; first = false) {
        uint32_t n;
        if (!take_word(stream, &at, &n))
            return false;
        if (n == 0)
            return true;
        if (n < 0x80000000u) {
            uint32_t offset;
            if (!take_word(stream, &at, &offset))
                return false;
            /* The add stream's first two words. */
            if (first && n == 0x41585957u && offset == 0xFFFFFFFFu)
                return reference_add(old, stream, at, out);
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
