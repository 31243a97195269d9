/* suffix_array.cpp -- SA-IS suffix sorting (Nong, Zhang and Chan's induced
   sorting), recursive on the reduced string of LMS substrings. */
#include "suffix_array.h"

#include <algorithm>
#include <new>
#include <vector>

namespace {

/* Sorts the suffixes of s[0 .. n) (symbols in [0, upper]) into sa[0 .. n).
   Always returns 1 (the result type keeps the recursion's contract uniform). */
template <typename T>
int sais_sort(const T *s, int32_t n, int32_t upper, int32_t *sa)
{
    if (n == 0)
        return 1;
    if (n == 1) {
        sa[0] = 0;
        return 1;
    }
    if (n == 2) {
        sa[0] = s[0] < s[1] ? 0 : 1;
        sa[1] = 1 - sa[0];
        return 1;
    }
    if (n < 16) {
        /* Small strings: plain comparison sort. */
        for (int32_t i = 0; i < n; i++)
            sa[i] = i;
        std::sort(sa, sa + n, [&](int32_t a, int32_t b) {
            while (a < n && b < n) {
                if (s[a] != s[b])
                    return s[a] < s[b];
                a++;
                b++;
            }
            return a == n;
        });
        return 1;
    }

    /* ls[i]: suffix i is S-type (smaller than suffix i + 1). */
    std::vector<bool> ls(n, false);
    for (int32_t i = n - 2; i >= 0; i--)
        ls[i] = (s[i] == s[i + 1]) ? ls[i + 1] : (s[i] < s[i + 1]);

    /* sum_l[c]: first slot of bucket c; sum_s[c]: first S slot of bucket c. */
    std::vector<int32_t> sum_l(upper + 2, 0), sum_s(upper + 2, 0);
    for (int32_t i = 0; i < n; i++) {
        if (!ls[i])
            sum_s[s[i]]++;
        else
            sum_l[s[i] + 1]++;
    }
    for (int32_t i = 0; i <= upper; i++) {
        sum_s[i] += sum_l[i];
        if (i < upper)
            sum_l[i + 1] += sum_s[i];
    }
    std::vector<int32_t> buf(upper + 2);

    auto induce = [&](const int32_t *lms, int32_t m) {
        std::fill(sa, sa + n, -1);
        std::copy(sum_s.begin(), sum_s.end(), buf.begin());
        for (int32_t k = 0; k < m; k++) {
            int32_t d = lms[k];
            if (d == n)
                continue;
            sa[buf[s[d]]++] = d;
        }
        std::copy(sum_l.begin(), sum_l.end(), buf.begin());
        sa[buf[s[n - 1]]++] = n - 1;
        for (int32_t i = 0; i < n; i++) {
            int32_t v = sa[i];
            if (v >= 1 && !ls[v - 1])
                sa[buf[s[v - 1]]++] = v - 1;
        }
        std::copy(sum_l.begin(), sum_l.end(), buf.begin());
        for (int32_t i = n - 1; i >= 0; i--) {
            int32_t v = sa[i];
            if (v >= 1 && ls[v - 1])
                sa[--buf[s[v - 1] + 1]] = v - 1;
        }
    };

    /* LMS positions in text order; their index among LMS positions goes in
       lms_map (kept in a vector that is freed before recursing). */
    int32_t m = 0;
    for (int32_t i = 1; i < n; i++)
        if (!ls[i - 1] && ls[i])
            m++;
    std::vector<int32_t> lms;
    lms.reserve(m);
    for (int32_t i = 1; i < n; i++)
        if (!ls[i - 1] && ls[i])
            lms.push_back(i);

    induce(lms.data(), m);
    if (m == 0)
        return 1;

    std::vector<int32_t> rec_s(m);
    int32_t rec_upper = 0;
    {
        std::vector<int32_t> lms_map(n + 1, -1);
        for (int32_t k = 0; k < m; k++)
            lms_map[lms[k]] = k;
        std::vector<int32_t> sorted_lms;
        sorted_lms.reserve(m);
        for (int32_t i = 0; i < n; i++)
            if (lms_map[sa[i]] != -1)
                sorted_lms.push_back(sa[i]);
        rec_s[lms_map[sorted_lms[0]]] = 0;
        for (int32_t k = 1; k < m; k++) {
            int32_t l = sorted_lms[k - 1], r = sorted_lms[k];
            int32_t end_l = (lms_map[l] + 1 < m) ? lms[lms_map[l] + 1] : n;
            int32_t end_r = (lms_map[r] + 1 < m) ? lms[lms_map[r] + 1] : n;
            bool same = true;
            if (end_l - l != end_r - r) {
                same = false;
            } else {
                while (l < end_l) {
                    if (s[l] != s[r])
                        break;
                    l++;
                    r++;
                }
                /* Check: l may reach n (the last LMS substring). */
                if (l == n || s[l] != s[r])
                    same = false;
            }
            if (!same)
                rec_upper++;
            rec_s[lms_map[sorted_lms[k]]] = rec_upper;
        }
    }

    /* The reduced problem's suffix array goes in its own vector (m <= n / 2). */
    std::vector<int32_t> rec_sa(m);
    if (!sais_sort<int32_t>(rec_s.data(), m, rec_upper, rec_sa.data()))
        return 0;
    std::vector<int32_t>().swap(rec_s);
    for (int32_t k = 0; k < m; k++)
        rec_sa[k] = lms[rec_sa[k]];
    induce(rec_sa.data(), m);
    return 1;
}

} // namespace

int suffix_array_build(const unsigned char *text, uint32_t size, int32_t *sa)
{
    /* Check: positions must fit in int32_t. */
    if (size >= 0x80000000u)
        return 0;
    return sais_sort<unsigned char>(text, (int32_t)size, 255, sa);
}
