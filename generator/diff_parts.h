/* diff_parts.h -- how the parts of the difference generator meet (for
   generator/diff_*.cpp only; the generator's interface is diff_generate.h).

   diff_generate (diff_generate.cpp) runs them in this order:
   0. diff_probe.cpp: from 1 MiB of new file on, samples of it are looked
      for in the old file first; when none occurs the result is the single
      literal at once. Then, from 1 MiB of old file on, diff_walk.cpp
      follows the new file through the old one at the deltas it has
      matched (small shifts of them, keys looked for near them): when the
      files are nearly equal it gets through leaving few positions, which
      the gap search takes (step 2), and no index is built (step 1 and the
      scan of step 2 are left out).
   1. An index of the old file gives, at a new position, a long match: below
      1 MiB of old file the longest anywhere, from its suffix array
      (suffix_array.cpp, searched by diff_suffix_match.cpp); from there on
      the longest among a bounded number of every 6th position sharing its
      first 6 bytes, from a hash index (diff_hash_index.cpp, linear time).
   2. diff_candidates.cpp: a scan like bsdiff's collects candidate matches
      (searching after each mismatch, extending each match backwards) as
      (start in new, delta = new position - old position), over 8 MiB
      pieces of the new file in threads; where the sparse index finds only
      a short match, the deltas of the last matches are tried too. When
      few positions were left unmatched or matched short,
      diff_gap_match.cpp looks for their longest matches in one scan of
      the old file.
   3. diff_parse.cpp: how far each candidate matches is measured once;
      then a shortest-path parse over the new file picks the commands. States at a byte boundary are "in a literal run" and "in a
      copy with delta d" for every candidate delta still matching;
      continuing a run costs only its bytes (literals) or nothing (copies),
      starting a run costs a command. A copy whose offset lies near the
      previous copy's offset is cheaper: its high offset bytes repeat and
      zlib finds them. Deltas used recently are retried after a mismatch,
      which is what a changed pointer inside a long match needs (copy, a
      few literal bytes, copy again at the same delta). Its costs come from
      one of the settings of diff_cost_model.cpp.
   4. Several cost settings are parsed (in threads) and the stream that is
      smallest after deflate wins (diff_measure.cpp: libdeflate, the
      builder's compressor, at a fast level, in 8 MiB pieces spread over
      threads), as does the single-literal stream when nothing beats it.
   5. diff_stream_write.cpp writes the winner's commands as a stream; for
      the add stream, diff_add_stream.cpp writes them as adds and literals,
      and diff_measure.cpp tells which kind is smaller (add_stream_deflate_size).
   diff_check.cpp checks a stream in memory against the two files.
   All costs are integers (1/16 bit), so every platform parses alike; no
   result depends on the number of threads or their timing. */
#ifndef WYX_DIFF_PARTS_H
#define WYX_DIFF_PARTS_H

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "generator/diff_generate.h"

const int32_t LIT = DIFF_LITERAL; /* delta value marking a literal run */

/* One candidate match: new from start on equals old from start - delta on
   (for as long as the parse finds). */
struct DiffCandidate {
    uint32_t start;
    int32_t delta;
};

/* Candidates in blocks of CANDIDATE_BLOCK, filled in order and never
   moved: no block is copied as the list grows. */
const size_t CANDIDATE_BLOCK = 1u << 15;
struct DiffCandidateList {
    std::vector<std::vector<DiffCandidate> > blocks;
    size_t count;
};

inline DiffCandidate &candidate_at(DiffCandidateList &list, size_t i)
{
    return list.blocks[i / CANDIDATE_BLOCK][i % CANDIDATE_BLOCK];
}

inline const DiffCandidate &candidate_at(const DiffCandidateList &list, size_t i)
{
    return list.blocks[i / CANDIDATE_BLOCK][i % CANDIDATE_BLOCK];
}

/* Cost settings of one parse, in 1/16 bit. */
struct DiffCostModel {
    int32_t lit_byte[256]; /* each literal byte */
    int32_t lit_head;      /* a literal command word */
    int32_t copy_far;      /* copy whose offset is far from the previous one */
    int32_t copy_near;     /* copy within 64 KiB of the previous offset */
    int32_t copy_close;    /* copy within 256 bytes of the previous offset */
    int32_t copy_rep;      /* off a copy as long as one of the last two */
    int32_t lit_rep;       /* off a literal as long as the last one */
};

