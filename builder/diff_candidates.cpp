/* diff_candidates.cpp -- the candidate matches of the new file against the
   old one: a scan like bsdiff's over each 8 MiB piece of the new file (in
   threads), asking the old file's index for a long match after each
   mismatch and extending each match backwards. */
#include "diff_parts.h"

#include <thread>

const uint32_t MIN_CANDIDATE = 6; /* shortest match kept */
const uint32_t BACK_LIMIT = 1u << 16; /* bytes a match is extended backwards */
/* Chain entries tried per hash query: at most, and at least. */
const uint32_t HASH_DEPTH = 1024;
const uint32_t HASH_DEPTH_MIN = 16;
/* Below this many old bytes every match found restores the full depth;
   from it on only matches of DEEP_MATCH bytes or more do, so that data
   full of short repeats (text) keeps its queries short. */
const uint32_t DEEP_BELOW = 32u << 20;
const uint32_t DEEP_MATCH = 32;
const uint32_t QUERY_AHEAD = 8; /* see find_candidates */
/* New bytes searched from one start (see find_all_candidates). */
const size_t MATCH_SEGMENT = 8u << 20;

/* Appends c to *out, keeping it ordered by start (ties in the order
   appended). */
static void add_candidate(std::vector<Candidate> *out, Candidate c)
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
static void find_candidates(const unsigned char *old, uint32_t old_size,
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
