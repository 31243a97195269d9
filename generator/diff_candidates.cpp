/* diff_candidates.cpp -- the candidate matches of the new file against the
   old one: a scan like bsdiff's over each 8 MiB piece of the new file (in
   threads), asking the old file's index for a long match after each
   mismatch and extending each match backwards. */
#include "generator/diff_parts.h"
#include "generator/recent_deltas.h"
#include "generator/run_threads.h"


/* Chain entries tried per hash query: at most, and at least. */
const uint32_t HASH_DEPTH = 1024;
const uint32_t HASH_DEPTH_MIN = 16;
/* Below this many old bytes every match found restores the full depth;
   from it on only matches of DEEP_MATCH bytes or more do, and the full
   depth is HASH_DEPTH_LARGE, so that data full of short repeats (text)
   keeps its queries short: there each entry is a cache miss, and the
   deeper entries found longer matches at far offsets that cost more than
   they saved (the text pairs' streams got smaller without them). */
const uint32_t DEEP_BELOW = 32u << 20;
const uint32_t DEEP_MATCH = 32;
const uint32_t HASH_DEPTH_LARGE = 256;
const uint32_t QUERY_AHEAD = 8; /* see find_candidates */
/* New bytes searched from one start (see find_all_candidates). */
const size_t MATCH_SEGMENT = 8u << 20;
/* Deltas of earlier matches retried where the hash index finds a match
   shorter than RETRY_BELOW bytes (or none), and the length they are
   compared up to before the best is extended. */
const int RETRY_DELTAS = 16;
static_assert(RETRY_DELTAS <= RECENT_DELTAS_MAX, "a RecentDeltas holds them");
const uint32_t RETRY_BELOW = 16;
const uint32_t NICE_RETRY = 64;
/* After MISS_RUN queries in a row that found nothing (bytes the old file
   does not share, such as new code or data), the hash index is queried at
   steps growing by one every MISS_STEP_EVERY queries up to MISS_STEP_MAX,
   a step the index's stride shares no factor with: a shared run of
   MISS_STEP_MAX x HASH_STRIDE + HASH_BYTES bytes is still found (and
   extended backwards). */
const uint32_t MISS_RUN = 64;
const uint32_t MISS_STEP_EVERY = 32;
const uint32_t MISS_STEP_MAX = 5;
/* Matches shorter than this may hide longer ones between the indexed
   positions: their positions go to the gap search too. */
const uint32_t WEAK_MATCH = 64;
/* Gap positions a piece counts on its own before adding them to the
   count shared by every piece: one atomic add per this many, not one per
   position (the shared count's cache line went from thread to thread, and
   more so the more pieces ran at once). */
const uint32_t GAP_COUNT_BATCH = 4096;

/* Appends c to *out, keeping it ordered by start (ties in the order
   appended). */
void add_candidate(DiffCandidateList *out, DiffCandidate c)
{
    if (out->count % CANDIDATE_BLOCK == 0) {
        out->blocks.emplace_back();
        out->blocks.back().reserve(CANDIDATE_BLOCK);
    }
    out->blocks.back().push_back(c);
    size_t k = out->count++;
    /* Check: a backward extension can reach before earlier candidates. */
    while (k > 0 && candidate_at(*out, k - 1).start > c.start) {
        candidate_at(*out, k) = candidate_at(*out, k - 1);
        k--;
    }
    candidate_at(*out, k) = c;
}

/* Adds *pending to *gap_count and zeroes it. Returns nonzero while the
   count stays within gap_cap; past it empties *gaps to UINT32_MAX alone
   and returns 0. */
static int gap_count_add(std::atomic<size_t> *gap_count, size_t gap_cap,
                         uint32_t *pending, std::vector<uint32_t> *gaps)
{
    size_t now = (*gap_count += *pending);
    *pending = 0;
    if (now <= gap_cap)
        return 1;
    std::vector<uint32_t>().swap(*gaps);
    gaps->push_back(UINT32_MAX);
    return 0;
}