/* Writes "diff: WHAT N%" to f (when not NULL) and flushes it
   (diff_generate.cpp). */
void progress_line(FILE *f, const char *what, uint64_t done, uint64_t total);

/* Length of the common prefix of a[0 .. an) and b[0 .. bn). */
inline uint32_t common_prefix(const unsigned char *a, uint32_t an,
                              const unsigned char *b, uint32_t bn)
{
    uint32_t n = an < bn ? an : bn;
    uint32_t i = 0;
    while (i + 8 <= n) {
        uint64_t x, y;
        memcpy(&x, a + i, 8);
        memcpy(&y, b + i, 8);
        if (x != y)
            break;
        i += 8;
    }
    while (i < n && a[i] == b[i])
        i++;
    return i;
}

/* ---- The early test (diff_probe.cpp) ---- */

/* New files from this size on are probed first. */
const uint32_t PROBE_FROM = 1u << 20;

/* Returns nonzero when some sampled window of new (new_size >= 32) occurs
   in old, 0 when none does: the files then share no run of 1055 bytes or
   more. */
int old_shares_content(const unsigned char *old, uint32_t old_size,
                       const unsigned char *nw, uint32_t new_size);

/* ---- The suffix-array matcher (diff_suffix_match.cpp) ---- */

/* Old files from this size on get a prefix index beside their suffix
   array. */
const uint32_t PREFIX_INDEX_FROM = 1u << 18;

/* Fills *first with the start in sa of each two-byte prefix code's
   suffixes (sa[0 .. old_size) the non-empty suffixes in order). */
void prefix_index(const unsigned char *old, uint32_t old_size,
                  const int32_t *sa, std::vector<uint32_t> *first);

/* Longest prefix of key[0 .. key_len) occurring in old (sa its non-empty
   suffixes in order, first its prefix index or empty, old_size > 0): its
   old position in *pos, its length returned. */
uint32_t longest_match(const unsigned char *old, uint32_t old_size,
                       const int32_t *sa, const std::vector<uint32_t> &first,
                       const unsigned char *key, uint32_t key_len,
                       uint32_t *pos);

/* ---- The hash index (diff_hash_index.cpp) ---- */

/* Old files from this size on are matched through the hash index, smaller
   ones through their suffix array. */
const uint32_t HASH_INDEX_FROM = 1u << 20;
/* Bytes hashed at each indexed position. */
const uint32_t HASH_BYTES = 6;

/* Hash index of the old file: every HASH_STRIDE-th position p (p =
   k * HASH_STRIDE, p + HASH_BYTES <= old_size), chained by the hash of
   old[p .. p + HASH_BYTES): head[h] is 1 + the lowest k in slot h (0:
   none), next[k] 1 + the next higher k in h's chain (0: none). 3 bytes per
   indexed position while they are fewer than 2^24 (old files below 96
   MiB), 4 from there on, and a head table of one slot per 8 of them
   (rounded up to a multiple of 1024): 0.58 bytes per old byte together
   (0.75 from 96 MiB on). A match of
   HASH_STRIDE + HASH_BYTES - 1 bytes or more always holds an indexed
   position; shorter ones are found again through the deltas of earlier
   matches (diff_candidates.cpp) and by the gap search. Every 6th position
   (not every 8th) brings the executables' streams within 1 % of what the
   longest match at every position gives (the short matches of code). */
const uint32_t HASH_STRIDE = 6;
struct DiffHashIndex {
    std::vector<uint32_t> head;
    std::vector<uint32_t> next;       /* next[k], 4 bytes each (wide) */
    std::vector<unsigned char> next3; /* or 3 bytes each, little-endian,
                                         one byte more at the end */
    bool wide;
    uint32_t slots; /* head.size(), a multiple of 1024 */
    uint32_t stride; /* HASH_STRIDE */
};

/* next[k] of ix (one 4-byte read of the 3 bytes and the next, on the
   little-endian hosts of both builds). */
inline uint32_t index_next(const DiffHashIndex &ix, uint32_t k)
{
    if (ix.wide)
        return ix.next[k];
    uint32_t v;
    memcpy(&v, &ix.next3[(size_t)k * 3], 4);
    return v & 0xffffffu;
}

