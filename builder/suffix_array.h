/* suffix_array.h -- suffix array of a byte string (SA-IS, induced sorting).

   Portable C++17, no dependencies beyond the standard library. Deterministic:
   the result is the unique sorted order of the suffixes, so it is the same on
   every platform. */
#ifndef WYX_SUFFIX_ARRAY_H
#define WYX_SUFFIX_ARRAY_H

#include <cstdint>

/* Sorts the suffixes of text[0 .. size) and writes their start positions into
   sa[0 .. size), smallest suffix first (a suffix that is a prefix of another
   sorts first). sa must hold size entries and must not overlap text.
   size must be below 2^31.
   Memory: besides sa, at most about 8 x size bytes of work space while it runs
   (typically 4 to 6 x size).
   Returns nonzero on success, 0 if size is too large (sa is then untouched).
   Work memory comes from std::vector: running out of it ends the process, as
   any allocation failure does in this -fno-exceptions build. size 0 succeeds
   and writes nothing. */
int suffix_array_build(const unsigned char *text, uint32_t size, int32_t *sa);

#endif
