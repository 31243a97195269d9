#ifndef WYX_TESTS_REFERENCE_DIFF_H
#define WYX_TESTS_REFERENCE_DIFF_H

#include "tests/support/chain_writer.h"

/* A second, deliberately plain applier of difference streams of both kinds
   (payload/diff_patch.h; the add stream's mark is written here as its
   number, not taken from the drawing), the oracle of
   the tests and the fuzzer: the whole old file and the whole stream (the
   chunk's content as the reader delivers it) in memory, every bound tested
   in 64-bit arithmetic before a byte is taken.

   Returns true and sets *out to the new file when the stream is complete up
   to its end command and every copy or add lies inside old. Returns false
   when the stream ends early, a copy or add leaves old or a word is out of
   its bounds; *out then holds what the commands before the failing one
   appended. */
bool reference_apply(const Bytes &old, const Bytes &stream, Bytes *out);

#endif