/* Where next[k] of ix lies, for fetching it early. */
inline const void *index_next_at(const DiffHashIndex &ix, uint32_t k)
{
    return ix.wide ? (const void *)&ix.next[k] : (const void *)&ix.next3[(size_t)k * 3];
}

/* 32-bit hash of p[0 .. HASH_BYTES). */
inline uint32_t hash_at(const unsigned char *p)
{
    uint64_t v = (uint64_t)p[0] | ((uint64_t)p[1] << 8) |
                 ((uint64_t)p[2] << 16) | ((uint64_t)p[3] << 24) |
                 ((uint64_t)p[4] << 32) | ((uint64_t)p[5] << 40);
    return (uint32_t)((v * 0x9E3779B97F4A7C15ull) >> 32);
}

/* hash_at(p) from one 8-byte read, on the little-endian hosts of both
   builds (x86): p[0 .. 8) must be readable. */
inline uint32_t hash_at_wide(const unsigned char *p)
{
    uint64_t v;
    memcpy(&v, p, 8);
    v &= 0xffffffffffffull;
    return (uint32_t)((v * 0x9E3779B97F4A7C15ull) >> 32);
}

/* Head slot of hash x among slots: slots * x / 2^32, so that the hashes in
   order fill the slots in order. */
inline uint32_t slot_of(uint32_t x, uint32_t slots)
{
    return (uint32_t)(((uint64_t)x * slots) >> 32);
}

/* Fills *ix for old[0 .. old_size) (old_size >= HASH_BYTES), with up to
   workers threads (a power of two); the index does not depend on them. */
void hash_index_build(const unsigned char *old, uint32_t old_size,
                      DiffHashIndex *ix, int workers);

/* Longest match of key[0 .. key_len) in old among the first depth indexed
   positions sharing its slot: its old position in *pos, its length
   returned (0 when none shares the key's first HASH_BYTES bytes). */
uint32_t hash_longest_match(const unsigned char *old, uint32_t old_size,
                            const DiffHashIndex &ix, const unsigned char *key,
                            uint32_t key_len, uint32_t depth, uint32_t *pos);

/* ---- The candidate search (diff_candidates.cpp) ---- */

const uint32_t MIN_CANDIDATE = 6;     /* shortest match kept */
const uint32_t BACK_LIMIT = 1u << 16; /* bytes a match is extended backwards */

/* Where matches come from: the old file's suffix array (sa its non-empty
   suffixes in order, first its prefix index or empty) or its hash index. */
struct DiffMatchSource {
    const int32_t *sa;
    std::vector<uint32_t> first;
    const DiffHashIndex *hash;
};

/* Collects the candidate matches of new against old into (*found)[k] for
   each 8 MiB piece k of the new file, by up to workers threads. */
void find_all_candidates(const unsigned char *old, uint32_t old_size,
                         const DiffMatchSource &src, const unsigned char *nw,
                         uint32_t new_size,
                         std::vector<DiffCandidateList> *found,
                         std::vector<std::vector<uint32_t> > *gaps,
                         int workers, FILE *progress);

/* Appends c to *out, keeping it ordered by start (ties in the order
   appended). */
void add_candidate(DiffCandidateList *out, DiffCandidate c);

/* *out = the lists of *found joined in order, ordered by start; *found is
   emptied on the way. */
void join_candidates(std::vector<DiffCandidateList> *found, DiffCandidateList *out);

/* ---- The walk of nearly equal files (diff_walk.cpp) ---- */

/* Follows new through old (old_size > 0) at the deltas already matched
   (0 first), small shifts of them and keys looked for near them, into
   *cands (ordered by start) and the positions left unmatched or matched
   short into *gaps (ascending), as find_candidates would give them to the
   gap search. Returns 1 when those positions stay within the gap search's
   limit and one per 2 KiB walked (and 4096 more); 0 as soon as they do
   not, with *cands and *gaps emptied: the index is needed then. */
int walk_candidates(const unsigned char *old, uint32_t old_size, const unsigned char *nw,
                    uint32_t new_size, DiffCandidateList *cands, std::vector<uint32_t> *gaps);

/* ---- The gap search (diff_gap_match.cpp) ---- */

/* Most positions the gap search takes for old_size and new_size bytes. */
size_t gap_match_limit(uint32_t old_size, uint32_t new_size);

