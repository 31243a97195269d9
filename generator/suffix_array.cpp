/* suffix_array.cpp -- SA-IS suffix sorting (Nong, Zhang and Chan's induced
   sorting) in place: the reduced problem's string and its suffix array live
   inside the output array, so the work space is one bit per symbol plus the
   bucket counters.

   The text is sorted with a virtual sentinel after its last byte (smaller
   than every byte); at the top level symbols are byte + 1 and the sentinel
   is 0, in the recursion they are the names of the LMS substrings. */
#include "generator/suffix_array.h"

#include <cstddef>
#include <vector>

namespace {

/* Read-only views of the string being sorted: the top level (n - 1 bytes
   and the sentinel) and a recursion level (n names, the last one 0). */
struct ByteText {
    const unsigned char *bytes;
};
struct NameText {
    const int32_t *names;
};

inline int32_t chr(const ByteText &t, int32_t i, int32_t n)
{
    return i == n - 1 ? 0 : (int32_t)t.bytes[i] + 1;
}

inline int32_t chr(const NameText &t, int32_t i, int32_t)
{
    return t.names[i];
}

/* Type bits: 1 = S-type. */
inline bool tget(const std::vector<unsigned char> &bits, int32_t i)
{
    return (bits[i >> 3] >> (i & 7)) & 1;
}

inline void tset(std::vector<unsigned char> *bits, int32_t i, bool v)
{
    if (v)
        (*bits)[i >> 3] |= (unsigned char)(1u << (i & 7));
    else
        (*bits)[i >> 3] &= (unsigned char)~(1u << (i & 7));
}

inline bool is_lms(const std::vector<unsigned char> &bits, int32_t i)
{
    return i > 0 && tget(bits, i) && !tget(bits, i - 1);
}

/* Bucket starts (end false) or ends (end true) for alphabet [0, k). */
template <typename Text>
void get_buckets(const Text &t, int32_t n, int32_t k, std::vector<int32_t> *bkt,
                 bool end)
{
    std::vector<int32_t> &b = *bkt;
    for (int32_t i = 0; i < k; i++)
        b[i] = 0;
    for (int32_t i = 0; i < n; i++)
        b[chr(t, i, n)]++;
    int32_t sum = 0;
    for (int32_t i = 0; i < k; i++) {
        sum += b[i];
        b[i] = end ? sum : sum - b[i];
    }
}

template <typename Text>
void induce_l(const Text &t, const std::vector<unsigned char> &bits,
              int32_t *sa, int32_t n, int32_t k, std::vector<int32_t> *bkt)
{
    get_buckets(t, n, k, bkt, false);
    std::vector<int32_t> &b = *bkt;
    for (int32_t i = 0; i < n; i++) {
        int32_t j = sa[i] - 1;
        if (j >= 0 && !tget(bits, j))
            sa[b[chr(t, j, n)]++] = j;
    }
}

template <typename Text>
void induce_s(const Text &t, const std::vector<unsigned char> &bits,
              int32_t *sa, int32_t n, int32_t k, std::vector<int32_t> *bkt)
{
    get_buckets(t, n, k, bkt, true);
    std::vector<int32_t> &b = *bkt;
    for (int32_t i = n - 1; i >= 0; i--) {
        int32_t j = sa[i] - 1;
        if (j >= 0 && tget(bits, j))
            sa[--b[chr(t, j, n)]] = j;
    }
}

/* Sorts the n suffixes of t (its last symbol the unique smallest, 0; symbols
   in [0, k)) into sa[0 .. n). */
template <typename Text>
void sais(const Text &t, int32_t *sa, int32_t n, int32_t k)
{
    std::vector<unsigned char> bits((size_t)n / 8 + 1, 0);
    tset(&bits, n - 1, true);
    if (n >= 2)
        tset(&bits, n - 2, false);
    for (int32_t i = n - 3; i >= 0; i--) {
        int32_t a = chr(t, i, n), c = chr(t, i + 1, n);
        tset(&bits, i, a < c || (a == c && tget(bits, i + 1)));
    }

    /* Stage 1: sort the LMS substrings. */
    std::vector<int32_t> bkt(k);
    get_buckets(t, n, k, &bkt, true);
    for (int32_t i = 0; i < n; i++)
        sa[i] = -1;
    for (int32_t i = 1; i < n; i++)
        if (is_lms(bits, i))
            sa[--bkt[chr(t, i, n)]] = i;
    induce_l(t, bits, sa, n, k, &bkt);
    induce_s(t, bits, sa, n, k, &bkt);

    /* Compact the sorted LMS substrings into sa[0 .. n1) (2 x n1 <= n). */
    int32_t n1 = 0;
    for (int32_t i = 0; i < n; i++)
        if (is_lms(bits, sa[i]))
            sa[n1++] = sa[i];

    /* Name them: equal substrings get equal names. Name of the substring at
       pos goes to sa[n1 + pos / 2] (LMS positions are never adjacent). */
    for (int32_t i = n1; i < n; i++)
        sa[i] = -1;
    int32_t name = 0, prev = -1;
    for (int32_t i = 0; i < n1; i++) {
        int32_t pos = sa[i];
        bool diff = false;
        for (int32_t d = 0; d < n; d++) {
            /* Check: the sentinel ends every comparison (it is unique). */
            if (prev == -1 || pos + d >= n || prev + d >= n ||
                chr(t, pos + d, n) != chr(t, prev + d, n) ||
                tget(bits, pos + d) != tget(bits, prev + d)) {
                diff = true;
                break;
            }
            if (d > 0 && (is_lms(bits, pos + d) || is_lms(bits, prev + d)))
                break;
        }
        if (diff) {
            name++;
            prev = pos;
        }
        sa[n1 + pos / 2] = name - 1;
    }
    for (int32_t i = n - 1, j = n - 1; i >= n1; i--)
        if (sa[i] >= 0)
            sa[j--] = sa[i];

    /* Stage 2: sort the reduced string, recursing while names repeat. */
    int32_t *sa1 = sa;
    int32_t *s1 = sa + n - n1;
    if (name < n1) {
        NameText t1 = {s1};
        sais(t1, sa1, n1, name);
    } else {
        for (int32_t i = 0; i < n1; i++)
            sa1[s1[i]] = i;
    }

    /* Stage 3: induce the full order from the sorted LMS suffixes. */
    get_buckets(t, n, k, &bkt, true);
    for (int32_t i = 1, j = 0; i < n; i++)
        if (is_lms(bits, i))
            s1[j++] = i;
    for (int32_t i = 0; i < n1; i++)
        sa1[i] = s1[sa1[i]];
    for (int32_t i = n1; i < n; i++)
        sa[i] = -1;
    for (int32_t i = n1 - 1; i >= 0; i--) {
        int32_t j = sa[i];
        sa[i] = -1;
        sa[--bkt[chr(t, j, n)]] = j;
    }
    induce_l(t, bits, sa, n, k, &bkt);
    induce_s(t, bits, sa, n, k, &bkt);
}

} // namespace

int suffix_array_build(const unsigned char *text, uint32_t size, int32_t *sa)
{
    /* Check: positions, and the sentinel's, must fit in int32_t. */
    if (size >= 0x7fffffffu)
        return 0;
    if (size == 0) {
        sa[0] = 0;
        return 1;
    }
    ByteText t = {text};
    sais(t, sa, (int32_t)size + 1, 257);
    return 1;
}
