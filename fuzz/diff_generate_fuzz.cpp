/* Generates difference streams between arbitrary files and checks them.

   Input: two bytes, then the rest. The first byte chooses where the old
   file ends, as a fraction of the rest (byte / 255), and the level (1 plus
   the byte modulo 9); the second chooses where the new file ends, as a
   fraction of what follows the old file. What follows the new file is a
   tail of arbitrary stream bytes.

   The oracle is the tests' own applier of plain in-memory arithmetic
   (tests/support/reference_diff.cpp), which shares no code with the
   generator or with diff_check:
   - the generated stream, applied to the old file by the reference, must
     be complete and give exactly the new file, and diff_check must accept
     it;
   - the tail, taken as a stream, must be accepted by diff_check exactly
     when the reference applies it completely and gets the new file; either
     way diff_check reads nothing outside the buffers it is given. */

#include <stdlib.h>
#include <string.h>

#include "generator/diff_generate.h"
#include "tests/support/reference_diff.h"

/* Whether stream, applied by the reference to old, gives exactly new. */
static bool reference_rebuilds(const Bytes &old, const Bytes &stream, const Bytes &new_file)
{
    Bytes out;
    return reference_apply(old, stream, &out) && out == new_file;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    if (size < 2)
        return 0;
    size_t rest = size - 2;
    size_t old_size = rest * data[0] / 255;
    size_t new_size = (rest - old_size) * data[1] / 255;
    const unsigned char *old_data = data + 2;
    const unsigned char *new_data = old_data + old_size;
    const unsigned char *tail = new_data + new_size;
    Bytes old(old_data, new_data);
    Bytes new_file(new_data, tail);

    DiffOptions options;
    diff_options_init(&options);
    options.level = 1 + data[0] % 9;
    /* Both ways of finding matches, whatever the size. */
    options.match_index = (data[1] & 1) ? DIFF_MATCH_HASH : DIFF_MATCH_SUFFIX_ARRAY;
    std::vector<unsigned char> stream;
    if (!diff_generate(old.data(), (uint32_t)old_size, new_file.data(), (uint32_t)new_size, &stream, &options))
        abort();
    /* Check: the reference rebuilds the new file from the generated stream. */
    if (!reference_rebuilds(old, stream, new_file))
        abort();
    /* Check: diff_check accepts it too. */
    if (!diff_check(old.data(), (uint32_t)old_size, new_file.data(), (uint32_t)new_size, stream.data(),
                    stream.size()))
        abort();

    /* The tail in a buffer of its own size, so that ASan sees any read past
       its end. */
    Bytes arbitrary(tail, data + size);
    int accepted = diff_check(old.data(), (uint32_t)old_size, new_file.data(), (uint32_t)new_size,
                              arbitrary.data(), arbitrary.size());
    /* Check: diff_check and the reference agree on arbitrary streams. */
    if ((accepted != 0) != reference_rebuilds(old, arbitrary, new_file))
        abort();
    return 0;
}
