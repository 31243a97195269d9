#ifndef WYX_FUZZ_APPLY_AGAINST_REFERENCE_H
#define WYX_FUZZ_APPLY_AGAINST_REFERENCE_H

/* The oracle both difference-stream fuzzers share: stream, in a stored or
   compressed chunk, applied by apply_diff to the first old_size bytes of a
   fixed pattern, all in memory, against the plain applier of
   tests/support/reference_diff.cpp. Aborts unless they agree on whether
   the stream is complete and valid; when it is, unless the output is
   exactly the reference's new file; when not, unless the output is what
   the commands before the failing one appended, followed only by whole
   blocks of the failing one. */

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "payload/chunk_reader.h"
#include "payload/diff_patch.h"
#include "tests/support/chain_writer.h"
#include "tests/support/reference_diff.h"

inline void apply_against_reference(const Bytes &stream, size_t old_size, bool compressed)
{
    static const Bytes pattern = pattern_bytes(9000, 1);
    Bytes old(pattern.begin(), pattern.begin() + old_size);
    unsigned char nothing = 0;

    /* 64 bytes before the chunk: no stream's bytes can be read as the
       image's header offset (at 0x3C), whatever they are, so chunk_open
       never fails on a stream the fuzzer made. */
    Bytes container = bytes_of("MZ image");
    container.resize(64, 0);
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
}

#endif