/* Collects the candidate matches of new against old (old_size > 0) found
   by searches at new positions from .. to - 1 into *out (emptied first),
   ordered by start; the matches may reach past to, and extend backwards
   before from. The positions left unmatched or matched short go to *gaps
   while *gap_count (counting those of every piece, added to in batches of
   GAP_COUNT_BATCH and once at the end) stays within gap_cap; past it
   *gaps holds UINT32_MAX alone. Some piece holds it exactly when the
   pieces' positions are more than gap_cap, whatever the threads' timing. */
static void find_candidates(const unsigned char *old, uint32_t old_size,
                            const DiffMatchSource &src, const unsigned char *nw,
                            uint32_t new_size, uint32_t from, uint32_t to,
                            DiffCandidateList *out, std::vector<uint32_t> *gaps,
                            std::atomic<size_t> *gap_count, size_t gap_cap)
{
    out->blocks.clear();
    out->count = 0;
    gaps->clear();
    bool gaps_kept = true;
    /* Gap positions kept and not yet added to *gap_count. */
    uint32_t pending = 0;
    uint32_t j = from;
    int32_t last_delta = LIT;
    uint32_t last_end = 0;
    /* Chain entries tried by the next hash query: full_depth after a match
       (see DEEP_BELOW), halved after each query that finds none, down to
       HASH_DEPTH_MIN. */
    const uint32_t full_depth = old_size < DEEP_BELOW ? HASH_DEPTH : HASH_DEPTH_LARGE;
    uint32_t depth = full_depth;
    RecentDeltas recent;
    recent_deltas_init(&recent, RETRY_DELTAS);
    uint32_t misses = 0; /* queries in a row that found nothing */
    while (j < to) {
        uint32_t pos;
        /* Queries usually move one byte at a time through a region the old
           file does not share: the head entry QUERY_AHEAD bytes on, and the
           first chain entry of the query half as far on, are fetched now. */
        /* Check: the fetched query's window must lie inside new. */
        if (src.hash && j + QUERY_AHEAD + HASH_BYTES <= new_size) {
            const DiffHashIndex &ix = *src.hash;
            __builtin_prefetch(&ix.head[slot_of(hash_at(nw + j + QUERY_AHEAD), ix.slots)]);
            uint32_t e = ix.head[slot_of(hash_at(nw + j + QUERY_AHEAD / 2), ix.slots)];
            if (e != 0) {
                __builtin_prefetch(index_next_at(ix, e - 1));
                __builtin_prefetch(old + (size_t)(e - 1) * ix.stride);
            }
        }
        uint32_t len = src.hash
            ? hash_longest_match(old, old_size, *src.hash, nw + j,
                                 new_size - j, depth, &pos)
            : longest_match(old, old_size, src.sa, src.first, nw + j,
                            new_size - j, &pos);
        /* The sparse index misses short matches that begin between its
           positions: the deltas of the last matches found are tried too. */
        if (src.hash && len < RETRY_BELOW) {
            for (int r = 0; r < recent.count; r++) {
                int64_t p = (int64_t)j - recent.delta[r];
                /* Check: the retried delta's old range must be inside old. */
                if (p < 0 || p >= (int64_t)old_size)
                    continue;
                uint32_t cap = new_size - j < NICE_RETRY ? new_size - j : NICE_RETRY;
                uint32_t l = common_prefix(old + p, old_size - (uint32_t)p, nw + j, cap);
                if (l > len) {
                    len = l;
                    pos = (uint32_t)p;
                }
            }
            if (len >= NICE_RETRY)
                len += common_prefix(old + pos + len, old_size - pos - len,
                                     nw + j + len, new_size - j - len);
        }
        if (len < MIN_CANDIDATE) {
            depth = depth / 2 > HASH_DEPTH_MIN ? depth / 2 : HASH_DEPTH_MIN;
            if (gaps_kept) {
                gaps->push_back(j);
                pending++;
                /* Check: a full batch must not take the count past the cap. */
                if (pending >= GAP_COUNT_BATCH)
                    gaps_kept = gap_count_add(gap_count, gap_cap, &pending, gaps);
            }
            /* Check: a long run of failed queries lies in bytes the old
               file does not share; the hash index queries steps there. */
            misses++;
            if (src.hash && misses > MISS_RUN)
                j += 1 + (misses - MISS_RUN) / MISS_STEP_EVERY < MISS_STEP_MAX
                         ? 1 + (misses - MISS_RUN) / MISS_STEP_EVERY : MISS_STEP_MAX;
            else
                j++;
            continue;
        }
        misses = 0;
        /* A short match may hide a longer one the sparse index missed:
           its positions go to the gap search too. */
        if (src.hash && len < WEAK_MATCH && gaps_kept) {
            for (uint32_t k = 0; k < len; k++)
                gaps->push_back(j + k);
            pending += len;
            /* Check: a full batch must not take the count past the cap. */
            if (pending >= GAP_COUNT_BATCH)
                gaps_kept = gap_count_add(gap_count, gap_cap, &pending, gaps);
        }
        depth = (old_size < DEEP_BELOW || len >= DEEP_MATCH)
            ? full_depth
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
            DiffCandidate c = {start, delta};
            add_candidate(out, c);
        }
        recent_deltas_push(&recent, delta);
        last_delta = delta;
        last_end = j + len;
        j += len;
    }
    /* Check: the positions of the last batch count too. */
    if (gaps_kept && pending > 0)
        gap_count_add(gap_count, gap_cap, &pending, gaps);
}

