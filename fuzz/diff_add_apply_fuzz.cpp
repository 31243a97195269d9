/* Applies arbitrary add streams (the second kind of difference stream) to an
   old file.

   Input: as diff_apply_fuzz's (one byte of flags, bit 0: a compressed
   chunk; two bytes choosing the old file's size modulo 9001), then the
   commands of an add stream: the stream's two first words are put before
   them, so that every input reaches the add stream's reader. Bit 1 of the
   flags lets a few commands' seek words be read as small signed numbers
   instead (the byte's value less 128, widened), so that adds line up with
   the old file often.

   The oracle is the plain applier of tests/support/reference_diff.cpp, with
   the rules diff_apply_fuzz checks too (fuzz/apply_against_reference.h). */

#include "fuzz/apply_against_reference.h"
#include "payload/diff_patch.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    if (size < 3)
        return 0;
    bool compressed = data[0] & 1;
    Bytes shaped;
    if (data[0] & 2) {
        /* The words a, b and s of the first commands: a and b of one byte
           each (widened), s a small signed step; the rest as it comes. */
        shaped.assign(data, data + 3);
        size_t at = 3;
        for (int k = 0; k < 8 && at + 3 <= size; k++, at += 3) {
            put_word(&shaped, data[at]);
            put_word(&shaped, data[at + 1] % 8);
            put_word(&shaped, (uint32_t)((int32_t)data[at + 2] - 128));
            size_t n = data[at] + data[at + 1] % 8;
            for (size_t i = 0; i < n && at + 3 + i < size; i++)
                shaped.push_back(data[at + 3 + i]);
            at += n < size - at - 3 ? n : size - at - 3;
        }
        shaped.insert(shaped.end(), data + (at < size ? at : size), data + size);
        data = shaped.data();
        size = shaped.size();
    }
    size_t old_size = ((size_t)data[1] | (size_t)data[2] << 8) % 9001;
    Bytes stream;
    put_word(&stream, DIFF_ADD_MARK);
    put_word(&stream, DIFF_ADD_OFFSET);
    stream.insert(stream.end(), data + 3, data + size);

    apply_against_reference(stream, old_size, compressed);
    return 0;
}
