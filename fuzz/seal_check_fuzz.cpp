/* Checks an arbitrary file as the patcher's start-up check does, against
   the shipped release's manifest.

   Input: the whole patcher file. Its payload record is where the record's
   magic first occurs (a patcher's image holds it once); an input without
   one is no sealed patcher. The check must never touch memory it does not
   own, and what it calls intact must be what a seal describes: a chain
   that ends where the record says and holds one chunk more than the seal
   counts. */

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "payload/seal_check.h"
#include "update/manifest_seal.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    const unsigned char *record = static_cast<const unsigned char *>(
        memmem(data, size, SEAL_RECORD_MAGIC, 16));
    /* Check: the record lies whole inside the input. */
    if (!record || (size_t)(data + size - record) < SEAL_RECORD_SIZE)
        return 0;
    FILE *stream = fmemopen(const_cast<unsigned char *>(data), size, "rb");
    if (!stream)
        return 0;
    static const ManifestView view = manifest_view(&SHIPPED_MANIFEST, FILE_NAMES, FILE_NAME_COUNT);
    static const SealExpect expect = seal_expect(&view);
    SealFindings found;
    SealCheck result = seal_check(stream, record, &expect, &found);
    if (result == SEAL_CHECK_INTACT) {
        /* Check: the walk reached the record's chain start with the seal's
           chunks and the seal itself. */
        if (!found.seal || found.walk.count != found.seal->chunk_count + 1 ||
            found.walk.stopped != found.record.chain_start ||
            (uint64_t)found.record.chain_start + found.record.chain_length > size ||
            found.seal->diff_count != SHIPPED_MANIFEST.diff_count ||
            found.seal->extract_count != SHIPPED_MANIFEST.extract_count)
            abort();
    }
    seal_findings_free(&found);
    fclose(stream);
    return 0;
}
