/* diff_generate.cpp -- choosing difference-stream commands by their cost
   after zlib.

   Outline:
   0. From 1 MiB of new file on, samples of it are looked for in the old file
      first; when none occurs the result is the single literal at once.
   1. A search gives, at a new position, a long match in the old file: below
      1 MiB of old file the longest anywhere, from its suffix array; from
      there on the longest among a bounded number of positions sharing its
      first 6 bytes, from a hash index (linear time). A scan like bsdiff's
      collects candidate matches (searching after each mismatch, extending
      each match backwards) as (start in new, delta = new position - old
      position).
   2. A shortest-path parse over the new file picks the commands. States at a
      byte boundary are "in a literal run" and "in a copy with delta d" for
      every candidate delta still matching; continuing a run costs only its
      bytes (literals) or nothing (copies), starting a run costs a command.
      A copy whose offset lies near the previous copy's offset is cheaper: its
      high offset bytes repeat and zlib finds them. Deltas used recently are
      retried after a mismatch, which is what a changed pointer inside a long
      match needs (copy, a few literal bytes, copy again at the same delta).
   3. Several cost settings are parsed (in threads) and the stream that is
      smallest after zlib wins (measured in 8 MiB pieces spread over
      threads), as does the single-literal stream when nothing beats it.
   All costs are integers (1/16 bit), so every platform parses alike. */
#include "diff_generate.h"
#include "suffix_array.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <atomic>
#include <thread>

