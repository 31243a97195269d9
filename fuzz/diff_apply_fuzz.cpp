/* Applies arbitrary difference streams to an old file.

   Input: one byte of flags (bit 0: the stream sits in a compressed chunk,
   else in a stored one), two bytes (little-endian) choosing the old file's
   size modulo 9001, then the stream. The old file is a fixed pattern of that
   size. Old file, container and output all live in memory.

   The oracle is a second applier of plain in-memory arithmetic
   (tests/support/reference_diff.cpp), with its rules written once in
   fuzz/apply_against_reference.h. */

#include "fuzz/apply_against_reference.h"
#include "payload/diff_patch.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    if (size < 3)
        return 0;
    bool compressed = data[0] & 1;
    size_t old_size = ((size_t)data[1] | (size_t)data[2] << 8) % 9001;
    Bytes stream(data + 3, data + size);
    if (stream.empty())
        compressed = true; /* a stored chunk cannot be empty */

    apply_against_reference(stream, old_size, compressed);
    return 0;
}
