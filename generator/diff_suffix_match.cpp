/* diff_suffix_match.cpp -- the longest match of a key anywhere in the old
   file, by binary search of its suffix array (suffix_array.cpp), narrowed
   first by a table of the suffixes' two-byte prefixes on larger files. */
#include "generator/diff_parts.h"

/* Two-byte prefix code of the suffix at p, ordered like the suffixes: a
   one-byte suffix c sorts before every c x. */
static inline uint32_t prefix_code(const unsigned char *old, uint32_t old_size,
                                   uint32_t p)
{
    return old[p] * 257u + (p + 1 < old_size ? old[p + 1] + 1u : 0u);
}

const uint32_t CODES = 256 * 257;

/* Fills first[0 .. CODES] with, for each two-byte prefix code, the index of
   its first suffix in sa (sa[0 .. old_size) holds the non-empty suffixes);
   first[c + 1] - first[c] suffixes start with code c. */
void prefix_index(const unsigned char *old, uint32_t old_size,
                  const int32_t *sa, std::vector<uint32_t> *first)
{
    first->assign(CODES + 1, 0);
    for (uint32_t i = 0; i < old_size; i++)
        (*first)[prefix_code(old, old_size, (uint32_t)sa[i]) + 1]++;
    for (uint32_t c = 0; c < CODES; c++)
        (*first)[c + 1] += (*first)[c];
}

/* Longest prefix of key[0 .. key_len) occurring in old (sa its non-empty
   suffixes in order, first its prefix index or empty, old_size > 0). Writes its old
   position to *pos and returns its length, 0 or 1 when no suffix shares the
   key's first two bytes (*pos is then unspecified); among equally long
   matches the one sorting first wins. */
uint32_t longest_match(const unsigned char *old, uint32_t old_size,
                       const int32_t *sa, const std::vector<uint32_t> &first,
                       const unsigned char *key, uint32_t key_len,
                       uint32_t *pos)
{
    uint32_t lo = 0, hi = old_size - 1;
    if (key_len >= 2 && !first.empty()) {
        uint32_t c = key[0] * 257u + key[1] + 1u;
        if (first[c] == first[c + 1]) {
            *pos = 0;
            return first[key[0] * 257u + 1] > first[key[0] * 257u] ? 1 : 0;
        }
        lo = first[c];
        hi = first[c + 1] - 1;
    }
    uint32_t llo = common_prefix(old + sa[lo], old_size - sa[lo], key, key_len);
    uint32_t lhi = common_prefix(old + sa[hi], old_size - sa[hi], key, key_len);
    while (hi - lo > 1) {
        uint32_t mid = lo + (hi - lo) / 2;
        uint32_t k = llo < lhi ? llo : lhi;
        uint32_t p = (uint32_t)sa[mid];
        uint32_t l = k + common_prefix(old + p + k, old_size - p - k, key + k,
                                       key_len - k);
        bool less;
        if (l == key_len)
            less = false;
        else if (p + l == old_size)
            less = true;
        else
            less = old[p + l] < key[l];
        if (less) {
            lo = mid;
            llo = l;
        } else {
            hi = mid;
            lhi = l;
        }
    }
    if (llo >= lhi) {
        *pos = (uint32_t)sa[lo];
        return llo;
    }
    *pos = (uint32_t)sa[hi];
    return lhi;
}