namespace {

const int32_t LIT = INT32_MIN; /* delta value marking a literal run */
const int64_t INF_COST = INT64_MAX / 4;

/* One candidate match: new from start on equals old from start - delta on
   (for as long as the parse finds). */
struct Candidate {
    uint32_t start;
    int32_t delta;
};

/* One chosen command: len bytes, literal (delta == LIT) or copied at delta. */
struct Command {
    uint32_t len;
    int32_t delta;
};

/* Cost settings of one parse, in 1/16 bit. */
struct CostModel {
    int32_t lit_byte[256]; /* each literal byte */
    int32_t lit_head;      /* a literal command word */
    int32_t copy_far;      /* copy whose offset is far from the previous one */
    int32_t copy_near;     /* copy within 64 KiB of the previous offset */
    int32_t copy_close;    /* copy within 256 bytes of the previous offset */
    int32_t copy_rep;      /* off a copy as long as one of the last two */
    int32_t lit_rep;       /* off a literal as long as the last one */
};

/* A parse state at a byte boundary. */
struct State {
    int64_t cost;
    uint32_t start;    /* where the current run began */
    int32_t delta;     /* LIT or the copy's delta */
    uint32_t last_off; /* offset word of the last copy on this path */
    uint32_t len1;     /* lengths of the last two copies on this path, */
    uint32_t len2;     /* before the current run */
    uint32_t litlen;   /* length of the last literal run before it */
};

/* A run starting after best inherits best's path record. */
inline void inherit(State *s, const State &best)
{
    s->len1 = best.len1;
    s->len2 = best.len2;
    s->litlen = best.litlen;
}

/* Back pointer of the best state at a boundary. */
struct Back {
    uint32_t start;
    int32_t delta;
};

const int MAX_STATES = 24;      /* copy states kept at one boundary */
const int RECENT = 4;             /* deltas retried after a mismatch */
const uint32_t MIN_CANDIDATE = 6; /* shortest suffix-array match kept */
const uint32_t MIN_RESUME = 3;    /* bytes a retried delta must match */
const uint32_t BACK_LIMIT = 1u << 16;
const uint32_t MULTI_SKIP = 64;  /* bytes several copy states skip at once */
const uint32_t BLOCK = 1u << 15;  /* parse window between commits */
const uint64_t THREADS_FROM = 1u << 20; /* old + new bytes */
/* zlib level for comparing streams: ranks them like level 9 (the same
   winners on every benchmark pair) in a third of the time. */
const int MEASURE_LEVEL = 6;
/* Above deflate's largest ratio (1032), with room to spare. */
const uint32_t SINGLE_RATIO = 1100;

void progress_line(FILE *f, const char *what, uint64_t done, uint64_t total)
{
    if (!f)
        return;
    unsigned pct = total ? (unsigned)(done * 100 / total) : 100;
    fprintf(f, "diff: %s %u%%\n", what, pct);
    fflush(f);
}

/* Length of the common prefix of a[0 .. an) and b[0 .. bn). */
uint32_t common_prefix(const unsigned char *a, uint32_t an,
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

/* Two-byte prefix code of the suffix at p, ordered like the suffixes: a
   one-byte suffix c sorts before every c x. */
inline uint32_t prefix_code(const unsigned char *old, uint32_t old_size,
                            uint32_t p)
{
    return old[p] * 257u + (p + 1 < old_size ? old[p + 1] + 1u : 0u);
}

const uint32_t CODES = 256 * 257;
const uint32_t PREFIX_INDEX_FROM = 1u << 18; /* old bytes */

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

/* Hash index of the old file: every position p with p + HASH_BYTES <=
   old_size, chained by the hash of old[p .. p + HASH_BYTES): head[h] is
   1 + the lowest p in slot h (0: none), next[p] 1 + the next higher p
   in h's chain (0: none). 4 bytes per old byte and a head table of one
   slot per HEAD_SHARE positions (rounded up to a multiple of
   HEAD_SLOT_UNIT): 4.5 bytes per old byte together. */
struct HashIndex {
    std::vector<uint32_t> head;
    std::vector<uint32_t> next;
    uint32_t slots; /* head.size(), a multiple of HEAD_SLOT_UNIT */
};

const uint32_t HASH_BYTES = 6;
/* Positions per head slot: the slots are sized to the file, so that the
   chains of other hashes a query walks stay as short in every file. */
const uint32_t HEAD_SHARE = 8;
/* Head slots come in multiples of this: the index builders' shares of the
   head table (at most 2^10 of them) are then whole runs of slots. */
const uint32_t HEAD_SLOT_UNIT = 1024;
const uint32_t HEAD_SLOTS_MAX = 1u << 28;
/* Chain entries tried per query: at most, and at least. */
const uint32_t HASH_DEPTH = 1024;
const uint32_t HASH_DEPTH_MIN = 16;
/* Below this many old bytes every match found restores the full depth;
   from it on only matches of DEEP_MATCH bytes or more do, so that data
   full of short repeats (text) keeps its queries short. */
const uint32_t DEEP_BELOW = 32u << 20;
const uint32_t DEEP_MATCH = 32;
/* Old files from this size on are matched through the hash index, smaller
   ones through their suffix array. */
const uint32_t HASH_INDEX_FROM = 1u << 20;
/* Candidates compared up to this length; the chosen one is then extended
   as far as it matches. */
const uint32_t NICE_LENGTH = 512;
const uint32_t QUERY_AHEAD = 8; /* see find_candidates */
const uint32_t INDEX_THREADS_FROM = 1u << 22; /* old positions */
/* New bytes searched from one start (see find_all_candidates). */
const size_t MATCH_SEGMENT = 8u << 20;

/* 32-bit hash of p[0 .. HASH_BYTES). */
inline uint32_t hash_at(const unsigned char *p)
{
    uint64_t v = (uint64_t)p[0] | ((uint64_t)p[1] << 8) |
                 ((uint64_t)p[2] << 16) | ((uint64_t)p[3] << 24) |
                 ((uint64_t)p[4] << 32) | ((uint64_t)p[5] << 40);
    return (uint32_t)((v * 0x9E3779B97F4A7C15ull) >> 32);
}

/* Head slot of hash x among slots: slots * x / 2^32, so that the hashes in
   order fill the slots in order. */
inline uint32_t slot_of(uint32_t x, uint32_t slots)
{
    return (uint32_t)(((uint64_t)x * slots) >> 32);
}

/* Which of 2^part_bits parts hash x falls in: its top part_bits bits. As
   the slots are a multiple of 2^part_bits, each part is a run of slots of
   its own. */
inline uint32_t part_of(uint32_t x, uint32_t part_bits)
{
    return part_bits ? x >> (32 - part_bits) : 0;
}

/* Links the positions whose hash falls in part (of 2^part_bits parts) into
   their chains of *ix (head already sized, next sized): from the end
   down, so that each chain runs from its lowest position up. Each head
   slot is fetched PREFETCH_AHEAD positions early. */
void hash_index_part(const unsigned char *old, uint32_t count, HashIndex *ix,
                     uint32_t part, uint32_t part_bits)
{
    const uint32_t PREFETCH_AHEAD = 64;
    uint32_t ahead[PREFETCH_AHEAD];
    for (uint32_t k = count; k-- > 0;) {
        uint32_t x;
        if (count - 1 - k < PREFETCH_AHEAD)
            x = hash_at(old + k);
        else
            x = ahead[k % PREFETCH_AHEAD];
        /* Check: the position fetched for must exist. */
        if (k >= PREFETCH_AHEAD) {
            uint32_t a = hash_at(old + k - PREFETCH_AHEAD);
            ahead[(k - PREFETCH_AHEAD) % PREFETCH_AHEAD] = a;
            if (part_of(a, part_bits) == part)
                __builtin_prefetch(&ix->head[slot_of(a, ix->slots)], 1);
        }
        if (part_of(x, part_bits) != part)
            continue;
        uint32_t h = slot_of(x, ix->slots);
        ix->next[k] = ix->head[h];
        ix->head[h] = k + 1;
    }
}

/* Fills *ix for old[0 .. old_size) (old_size >= HASH_BYTES), head table at
   most 2^28 entries. The chains run from the lowest position up, so that
   in a run of equal bytes the first candidate is the one that matches
   longest. From INDEX_THREADS_FROM positions on, up to workers threads
   (a power of two, at most 2^10) build it, each the chains of its share of
   the head table: the same index as one thread builds. */
void hash_index_build(const unsigned char *old, uint32_t old_size,
                      HashIndex *ix, int workers)
{
    uint32_t count = old_size - HASH_BYTES + 1;
    uint32_t units = (count / HEAD_SHARE + HEAD_SLOT_UNIT - 1) / HEAD_SLOT_UNIT;
    ix->slots = units ? units * HEAD_SLOT_UNIT : HEAD_SLOT_UNIT;
    if (ix->slots > HEAD_SLOTS_MAX)
        ix->slots = HEAD_SLOTS_MAX;
    ix->head.assign(ix->slots, 0);
    ix->next.resize(count);
    uint32_t part_bits = 0;
    while (count >= INDEX_THREADS_FROM && (2 << part_bits) <= workers &&
           part_bits < 10)
        part_bits++;
    std::vector<std::thread> threads;
    for (uint32_t t = 1; t < (1u << part_bits); t++)
        threads.emplace_back(hash_index_part, old, count, ix, t, part_bits);
    hash_index_part(old, count, ix, 0, part_bits);
    for (std::thread &t : threads)
        t.join();
}

/* Longest match of key[0 .. key_len) in old found through the index (the
   lowest indexed positions first, depth of them, each compared up to
   NICE_LENGTH bytes, the chosen one then extended as far as it matches).
   Writes its old position to *pos and returns its length; 0 when no
   indexed position shares the key's first HASH_BYTES bytes. */
uint32_t hash_longest_match(const unsigned char *old, uint32_t old_size,
                            const HashIndex &ix, const unsigned char *key,
                            uint32_t key_len, uint32_t depth, uint32_t *pos)
{
    /* Check: the key must hold a whole hash window. */
    if (key_len < HASH_BYTES)
        return 0;
    uint32_t cap = key_len < NICE_LENGTH ? key_len : NICE_LENGTH;
    uint32_t best = 0;
    uint32_t best_pos = 0;
    uint32_t e = ix.head[slot_of(hash_at(key), ix.slots)];
    for (uint32_t tries = 0; e != 0 && tries < depth; tries++) {
        uint32_t p = e - 1;
        e = ix.next[p];
        uint32_t avail = old_size - p;
        uint32_t lim = avail < cap ? avail : cap;
        /* Check: only a candidate that can be longer is compared. */
        if (lim <= best || old[p + best] != key[best])
            continue;
        uint32_t l = common_prefix(old + p, lim, key, lim);
        if (l > best) {
            best = l;
            best_pos = p;
            if (best >= cap)
                break;
        }
    }
    /* Check: only a match that reached the cap can go on inside the key. */
    if (best >= cap && best < key_len)
        best += common_prefix(old + best_pos + best, old_size - best_pos - best,
                              key + best, key_len - best);
    *pos = best_pos;
    return best;
}

/* The early test for an unrelated old file: windows of PROBE_WINDOW bytes
   of the new file, one every PROBE_STEP bytes, looked for at every old
   position with a rolling hash. Any run of PROBE_STEP + PROBE_WINDOW - 1
   bytes or more that both files share contains a sampled window. */
const uint32_t PROBE_WINDOW = 32;
const uint32_t PROBE_STEP = 1024;
/* New files from this size on are probed first. */
const uint32_t PROBE_FROM = 1u << 20;
const uint64_t ROLL_BASE = 0x100000001B3ull;

/* One sampled window: its rolling hash and where it starts in new (the
   first sample with that hash). */
struct ProbeSlot {
    uint64_t hash;
    uint32_t at;
    uint32_t used;
};

/* Rolling hash of p[0 .. PROBE_WINDOW): sum of p[i] * ROLL_BASE^(W-1-i). */
inline uint64_t roll_hash(const unsigned char *p)
{
    uint64_t h = 0;
    for (uint32_t i = 0; i < PROBE_WINDOW; i++)
        h = h * ROLL_BASE + p[i];
    return h;
}

/* Slot of hash h in a table of 2^bits slots. */
inline size_t probe_slot(uint64_t h, uint32_t bits)
{
    return (size_t)((h * 0x9E3779B97F4A7C15ull) >> (64 - bits));
}

/* Filter bit of hash h among 2^bits. */
inline size_t filter_bit(uint64_t h, uint32_t bits)
{
    return (size_t)((h * 0xC2B2AE3D27D4EB4Full) >> (64 - bits));
}

/* Returns nonzero when some sampled window of new (new_size >=
   PROBE_WINDOW) occurs in old, 0 when none does: then the old file offers
   no run long enough to be sure of (see PROBE_STEP). Stops at the first
   window found. Memory: 16 bytes for each of 4 slots per sample, and a
   filter of 64 bits per sample that most old positions stop at (it stays
   in the processor's cache where the slots would not). */
int old_shares_content(const unsigned char *old, uint32_t old_size,
                       const unsigned char *nw, uint32_t new_size)
{
    /* Check: old must hold a whole window. */
    if (old_size < PROBE_WINDOW)
        return 0;
    uint32_t samples = (new_size - PROBE_WINDOW) / PROBE_STEP + 1;
    uint32_t bits = 4;
    while ((1ull << bits) < (uint64_t)samples * 4)
        bits++;
    std::vector<ProbeSlot> table((size_t)1 << bits);
    size_t mask = table.size() - 1;
    /* 2^(bits + 4) filter bits, at least 64. */
    std::vector<uint64_t> filter(((size_t)1 << (bits + 4)) / 64);
    for (uint32_t k = 0; k < samples; k++) {
        uint32_t at = k * PROBE_STEP;
        uint64_t h = roll_hash(nw + at);
        size_t i = probe_slot(h, bits);
        while (table[i].used && table[i].hash != h)
            i = (i + 1) & mask;
        /* Check: one slot per hash (runs of equal bytes give many equal
           windows). */
        if (table[i].used)
            continue;
        table[i].hash = h;
        table[i].at = at;
        table[i].used = 1;
        size_t f = filter_bit(h, bits + 4);
        filter[f >> 6] |= 1ull << (f & 63);
    }
    /* ROLL_BASE^PROBE_WINDOW, to take the leaving byte out. */
    uint64_t top = 1;
    for (uint32_t i = 0; i < PROBE_WINDOW; i++)
        top *= ROLL_BASE;
    uint64_t h = roll_hash(old);
    for (uint32_t p = 0;; p++) {
        size_t f = filter_bit(h, bits + 4);
        if ((filter[f >> 6] >> (f & 63)) & 1) {
            for (size_t i = probe_slot(h, bits); table[i].used; i = (i + 1) & mask)
                if (table[i].hash == h &&
                    memcmp(old + p, nw + table[i].at, PROBE_WINDOW) == 0)
                    return 1;
        }
        /* Check: the next window must end inside old. */
        if (p + PROBE_WINDOW >= old_size)
            return 0;
        h = h * ROLL_BASE + old[p + PROBE_WINDOW] - top * old[p];
    }
}

/* Where matches come from: the old file's suffix array (sa its non-empty
   suffixes in order, first its prefix index or empty) or its hash index. */
struct MatchSource {
    const int32_t *sa;
    std::vector<uint32_t> first;
    const HashIndex *hash;
};

/* Appends c to *out, keeping it ordered by start (ties in the order
   appended). */
void add_candidate(std::vector<Candidate> *out, Candidate c)
{
    /* Check: a backward extension can reach before earlier candidates. */
    if (!out->empty() && out->back().start > c.start) {
        size_t k = out->size();
        out->push_back(c);
        while (k > 0 && (*out)[k - 1].start > c.start) {
            (*out)[k] = (*out)[k - 1];
            k--;
        }
        (*out)[k] = c;
    } else {
        out->push_back(c);
    }
}

/* Collects the candidate matches of new against old (old_size > 0) found
   by searches at new positions from .. to - 1 into *out (emptied first),
   ordered by start; the matches may reach past to, and extend backwards
   before from. */
void find_candidates(const unsigned char *old, uint32_t old_size,
                     const MatchSource &src, const unsigned char *nw,
                     uint32_t new_size, uint32_t from, uint32_t to,
                     std::vector<Candidate> *out)
{
    out->clear();
    uint32_t j = from;
    int32_t last_delta = LIT;
    uint32_t last_end = 0;
    /* Chain entries tried by the next hash query: HASH_DEPTH after a match
       (see DEEP_BELOW), halved after each query that finds none, down to
       HASH_DEPTH_MIN. */
    uint32_t depth = HASH_DEPTH;
    while (j < to) {
        uint32_t pos;
        /* Queries usually move one byte at a time through a region the old
           file does not share: the head entry QUERY_AHEAD bytes on, and the
           first chain entry of the query half as far on, are fetched now. */
        /* Check: the fetched query's window must lie inside new. */
        if (src.hash && j + QUERY_AHEAD + HASH_BYTES <= new_size) {
            const HashIndex &ix = *src.hash;
            __builtin_prefetch(&ix.head[slot_of(hash_at(nw + j + QUERY_AHEAD), ix.slots)]);
            uint32_t e = ix.head[slot_of(hash_at(nw + j + QUERY_AHEAD / 2), ix.slots)];
            if (e != 0) {
                __builtin_prefetch(&ix.next[e - 1]);
                __builtin_prefetch(old + e - 1);
            }
        }
        uint32_t len = src.hash
            ? hash_longest_match(old, old_size, *src.hash, nw + j,
                                 new_size - j, depth, &pos)
            : longest_match(old, old_size, src.sa, src.first, nw + j,
                            new_size - j, &pos);
        if (len < MIN_CANDIDATE) {
            depth = depth / 2 > HASH_DEPTH_MIN ? depth / 2 : HASH_DEPTH_MIN;
            j++;
            continue;
        }
        depth = (old_size < DEEP_BELOW || len >= DEEP_MATCH)
            ? HASH_DEPTH
            : (depth / 2 > HASH_DEPTH_MIN ? depth / 2 : HASH_DEPTH_MIN);
        uint32_t b = 0;
        while (b < BACK_LIMIT && b < j && b < pos &&
               old[pos - b - 1] == nw[j - b - 1])
            b++;
        int32_t delta = (int32_t)((int64_t)j - (int64_t)pos);
        uint32_t start = j - b;
        /* A match continuing the previous one at the same delta adds
           nothing: the parse follows a delta for as long as it matches. */
        if (!(delta == last_delta && start <= last_end)) {
            Candidate c = {start, delta};
            add_candidate(out, c);
        }
        last_delta = delta;
        last_end = j + len;
        j += len;
    }
}

/* Collects the candidate matches of new against old into (*found)[k] for
   each MATCH_SEGMENT piece k of the new file, each searched from its own
   start, by up to workers threads (the result does not depend on their
   number); join_candidates makes one list of them. */
void find_all_candidates(const unsigned char *old, uint32_t old_size,
                         const MatchSource &src, const unsigned char *nw,
                         uint32_t new_size,
                         std::vector<std::vector<Candidate> > *found,
                         int workers, FILE *progress)
{
    found->clear();
    if (old_size == 0 || new_size == 0)
        return;
    progress_line(progress, "matching", 0, new_size);
    size_t pieces = ((size_t)new_size + MATCH_SEGMENT - 1) / MATCH_SEGMENT;
    found->resize(pieces);
    std::atomic<size_t> next(0);
    auto worker = [&]() {
        for (size_t k; (k = next.fetch_add(1)) < pieces;) {
            uint32_t from = (uint32_t)(k * MATCH_SEGMENT);
            uint32_t to = new_size - from > MATCH_SEGMENT
                ? from + (uint32_t)MATCH_SEGMENT : new_size;
            find_candidates(old, old_size, src, nw, new_size, from, to,
                            &(*found)[k]);
        }
    };
    if ((size_t)workers > pieces)
        workers = (int)pieces;
    std::vector<std::thread> threads;
    for (int w = 1; w < workers; w++)
        threads.emplace_back(worker);
    worker();
    for (std::thread &t : threads)
        t.join();
}

/* *out = the lists of *found joined in order, ordered by start; *found is
   emptied on the way. */
void join_candidates(std::vector<std::vector<Candidate> > *found,
                     std::vector<Candidate> *out)
{
    out->clear();
    if (found->empty())
        return;
    out->swap((*found)[0]);
    for (size_t k = 1; k < found->size(); k++) {
        for (const Candidate &c : (*found)[k])
            add_candidate(out, c);
        std::vector<Candidate>().swap((*found)[k]);
    }
    found->clear();
}

/* Cost of a copy with offset off after a path whose last copy had offset
   last_off. */
inline int32_t copy_cost(const CostModel *cm, uint32_t off, uint32_t last_off)
{
    uint32_t d = off > last_off ? off - last_off : last_off - off;
    if (d < 256)
        return cm->copy_close;
    if (d < 65536)
        return cm->copy_near;
    return cm->copy_far;
}

void push_command(std::vector<Command> *cmds, Command cmd);

/* *out = cmds with every copy shorter than k bytes made a literal. */
void merge_short_copies(const std::vector<Command> &cmds, uint32_t k,
                        std::vector<Command> *out)
{
    out->clear();
    for (Command c : cmds) {
        if (c.delta != LIT && c.len < k)
            c.delta = LIT;
        push_command(out, c);
    }
}

/* Appends cmd to *cmds, merging it into the last command when both are
   literal, or both copy at the same delta (they are then contiguous). */
void push_command(std::vector<Command> *cmds, Command cmd)
{
    if (cmd.len == 0)
        return;
    if (!cmds->empty() && cmds->back().delta == cmd.delta) {
        cmds->back().len += cmd.len;
        return;
    }
    cmds->push_back(cmd);
}

/* Parses new into *cmds with cost model cm (see the outline at the top). */
void parse(const unsigned char *old, uint32_t old_size,
           const unsigned char *nw, uint32_t new_size,
           const std::vector<Candidate> &cands, const CostModel *cm,
           std::vector<Command> *cmds, FILE *progress)
{
    cmds->clear();
    std::vector<Back> back((new_size < BLOCK ? new_size : BLOCK) + 1);
    std::vector<Command> rev;
    State states[MAX_STATES + RECENT + 1];
    int nstates = 0;
    State lit = {INF_COST, 0, LIT, 0, 0, 0, 0};
    State best = {0, 0, LIT, 0, 0, 0, 0};

    /* The best way to end a run at boundary jb: each live state closed, a
       repeated length made cheaper (zlib finds the repeated words). */
    auto close_best = [&](uint32_t jb) {
        State b = lit;
        if (lit.cost < INF_COST) {
            uint32_t l = jb - lit.start;
            if (l == lit.litlen)
                b.cost -= cm->lit_rep;
            b.litlen = l;
        }
        for (int s = 0; s < nstates; s++) {
            uint32_t l = jb - states[s].start;
            int64_t c = states[s].cost;
            if (l == states[s].len1 || l == states[s].len2)
                c -= cm->copy_rep;
            if (c < b.cost) {
                b = states[s];
                b.cost = c;
                b.len2 = states[s].len1;
                b.len1 = l;
            }
        }
        return b;
    };
    int32_t recent[RECENT];
    int nrecent = 0;
    size_t ci = 0;
    uint32_t next_report = 1u << 24;

    for (uint32_t blk = 0; blk < new_size; blk += BLOCK) {
        uint32_t blk_end = new_size - blk > BLOCK ? blk + BLOCK : new_size;
        /* The best state carries over as the only one, restarted at the
           block start so that the back pointers stop there. */
        best.start = blk;
        if (best.delta == LIT) {
            lit = best;
            nstates = 0;
        } else {
            lit.cost = INF_COST;
            states[0] = best;
            nstates = 1;
        }
        back[0].start = blk;
        back[0].delta = best.delta;

        for (uint32_t j = blk; j < blk_end; j++) {
            if (j >= next_report) {
                progress_line(progress, "choosing", j, new_size);
                next_report = j + (1u << 24);
            }
            /* Runs may start here: a literal, any live copy again, the
               candidates starting here, recent deltas matching here. */
            if (best.cost + cm->lit_head < lit.cost) {
                lit.cost = best.cost + cm->lit_head;
                lit.start = j;
                lit.last_off = best.last_off;
                inherit(&lit, best);
            }
            for (int s = 0; s < nstates; s++) {
                uint32_t off = (uint32_t)((int64_t)j - states[s].delta);
                int64_t c = best.cost + copy_cost(cm, off, best.last_off);
                if (c < states[s].cost) {
                    states[s].cost = c;
                    states[s].start = j;
                    states[s].last_off = off;
                    inherit(&states[s], best);
                }
            }
            while (ci < cands.size() && cands[ci].start <= j) {
                const Candidate &cd = cands[ci++];
                /* Check: a candidate behind the parse (reordered by its
                   backward extension into an earlier block) is skipped. */
                if (cd.start < j)
                    continue;
                int s = 0;
                while (s < nstates && states[s].delta != cd.delta)
                    s++;
                uint32_t off = (uint32_t)((int64_t)j - cd.delta);
                int64_t c = best.cost + copy_cost(cm, off, best.last_off);
                if (s == nstates) {
                    if (nstates == MAX_STATES) {
                        /* Full: replace the costliest state. */
                        int w = 0;
                        for (int k = 1; k < nstates; k++)
                            if (states[k].cost > states[w].cost)
                                w = k;
                        if (states[w].cost <= c)
                            continue;
                        s = w;
                    } else {
                        nstates++;
                    }
                    states[s].cost = c;
                    states[s].start = j;
                    states[s].delta = cd.delta;
                    states[s].last_off = off;
                    inherit(&states[s], best);
                } else if (c < states[s].cost) {
                    states[s].cost = c;
                    states[s].start = j;
                    states[s].last_off = off;
                    inherit(&states[s], best);
                }
                /* Remember the delta for retrying after mismatches. */
                int r = 0;
                while (r < nrecent && recent[r] != cd.delta)
                    r++;
                if (r == nrecent && nrecent < RECENT)
                    nrecent++;
                if (r == nrecent)
                    r = nrecent - 1;
                for (; r > 0; r--)
                    recent[r] = recent[r - 1];
                recent[0] = cd.delta;
            }
            for (int r = 0; r < nrecent; r++) {
                int32_t d = recent[r];
                int64_t p = (int64_t)j - d;
                /* Check: the retried delta's old range must be inside old. */
                if (p < 0 || p + MIN_RESUME > old_size ||
                    j + MIN_RESUME > new_size)
                    continue;
                int s = 0;
                while (s < nstates && states[s].delta != d)
                    s++;
                if (s < nstates || nstates >= MAX_STATES + RECENT)
                    continue;
                if (memcmp(old + p, nw + j, MIN_RESUME) != 0)
                    continue;
                uint32_t off = (uint32_t)p;
                states[nstates].cost =
                    best.cost + copy_cost(cm, off, best.last_off);
                states[nstates].start = j;
                states[nstates].delta = d;
                states[nstates].last_off = off;
                inherit(&states[nstates], best);
                nstates++;
            }

            /* Consume byte j. */
            unsigned char ch = nw[j];
            lit.cost += cm->lit_byte[ch];
            int live = 0;
            for (int s = 0; s < nstates; s++) {
                int64_t p = (int64_t)j - states[s].delta;
                /* Check: the copy's old byte must exist. */
                if (p >= 0 && p < (int64_t)old_size && old[p] == ch)
                    states[live++] = states[s];
            }
            nstates = live;

            best = close_best(j + 1);
            back[j + 1 - blk].start = best.start;
            back[j + 1 - blk].delta = best.delta;

            /* While the best state is a copy, the states only change where
               one of them mismatches or a candidate starts: skip to there,
               keeping the literal state's cost exact. A lone state skips
               any distance; several skip only runs of MULTI_SKIP bytes or
               more (periodic data keeps many deltas matching at once), and
               the restarts of costlier states inside such a run are given
               up. */
            if (nstates >= 1 && best.delta != LIT) {
                uint32_t next = j + 1;
                uint32_t lim = blk_end;
                if (ci < cands.size() && cands[ci].start < lim)
                    lim = cands[ci].start;
                uint32_t m = lim > next ? lim - next : 0;
                for (int s = 0; s < nstates && m > 0; s++) {
                    int64_t p = (int64_t)next - states[s].delta;
                    /* Check: the continuation must start inside old. */
                    if (p < 0 || p >= (int64_t)old_size) {
                        m = 0;
                        break;
                    }
                    m = common_prefix(old + p, old_size - (uint32_t)p,
                                      nw + next, m);
                }
                if (nstates > 1 && m < MULTI_SKIP)
                    m = 0;
                if (m > 0) {
                    /* A literal run dearer than this bound is restarted
                       from the best state after the skip whatever its
                       exact cost (the best state closes at most copy_rep
                       dearer there), so its bytes stop being counted. */
                    int64_t bound = best.cost + cm->lit_head + cm->copy_rep;
                    for (uint32_t k = next; k < next + m && lit.cost < INF_COST; k++) {
                        lit.cost += cm->lit_byte[nw[k]];
                        if (lit.cost > bound)
                            lit.cost = INF_COST;
                    }
                    j += m;
                    best = close_best(j + 1);
                    back[j + 1 - blk].start = best.start;
                    back[j + 1 - blk].delta = best.delta;
                }
            }
        }

        /* Commit the block: follow the back pointers from its end. */
        rev.clear();
        uint32_t end = blk_end;
        while (end > blk) {
            Back bk = back[end - blk];
            Command c = {end - bk.start, bk.delta};
            rev.push_back(c);
            end = bk.start;
        }
        for (size_t k = rev.size(); k-- > 0;)
            push_command(cmds, rev[k]);
    }
}

void put_word(std::vector<unsigned char> *out, int32_t w)
{
    uint32_t u = (uint32_t)w;
    unsigned char b[4] = {(unsigned char)u, (unsigned char)(u >> 8),
                          (unsigned char)(u >> 16), (unsigned char)(u >> 24)};
    out->insert(out->end(), b, b + 4);
}

/* Size of the stream the commands make. */
size_t stream_size(const std::vector<Command> &cmds)
{
    size_t n = 4;
    for (const Command &c : cmds)
        n += c.delta == LIT ? 4 + (size_t)c.len : 8;
    return n;
}

/* Writes the commands (covering new[0 .. new_size)) as a stream. */
void emit(const unsigned char *nw, const std::vector<Command> &cmds,
          std::vector<unsigned char> *out)
{
    out->clear();
    out->reserve(stream_size(cmds));
    uint32_t pos = 0;
    for (const Command &c : cmds) {
        if (c.delta == LIT) {
            put_word(out, (int32_t)(0u - c.len));
            out->insert(out->end(), nw + pos, nw + pos + c.len);
        } else {
            put_word(out, (int32_t)c.len);
            put_word(out, (int32_t)((int64_t)pos - c.delta));
        }
        pos += c.len;
    }
    put_word(out, 0);
}

/* Feeds buf[0 .. n) to z (flush as for deflate()), counting output bytes
   into *total. Returns deflate's last result. */
int deflate_count(z_stream *z, const unsigned char *buf, size_t n, int flush,
                  size_t *total)
{
    unsigned char out[1 << 15];
    z->next_in = (Bytef *)buf;
    z->avail_in = (uInt)n;
    int rc;
    do {
        z->next_out = out;
        z->avail_out = sizeof out;
        rc = deflate(z, flush);
        *total += sizeof out - z->avail_out;
    } while (z->avail_out == 0 || z->avail_in > 0);
    return rc;
}

/* A place in the stream the commands make: command cmd (cmds.size() for
   the end word), into bytes of its encoding already produced, pos the new
   position where that command's bytes start. */
struct StreamCursor {
    size_t cmd;
    uint32_t into;
    uint32_t pos;
};

/* Appends the next n bytes of the stream (fewer at its end) from *at to
   *out, moving *at past them. */
void stream_piece(const unsigned char *nw, const std::vector<Command> &cmds,
                  StreamCursor *at, size_t n, std::vector<unsigned char> *out)
{
    unsigned char head[8];
    while (n > 0 && at->cmd <= cmds.size()) {
        uint32_t head_len = 4, body_len = 0;
        if (at->cmd == cmds.size()) {
            memset(head, 0, 4);
        } else {
            const Command &c = cmds[at->cmd];
            uint32_t w = c.delta == LIT ? 0u - c.len : c.len;
            uint32_t o = (uint32_t)((int64_t)at->pos - c.delta);
            for (int k = 0; k < 4; k++) {
                head[k] = (unsigned char)(w >> (8 * k));
                head[4 + k] = (unsigned char)(o >> (8 * k));
            }
            if (c.delta == LIT)
                body_len = c.len;
            else
                head_len = 8;
        }
        if (at->into < head_len) {
            uint32_t k = head_len - at->into;
            /* Check: no more than the n bytes asked for. */
            if (k > n)
                k = (uint32_t)n;
            out->insert(out->end(), head + at->into, head + at->into + k);
            at->into += k;
            n -= k;
        }
        if (n > 0 && at->into < head_len + body_len) {
            uint32_t done = at->into - head_len;
            uint32_t k = body_len - done;
            /* Check: no more than the n bytes asked for. */
            if (k > n)
                k = (uint32_t)n;
            out->insert(out->end(), nw + at->pos + done, nw + at->pos + done + k);
            at->into += k;
            n -= k;
        }
        if (at->into == head_len + body_len) {
            if (at->cmd < cmds.size())
                at->pos += cmds[at->cmd].len;
            at->cmd++;
            at->into = 0;
        }
    }
}

/* Streams are measured in pieces of this many bytes, each compressed on
   its own, as the builder compresses a chunk (8 MiB segments). */
const size_t MEASURE_SEGMENT = 8u << 20;

/* One piece to measure: the stream of trial, from at, SEGMENT bytes. */
struct MeasureJob {
    int trial;
    StreamCursor at;
};

/* Adds to *jobs one job per MEASURE_SEGMENT bytes of the stream of cmds. */
void measure_jobs(const std::vector<Command> &cmds, int trial,
                  std::vector<MeasureJob> *jobs)
{
    MeasureJob job = {trial, {0, 0, 0}};
    jobs->push_back(job);
    uint64_t raw = 0, next = MEASURE_SEGMENT;
    uint32_t pos = 0;
    for (size_t i = 0; i < cmds.size(); i++) {
        uint64_t len = cmds[i].delta == LIT ? 4 + (uint64_t)cmds[i].len : 8;
        while (raw + len > next) {
            job.at.cmd = i;
            job.at.into = (uint32_t)(next - raw);
            job.at.pos = pos;
            jobs->push_back(job);
            next += MEASURE_SEGMENT;
        }
        raw += len;
        pos += cmds[i].len;
    }
    if (raw + 4 > next) {
        job.at.cmd = cmds.size();
        job.at.into = (uint32_t)(next - raw);
        job.at.pos = pos;
        jobs->push_back(job);
    }
}

/* zlib size (MEASURE_LEVEL, window bits) of one piece; SIZE_MAX when zlib
   fails or when *stop (if stop is not nullptr) is set on the way. */
size_t measure_piece(const unsigned char *nw, const std::vector<Command> &cmds,
                     StreamCursor at, int bits, const std::atomic<bool> *stop)
{
    z_stream z;
    memset(&z, 0, sizeof z);
    if (deflateInit2(&z, MEASURE_LEVEL, Z_DEFLATED, bits, bits - 6, Z_DEFAULT_STRATEGY) != Z_OK)
        return SIZE_MAX;
    std::vector<unsigned char> buf;
    const size_t FEED = 1u << 18;
    buf.reserve(FEED);
    size_t total = 0, left = MEASURE_SEGMENT;
    int rc = Z_OK;
    for (;;) {
        buf.clear();
        stream_piece(nw, cmds, &at, left < FEED ? left : FEED, &buf);
        left -= buf.size();
        bool last = left == 0 || buf.size() < FEED;
        rc = deflate_count(&z, buf.data(), buf.size(), last ? Z_FINISH : Z_NO_FLUSH,
                           &total);
        if (last)
            break;
        if (stop && stop->load()) {
            rc = Z_STREAM_ERROR;
            break;
        }
    }
    deflateEnd(&z);
    return rc == Z_STREAM_END ? total : SIZE_MAX;
}

/* (*sizes)[v] = size after zlib (MEASURE_LEVEL) of the stream of
   *list[v], measured in MEASURE_SEGMENT pieces by up to workers threads
   (the sizes do not depend on their number); SIZE_MAX when zlib fails. A
   stream no larger than a piece is measured whole, with a window no
   larger than itself (which compresses it the same). When stop is not
   nullptr and *stop gets set, the work ends early and the sizes are
   SIZE_MAX. */
void measure_streams(const unsigned char *nw,
                     const std::vector<const std::vector<Command> *> &list,
                     std::vector<size_t> *sizes, int workers,
                     const std::atomic<bool> *stop)
{
    std::vector<MeasureJob> jobs;
    for (size_t v = 0; v < list.size(); v++)
        measure_jobs(*list[v], (int)v, &jobs);
    std::vector<size_t> piece(jobs.size(), SIZE_MAX);
    std::atomic<size_t> next(0);
    auto worker = [&]() {
        for (size_t k; (k = next.fetch_add(1)) < jobs.size();) {
            const std::vector<Command> &cmds = *list[jobs[k].trial];
            size_t raw = stream_size(cmds);
            int bits = 9;
            while (bits < 15 && ((size_t)1 << bits) < raw)
                bits++;
            piece[k] = measure_piece(nw, cmds, jobs[k].at, bits, stop);
        }
    };
    if (workers > (int)jobs.size())
        workers = (int)jobs.size();
    std::vector<std::thread> threads;
    for (int w = 1; w < workers; w++)
        threads.emplace_back(worker);
    worker();
    for (std::thread &t : threads)
        t.join();
    sizes->assign(list.size(), 0);
    for (size_t k = 0; k < jobs.size(); k++) {
        size_t &sz = (*sizes)[jobs[k].trial];
        sz = (sz == SIZE_MAX || piece[k] == SIZE_MAX) ? SIZE_MAX : sz + piece[k];
    }
}

/* Size after zlib of the stream of cmds, measured in the calling thread. */
size_t zlib_size(const unsigned char *nw, const std::vector<Command> &cmds)
{
    std::vector<const std::vector<Command> *> list(1, &cmds);
    std::vector<size_t> sizes;
    measure_streams(nw, list, &sizes, 1, nullptr);
    return sizes[0];
}

/* 16 x log2(total / count), fractional part by repeated squaring. */
int32_t bits_16(uint64_t total, uint64_t count)
{
    if (count == 0)
        count = 1;
    /* Fixed point: q = total / count in 16.16. */
    uint64_t q = (total << 16) / count;
    if (q < 65536)
        return 0;
    int32_t ip = 0;
    while (q >= 131072) {
        q >>= 1;
        ip++;
    }
    int32_t frac = 0;
    for (int bit = 8; bit >= 1; bit >>= 1) {
        q = (q * q) >> 16;
        if (q >= 131072) {
            q >>= 1;
            frac += bit;
        }
    }
    return ip * 16 + frac;
}

/* Cost settings tried, in 1/16 bit: copy far / near / close, literal head,
   literal byte scale (16 = the new file's order-0 cost), discount for a
   copy as long as one of the last two, for a literal as long as the last.
   The first is the one level 1 uses. Each has won on some real pair. */
const int SETTINGS = 4;
const int32_t SETTING[SETTINGS][7] = {
    {1000, 800, 700, 224, 16, 0, 0},
    {1000, 800, 700, 224, 16, 320, 96},
    {1280, 1000, 900, 256, 16, 0, 0},
    {640, 480, 384, 224, 16, 0, 0},
};

/* The second round for small streams: setting 0 or 1 with copy costs and
   literal byte costs scaled by these factors (1/16). */
const int EXTRA = 12;
const size_t EXTRA_BELOW = 1u << 16; /* raw stream bytes */
const int32_t EXTRA_SCALE[EXTRA][3] = {
    {24, 16, 0}, {32, 16, 0}, {48, 16, 0}, {64, 16, 0},
    {24, 24, 0}, {48, 24, 0}, {32, 12, 0}, {96, 16, 0},
    {24, 16, 1}, {32, 16, 1}, {48, 16, 1}, {32, 12, 1},
};

/* For small streams the winner is also tried with its copies shorter than
   each of these lengths turned into literals. */
const uint32_t MERGE_BELOW[] = {8, 12, 16, 24, 32, 48};

/* Fills *cm with setting v (0 .. SETTINGS + EXTRA); literal byte costs come
   from hist, the byte histogram of the new file (new_size bytes, order 0),
   clamped to 1 .. 10 bits, then scaled. */
void cost_model(const uint64_t hist[256], uint32_t new_size, int v,
                CostModel *cm)
{
    int base = v < SETTINGS ? v : EXTRA_SCALE[v - SETTINGS][2];
    int32_t copy_scale = v < SETTINGS ? 16 : EXTRA_SCALE[v - SETTINGS][0];
    int32_t lit_scale = v < SETTINGS ? SETTING[v][4]
                                     : EXTRA_SCALE[v - SETTINGS][1];
    cm->copy_far = SETTING[base][0] * copy_scale / 16;
    cm->copy_near = SETTING[base][1] * copy_scale / 16;
    cm->copy_close = SETTING[base][2] * copy_scale / 16;
    cm->lit_head = SETTING[base][3];
    cm->copy_rep = SETTING[base][5];
    cm->lit_rep = SETTING[base][6];
    uint64_t total = 256 + (uint64_t)new_size;
    for (int i = 0; i < 256; i++) {
        int32_t b = bits_16(total, hist[i]);
        b = b < 16 ? 16 : (b > 160 ? 160 : b);
        cm->lit_byte[i] = b * lit_scale / 16;
    }
}

/* The single literal command holding the whole new file. */
std::vector<Command> single_literal(uint32_t new_size)
{
    std::vector<Command> cmds;
    if (new_size) {
        Command all = {new_size, LIT};
        cmds.push_back(all);
    }
    return cmds;
}

} // namespace

void diff_options_init(DiffOptions *options)
{
    options->level = 9;
    options->progress = nullptr;
    options->match_index = DIFF_MATCH_AUTO;
}

int diff_generate(const unsigned char *old_data, uint32_t old_size,
                  const unsigned char *new_data, uint32_t new_size,
                  std::vector<unsigned char> *stream,
                  const DiffOptions *options)
{
    stream->clear();
    /* Check: the format's offsets and lengths are 31-bit. */
    if ((uint64_t)old_size + new_size > DIFF_MAX_TOTAL)
        return 0;
    /* Check: a NULL buffer is only allowed for an empty file. */
    if ((!old_data && old_size) || (!new_data && new_size))
        return 0;
    DiffOptions defaults;
    diff_options_init(&defaults);
    if (!options)
        options = &defaults;
    int level = options->level < 1 ? 1 : (options->level > 9 ? 9 : options->level);
    FILE *progress = options->progress;

    if (new_size == 0 || old_size == 0) {
        emit(new_data, single_literal(new_size), stream);
        return 1;
    }

    /* Threads pay off from about a megabyte on; below, everything runs in
       the calling thread. Each worker holds a parse's memory (about 1 MiB
       plus 8 bytes per command), so their number grows with the files: one
       per 256 KiB. The result is the same either way. */
    bool threaded = (uint64_t)old_size + new_size >= THREADS_FROM;
    uint64_t quarters = ((uint64_t)old_size + new_size) >> 18;
    int max_workers = !threaded ? 1 : (quarters > 64 ? 64 : (int)quarters);
    /* Each index builder hashes the whole old file: 8 of them at most. */
    int index_workers = max_workers < 8 ? max_workers : 8;

    bool hashed = options->match_index == DIFF_MATCH_HASH ||
                  (options->match_index != DIFF_MATCH_SUFFIX_ARRAY &&
                   old_size >= HASH_INDEX_FROM);
    /* The hash index finds nothing in an old file shorter than its hash,
       or one the early test finds unrelated. */
    if (hashed && (old_size < HASH_BYTES ||
                   (new_size >= PROBE_FROM &&
                    !old_shares_content(old_data, old_size, new_data, new_size)))) {
        progress_line(progress, "nothing to copy: whole file", 1, 1);
        emit(new_data, single_literal(new_size), stream);
        return 1;
    }

    /* The single-literal stream's size is measured while the old file is
       indexed and the parses run (in threads; stopped when the parses show
       it cannot win). */
    std::vector<Command> single = single_literal(new_size);
    size_t single_size = SIZE_MAX;
    std::atomic<bool> single_stop(false);
    auto single_task = [&]() {
        std::vector<const std::vector<Command> *> list(1, &single);
        std::vector<size_t> measured;
        int workers = max_workers / 4 > 1 ? max_workers / 4 : 1;
        measure_streams(new_data, list, &measured, workers, &single_stop);
        single_size = measured[0];
    };
    std::thread single_thread;
    if (threaded)
        single_thread = std::thread(single_task);

    std::vector<std::vector<Candidate> > found;
    std::vector<Candidate> cands;
    if (!hashed) {
        progress_line(progress, "sorting old file", 0, 1);
        std::vector<int32_t> sa((size_t)old_size + 1);
        if (suffix_array_build(old_data, old_size, sa.data())) {
            MatchSource src;
            /* sa[0] is the empty suffix; the search wants the others. */
            src.sa = sa.data() + 1;
            src.hash = nullptr;
            /* The prefix index pays for its 256 KiB on larger files only. */
            if (old_size >= PREFIX_INDEX_FROM)
                prefix_index(old_data, old_size, src.sa, &src.first);
            find_all_candidates(old_data, old_size, src, new_data, new_size,
                                &found, max_workers, progress);
        }
    } else {
        progress_line(progress, "indexing old file", 0, 1);
        HashIndex ix;
        hash_index_build(old_data, old_size, &ix, index_workers);
        MatchSource src;
        src.sa = nullptr;
        src.hash = &ix;
        find_all_candidates(old_data, old_size, src, new_data, new_size,
                            &found, max_workers, progress);
    }
    /* The index is gone by now. */
    join_candidates(&found, &cands);


    /* Without candidates every parse is the single literal. */
    if (cands.empty()) {
        single_stop.store(true);
        if (threaded)
            single_thread.join();
        progress_line(progress, "nothing to copy: whole file", 1, 1);
        emit(new_data, single_literal(new_size), stream);
        return 1;
    }

    /* Order-0 histogram of the new file (every count starts at 1), for the
       literal costs of every setting. */
    uint64_t hist[256];
    for (int i = 0; i < 256; i++)
        hist[i] = 1;
    for (uint32_t k = 0; k < new_size; k++)
        hist[new_data[k]]++;

    /* One parse per setting, each in its own thread; then every stream is
       measured after zlib, its pieces spread over the threads; the smallest
       wins (ties: the earlier setting), so the result does not depend on
       the threads' timing. Small streams (where each command weighs more
       against zlib's fixed costs) get a second round with dearer copies. */
    int nsettings = level >= 9 ? SETTINGS : (level >= 5 ? 2 : 1);
    std::vector<std::vector<Command> > trials;
    std::vector<size_t> sizes;
    size_t smallest_raw = SIZE_MAX;
    for (int round = 0; round < 2; round++) {
        int first = (int)trials.size();
        int count = round == 0 ? nsettings : (level >= 9 ? EXTRA : 0);
        if (round == 1 && smallest_raw >= EXTRA_BELOW)
            count = 0;
        trials.resize(first + count);
        auto task = [&, first](int v) {
            CostModel cm;
            cost_model(hist, new_size, v, &cm);
            parse(old_data, old_size, new_data, new_size, cands, &cm,
                  &trials[v], v == first ? progress : nullptr);
            trials[v].shrink_to_fit();
        };
        /* Workers take settings in turn; each result has its own slot. */
        std::atomic<int> next(first);
        auto worker = [&]() {
            for (int v; (v = next.fetch_add(1)) < first + count;)
                task(v);
        };
        int workers = count < max_workers ? count : max_workers;
        std::vector<std::thread> threads;
        for (int w = 1; w < workers; w++)
            threads.emplace_back(worker);
        worker();
        for (std::thread &t : threads)
            t.join();
        /* A parse that found nothing is the single-literal stream, measured
           below when needed. */
        std::vector<const std::vector<Command> *> list;
        for (int v = first; v < first + count; v++)
            list.push_back(&trials[v]);
        std::vector<size_t> measured;
        measure_streams(new_data, list, &measured, max_workers, nullptr);
        for (int v = first; v < first + count; v++) {
            bool lone = trials[v].size() == 1 && trials[v][0].delta == LIT;
            sizes.push_back(lone ? SIZE_MAX : measured[v - first]);
            if (stream_size(trials[v]) < smallest_raw)
                smallest_raw = stream_size(trials[v]);
        }
    }
    nsettings = (int)trials.size();
    int win = -1;
    size_t best_size = SIZE_MAX;
    for (int v = 0; v < nsettings; v++) {
        if (progress)
            fprintf(progress, "diff: setting %d: %zu bytes after zlib\n", v,
                    sizes[v]);
        if (sizes[v] < best_size) {
            best_size = sizes[v];
            win = v;
        }
    }
    /* The single-literal stream is the fallback and the bound. deflate
       never shrinks its input more than 1032 times, so a winner below
       new_size / SINGLE_RATIO bytes beats it: its measurement, running
       since the matching, is then stopped. */
    bool need_single = win < 0 || best_size >= new_size / SINGLE_RATIO;
    if (!need_single)
        single_stop.store(true);
    if (threaded)
        single_thread.join();
    else if (need_single)
        single_task();
    if (need_single) {
        if (progress)
            fprintf(progress, "diff: whole file: %zu bytes after zlib\n",
                    single_size);
        if (single_size <= best_size) {
            best_size = single_size;
            win = -1;
        }
    }
    if (level >= 9 && win >= 0 && smallest_raw < EXTRA_BELOW) {
        std::vector<Command> merged;
        for (uint32_t k : MERGE_BELOW) {
            merge_short_copies(trials[win], k, &merged);
            size_t z = zlib_size(new_data, merged);
            if (progress)
                fprintf(progress, "diff: copies below %u made literal: %zu bytes after zlib\n",
                        k, z);
            if (z < best_size) {
                best_size = z;
                trials[win].swap(merged);
            }
        }
    }
    if (win < 0)
        emit(new_data, single_literal(new_size), stream);
    else
        emit(new_data, trials[win], stream);
    progress_line(progress, "done", 1, 1);
    return 1;
}

int diff_check(const unsigned char *old_data, uint32_t old_size,
               const unsigned char *new_data, uint32_t new_size,
               const unsigned char *stream, size_t stream_size)
{
    size_t in = 0;
    uint64_t out = 0;
    for (;;) {
        /* Check: a command word must be complete. */
        if (stream_size - in < 4)
            return 0;
        uint32_t w = (uint32_t)stream[in] | ((uint32_t)stream[in + 1] << 8) |
                     ((uint32_t)stream[in + 2] << 16) |
                     ((uint32_t)stream[in + 3] << 24);
        in += 4;
        if (w == 0)
            return out == new_size;
        if (w < 0x80000000u) {
            /* Check: the offset word must be complete. */
            if (stream_size - in < 4)
                return 0;
            uint32_t off = (uint32_t)stream[in] |
                           ((uint32_t)stream[in + 1] << 8) |
                           ((uint32_t)stream[in + 2] << 16) |
                           ((uint32_t)stream[in + 3] << 24);
            in += 4;
            /* Check: offsets are non-negative 32-bit values. */
            if (off >= 0x80000000u)
                return 0;
            /* Check: the copy must lie inside the old file. */
            if ((uint64_t)off + w > old_size)
                return 0;
            /* Check: the output must not pass the new file's end. */
            if (out + w > new_size)
                return 0;
            if (memcmp(old_data + off, new_data + out, w) != 0)
                return 0;
            out += w;
        } else {
            uint32_t n = 0u - w; /* 0x80000000 stays 2^31 */
            /* Check: the literal bytes must be present. */
            if (stream_size - in < n)
                return 0;
            /* Check: the output must not pass the new file's end. */
            if (out + n > new_size)
                return 0;
            if (memcmp(stream + in, new_data + out, n) != 0)
                return 0;
            in += n;
            out += n;
        }
    }
}
