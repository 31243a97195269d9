/* diff_check.cpp -- a difference stream applied in memory and compared with
   the new file, without allocating (diff_generate.h): whole (either kind),
   or fed in pieces as it is written (the first kind). */
#include "generator/diff_generate.h"

#include "base/little_endian.h"
#include "payload/diff_patch.h"

#include <cstring>

namespace {

enum { CHECK_WORDS, CHECK_LITERAL, CHECK_ENDED, CHECK_FAILED };

} // namespace

void diff_check_begin(DiffCheck *check, const unsigned char *old_data, uint32_t old_size,
                      const unsigned char *new_data, uint32_t new_size)
{
    check->old_data = old_data;
    check->old_size = old_size;
    check->new_data = new_data;
    check->new_size = new_size;
    check->out = 0;
    check->have = 0;
    check->literal_left = 0;
    check->state = CHECK_WORDS;
}

/* Acts on the command word (and the offset word of a copy) in check->word;
   returns the bytes of word[] still wanted: 4 for an offset, 0 when the
   command is complete. */
static uint32_t command_words(DiffCheck *check)
{
    uint32_t w = load_le32(check->word);
    if (w == 0) {
        check->state = check->out == check->new_size ? CHECK_ENDED : CHECK_FAILED;
        return 0;
    }
    if (w >= 0x80000000u) {
        uint32_t n = 0u - w; /* 0x80000000 stays 2^31 */
        /* Check: the output must not pass the new file's end. */
        if (check->out + n > check->new_size)
            check->state = CHECK_FAILED;
        else
            check->state = CHECK_LITERAL, check->literal_left = n;
        return 0;
    }
    if (check->have < 8)
        return 8 - check->have;
    uint32_t off = load_le32(check->word + 4);
    /* Check: offsets are non-negative 32-bit values, and the copy must lie
       inside the old file and end inside the new one. */
    if (off >= 0x80000000u || (uint64_t)off + w > check->old_size ||
        check->out + w > check->new_size ||
        memcmp(check->old_data + off, check->new_data + check->out, w) != 0) {
        check->state = CHECK_FAILED;
        return 0;
    }
    check->out += w;
    return 0;
}

void diff_check_feed(DiffCheck *check, const unsigned char *bytes, size_t n)
{
    while (n > 0 && check->state < CHECK_ENDED) {
        if (check->state == CHECK_LITERAL) {
            uint32_t k = check->literal_left;
            /* Check: no more than the bytes given. */
            if (k > n)
                k = (uint32_t)n;
            if (memcmp(bytes, check->new_data + check->out, k) != 0) {
                check->state = CHECK_FAILED;
                return;
            }
            check->out += k;
            check->literal_left -= k;
            bytes += k;
            n -= k;
            if (check->literal_left == 0)
                check->state = CHECK_WORDS;
            continue;
        }
        /* A command word is 4 bytes; a copy's offset word 4 more. */
        uint32_t want = check->have < 4 ? 4 - check->have : 8 - check->have;
        uint32_t k = want < n ? want : (uint32_t)n;
        memcpy(check->word + check->have, bytes, k);
        check->have += k;
        bytes += k;
        n -= k;
        if (k == want && command_words(check) == 0)
            check->have = 0;
    }
}

int diff_check_end(const DiffCheck *check)
{
    return check->state == CHECK_ENDED;
}

int diff_is_add_stream(const unsigned char *stream, size_t stream_size)
{
    return stream_size >= 8 && load_le32(stream) == DIFF_ADD_MARK && load_le32(stream + 4) == DIFF_ADD_OFFSET;
}

namespace {

enum { ADD_WORDS, ADD_BYTES, ADD_LITERAL, ADD_ENDED, ADD_FAILED };

} // namespace