/* Looks for the matches the sparse hash index missed: the longest match in
   old (the lowest positions first, up to 1024 of them for each) for every
   position of *gaps (the lists of find_all_candidates: new positions left
   unmatched or matched short, in order, or a list holding only UINT32_MAX
   when a piece had more than its share), scanning the old file once in
   parts (by up to workers threads), and adds them to *cands as
   find_candidates would. *gaps is emptied. */
void gap_match(const unsigned char *old, uint32_t old_size, const unsigned char *nw,
               uint32_t new_size, std::vector<std::vector<uint32_t> > *gaps,
               DiffCandidateList *cands, int workers);

/* ---- The cost settings (diff_cost_model.cpp) ---- */

/* Settings parsed in the first round (level 9 all, 5..8 the first two,
   below 5 the first), and in the second round for small streams. */
const int COST_SETTINGS = 4;
const int EXTRA_SETTINGS = 12;

/* Fills *cm with setting v (0 .. COST_SETTINGS + EXTRA_SETTINGS); literal
   byte costs come from hist, the byte histogram of the new file (new_size
   bytes, every count started at 1). */
void cost_model(const uint64_t hist[256], uint32_t new_size, int v,
                DiffCostModel *cm);

/* ---- The parse (diff_parse.cpp) ---- */

/* A candidate's extent: how far new matches old at its delta from its
   start (EXTENT_LENGTH bits), and EXTENT_EXACT when it matches no further
   (else it is unknown past there). */
const uint32_t EXTENT_EXACT = 1u << 31;
const uint32_t EXTENT_LENGTH = EXTENT_EXACT - 1;

/* (*ext)[i] = the extent of candidate i of cands, measured by up to
   workers threads (the same whatever their number): each job of 4096
   candidates compares at most twice the new bytes their starts span and
   1 MiB more, so that data where many deltas match at once (periodic
   data) does not compare for long. */
void candidate_extents(const unsigned char *old, uint32_t old_size, const unsigned char *nw,
                       uint32_t new_size, const DiffCandidateList &cands,
                       std::vector<uint32_t> *ext, int workers);

/* Parses new into *cmds with cost model cm over the candidates cands
   (ordered by start) and their extents ext (candidate_extents): what the
   extents tell is not compared again. */
void parse(const unsigned char *old, uint32_t old_size,
           const unsigned char *nw, uint32_t new_size,
           const DiffCandidateList &cands, const uint32_t *ext, const DiffCostModel *cm,
           DiffCommands *cmds, FILE *progress);

/* *out = cmds with every copy shorter than k bytes made a literal. */
void merge_short_copies(const DiffCommands &cmds, uint32_t k,
                        DiffCommands *out);

/* ---- The stream writer (diff_stream_write.cpp) ---- */

/* Writes the stream of cmds (the commands of nw) into *out, whole. */
/* Size after deflate (libdeflate, parts of 256 KiB each on its own, as
   measure_streams measures) of the add stream of cmds, written in parts and
   never held whole, or its raw size when that is smaller; SIZE_MAX when
   libdeflate's state cannot be had. */
size_t add_stream_deflate_size(const unsigned char *old_data, uint32_t old_size, const unsigned char *nw,
                               uint32_t new_size, const DiffCommands &cmds);

/* write_add_stream into *out (replacing it), held whole. */
void emit_add_stream(const unsigned char *old_data, uint32_t old_size, const unsigned char *nw,
                     uint32_t new_size, const DiffCommands &cmds, std::vector<unsigned char> *out);

void emit_stream(const unsigned char *nw, const DiffCommands &cmds,
                 std::vector<unsigned char> *out);

/* ---- The measure (diff_measure.cpp) ---- */

/* (*sizes)[v] = size after deflate (libdeflate, in parts of 256 KiB) of
   the stream of *list[v], measured in 8 MiB pieces by up to workers
   threads; SIZE_MAX when libdeflate's state cannot be had, when *stop
   (stop not nullptr) gets set on the way, or when the stream cannot come
   to *bound or less (bound not nullptr): then the work may end early. */
void measure_streams(const unsigned char *nw,
                     const std::vector<const DiffCommands *> &list,
                     std::vector<size_t> *sizes, int workers,
                     const std::atomic<bool> *stop, const std::atomic<size_t> *bound);

/* Size after deflate of the stream of cmds, as measure_streams measures
   it, in the calling thread. */
size_t deflate_size(const unsigned char *nw, const DiffCommands &cmds);

#endif
