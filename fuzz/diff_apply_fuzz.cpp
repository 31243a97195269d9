/* Applies arbitrary difference streams to an old file.

   Input: one byte of flags (bit 0: the stream sits in a compressed chunk,
   else in a stored one), two bytes (little-endian) choosing the old file's
   size modulo 9001, then the stream. The old file is a fixed pattern of that
   size. Old file, container and output all live in memory.

   The oracle is a second applier of plain in-memory arithmetic
   (tests/support/reference_diff.cpp). apply_diff must agree with it on
   whether the stream is complete and valid; when it is, the output must be
   exactly the reference's new file; when not, the output must be what the
   commands before the failing one appended, followed only by whole blocks of
   the failing one. */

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
    size_t old_size = ((size_t)data[1] | (size_t)data[2] << 8) % 9001;
    Bytes stream(data + 3, data + size);
    if (stream.empty())
        compressed = true; /* a stored chunk cannot be empty */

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