void diff_add_check_begin(DiffAddCheck *check, const unsigned char *old_data, uint32_t old_size,
                          const unsigned char *new_data, uint32_t new_size)
{
    check->old_data = old_data;
    check->old_size = old_size;
    check->new_data = new_data;
    check->new_size = new_size;
    check->out = 0;
    check->position = 0;
    check->have = 0;
    check->want = 8; /* the two first words */
    check->marked = 0;
    check->add_left = 0;
    check->literal_left = 0;
    check->state = ADD_WORDS;
}

/* Acts on the words in check->word once check->want bytes are there. */
static void add_words(DiffAddCheck *check)
{
    check->have = 0;
    if (!check->marked) {
        check->marked = 1;
        check->want = 8;
        if (load_le32(check->word) != DIFF_ADD_MARK || load_le32(check->word + 4) != DIFF_ADD_OFFSET)
            check->state = ADD_FAILED;
        return;
    }
    uint32_t add = load_le32(check->word), literal = load_le32(check->word + 4);
    /* Check: both lengths are below 2^31. */
    if ((add | literal) & 0x80000000u) {
        check->state = ADD_FAILED;
        return;
    }
    if (add == 0 && literal == 0) {
        check->state = check->out == check->new_size ? ADD_ENDED : ADD_FAILED;
        return;
    }
    if (check->want == 8) {
        check->want = 12; /* the seek word */
        check->have = 8;
        return;
    }
    check->want = 8;
    check->position += (int32_t)load_le32(check->word + 8);
    /* Check: the add lies inside the old file, and the output inside the
       new file. */
    if (check->position < 0 || check->position + add > check->old_size ||
        check->out + add + literal > check->new_size) {
        check->state = ADD_FAILED;
        return;
    }
    check->add_left = add;
    check->literal_left = literal;
    check->state = add ? ADD_BYTES : ADD_LITERAL;
}

void diff_add_check_feed(DiffAddCheck *check, const unsigned char *bytes, size_t n)
{
    while (n > 0 && check->state < ADD_ENDED) {
        if (check->state == ADD_WORDS) {
            uint32_t k = check->want - check->have;
            /* Check: no more than the bytes given. */
            if (k > n)
                k = (uint32_t)n;
            memcpy(check->word + check->have, bytes, k);
            check->have += k;
            bytes += k;
            n -= k;
            if (check->have == check->want)
                add_words(check);
            continue;
        }
        uint32_t *left = check->state == ADD_BYTES ? &check->add_left : &check->literal_left;
        uint32_t k = *left;
        /* Check: no more than the bytes given. */
        if (k > n)
            k = (uint32_t)n;
        const unsigned char *want = check->new_data + check->out;
        if (check->state == ADD_BYTES) {
            const unsigned char *old = check->old_data + check->position;
            for (uint32_t i = 0; i < k; i++)
                if ((unsigned char)(old[i] + bytes[i]) != want[i]) {
                    check->state = ADD_FAILED;
                    return;
                }
            check->position += k;
        } else if (memcmp(bytes, want, k) != 0) {
            check->state = ADD_FAILED;
            return;
        }
        check->out += k;
        *left -= k;
        bytes += k;
        n -= k;
        if (*left == 0)
            check->state = check->state == ADD_BYTES && check->literal_left ? ADD_LITERAL : ADD_WORDS;
    }
}

int diff_add_check_end(const DiffAddCheck *check)
{
    return check->state == ADD_ENDED;
}

int diff_check(const unsigned char *old_data, uint32_t old_size,
               const unsigned char *new_data, uint32_t new_size,
               const unsigned char *stream, size_t stream_size)
{
    if (diff_is_add_stream(stream, stream_size)) {
        DiffAddCheck check;
        diff_add_check_begin(&check, old_data, old_size, new_data, new_size);
        diff_add_check_feed(&check, stream, stream_size);
        return diff_add_check_end(&check);
    }
    DiffCheck check;
    diff_check_begin(&check, old_data, old_size, new_data, new_size);
    diff_check_feed(&check, stream, stream_size);
    return diff_check_end(&check);
}
