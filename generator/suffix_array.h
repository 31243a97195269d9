/* suffix_array.h -- suffix array of a byte string (SA-IS, induced sorting).

   Portable C++17, no dependencies beyond the standard library. Deterministic:
   the result is the unique sorted order of the suffixes, so it is the same on
   every platform. */
#ifndef WYX_SUFFIX_ARRAY_H
#define WYX_SUFFIX_ARRAY_H

#include <cstdint>

/* Sorts the suffixes of text[0 .. size) together with the empty suffix and
   writes their start positions into sa[0 .. size], smallest first: sa[0] is
   size (the empty suffix), and a suffix that is a prefix of another sorts
   before it. sa must hold size + 1 entries and must not overlap text.
   Memory: besides sa, size / 8 bytes of type bits per recursion level and
   a bucket counter per symbol: 257 at the top, one per distinct LMS
   substring below (at most 2 x size bytes, typically far less); the reduced
   problems themselves are sorted inside sa.
   Returns nonzero on success, 0 if size >= 2^31 - 1 (sa is then untouched).
   The small work vectors come from std::vector: running out of memory ends
   the process, as any allocation failure does in this -fno-exceptions build. */
int suffix_array_build(const unsigned char *text, uint32_t size, int32_t *sa);

#endif