/* Collects the candidate matches of new against old into (*found)[k] for
   each MATCH_SEGMENT piece k of the new file, each searched from its own
   start, by up to workers threads (the result does not depend on their
   number); join_candidates makes one list of them. */
void find_all_candidates(const unsigned char *old, uint32_t old_size,
                         const DiffMatchSource &src, const unsigned char *nw,
                         uint32_t new_size,
                         std::vector<DiffCandidateList> *found,
                         std::vector<std::vector<uint32_t> > *gaps,
                         int workers, FILE *progress)
{
    found->clear();
    gaps->clear();
    if (old_size == 0 || new_size == 0)
        return;
    progress_line(progress, "matching", 0, new_size);
    size_t pieces = ((size_t)new_size + MATCH_SEGMENT - 1) / MATCH_SEGMENT;
    found->resize(pieces);
    gaps->resize(pieces);
    /* The pieces keep the positions left unmatched that the gap search may
       take (see diff_gap_match.cpp), counted together: once they are more
       than it takes, every piece drops its own as it finds its next one
       (the last to count drops them, so one piece always tells). */
    size_t gap_cap = src.hash ? gap_match_limit(old_size, new_size) : 0;
    std::atomic<size_t> gap_count(0);
    std::atomic<size_t> next(0);
    auto worker = [&]() {
        for (size_t k; (k = next.fetch_add(1)) < pieces;) {
            uint32_t from = (uint32_t)(k * MATCH_SEGMENT);
            uint32_t to = new_size - from > MATCH_SEGMENT
                ? from + (uint32_t)MATCH_SEGMENT : new_size;
            find_candidates(old, old_size, src, nw, new_size, from, to,
                            &(*found)[k], &(*gaps)[k], &gap_count, gap_cap);
        }
    };
    if ((size_t)workers > pieces)
        workers = (int)pieces;
    run_threads(workers, worker);
}

/* *out = the lists of *found joined in order, ordered by start; *found is
   emptied on the way. */
void join_candidates(std::vector<DiffCandidateList> *found, DiffCandidateList *out)
{
    out->blocks.clear();
    out->count = 0;
    if (found->empty())
        return;
    out->blocks.swap((*found)[0].blocks);
    out->count = (*found)[0].count;
    for (size_t k = 1; k < found->size(); k++) {
        DiffCandidateList &piece = (*found)[k];
        for (size_t b = 0; b < piece.blocks.size(); b++) {
            for (const DiffCandidate &c : piece.blocks[b])
                add_candidate(out, c);
            std::vector<DiffCandidate>().swap(piece.blocks[b]);
        }
    }
    found->clear();
}
