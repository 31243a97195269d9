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
   the same rules as diff_apply_fuzz: agreement on success, the reference's
   new file exactly, and on failure only whole blocks of the failing part
   after what the commands before it appended. */

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "payload/chunk_reader.h"
#include "payload/diff_patch.h"
#include "tests/support/chain_writer.h"
#include "tests/support/reference_diff.h"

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

    static const Bytes pattern = pattern_bytes(9000, 1);
    Bytes old(pattern.begin(), pattern.begin() + old_size);
    unsigned char nothing = 0;

    Bytes container = bytes_of("MZ image");
    if (compressed)
        add_compressed(&container, stream);
    else
        add_stored(&container, stream);

    FILE *old_file = fmemopen(old_size ? old.data() : &nothing, old_size, "rb");
    FILE *exe = fmemopen(container.data(), container.size(), "rb");
    char *out_data = nullptr;
    size_t out_size = 0;
    FILE *out = open_memstream(&out_data, &out_size);
    if (!old_file || !exe || !out)
        abort();

    ChunkReader *reader = chunk_open(exe, 0, "exe");
    if (!reader)
        abort();
    int result = apply_diff(old_file, out, reader, "old", "temp", "exe");
    chunk_close(reader);
    fflush(out);

    Bytes expected;
    bool complete = reference_apply(old, stream, &expected);
    /* Check: the applier and the reference agree on success. */
    if ((result != 0) != complete)
        abort();
    if (complete) {
        /* Check: the new file is the reference's, byte for byte. */
        if (out_size != expected.size() || (out_size && memcmp(out_data, expected.data(), out_size) != 0))
            abort();
    } else {
        /* Check: only whole blocks of the failing command follow what the
           commands before it appended. */
        if (out_size < expected.size() || (out_size - expected.size()) % CHUNK_BLOCK != 0 ||
            (expected.size() && memcmp(out_data, expected.data(), expected.size()) != 0))
            abort();
    }
    fclose(out);
    free(out_data);
    fclose(exe);
    fclose(old_file);
    return 0;
}
