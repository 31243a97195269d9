/* diff_walk.cpp -- the walk of nearly equal files: the new file followed
   through the old one at the deltas it has already matched and small
   shifts of them, before any index is built. Where it gets through with
   few bytes left over (a release that changed a few pointers, a version
   string, some inserted bytes), those bytes go to the gap search and the
   index of the old file is never built. */
#include "generator/diff_parts.h"
#include "generator/recent_deltas.h"

/* Deltas of earlier stretches retried at each unmatched position. */
const int WALK_DELTAS = 16;
static_assert(WALK_DELTAS <= RECENT_DELTAS_MAX, "a RecentDeltas holds them");
/* Each delta within this many bytes of the current one is tried too (a
   few bytes inserted or removed). */
const int32_t WALK_SHIFT = 16;
/* After WALK_FIND_AFTER unmatched positions in a row, and every
   WALK_FIND_EVERY after that, the next WALK_KEY bytes of the new file are
   looked for in the old file within WALK_WINDOW bytes of where the
   current delta puts them, the nearest first. */
const uint32_t WALK_FIND_AFTER = 8;
const uint32_t WALK_FIND_EVERY = 32;
const uint32_t WALK_KEY = 16;
const uint32_t WALK_WINDOW = 4096;
/* Matches are compared up to this length before the longest is extended;
   shorter ones leave their positions to the gap search too, as the index's
   do (diff_candidates.cpp). */
const uint32_t WALK_NICE = 64;
/* The walk gives up as soon as the positions it leaves over exceed the
   gap search's limit, or one per WALK_SHARE bytes walked and a quarter of
   that limit more, or their runs one per WALK_RUN_SHARE bytes walked and
   WALK_RUN_SLACK more: then the files differ in too many places (data
   changed every few KiB has a run there, a release that changed a few
   pointers one every few hundred KiB), and the index finds what the
   deltas seen so far do not. */
const uint32_t WALK_SHARE = 1024;
const uint32_t WALK_RUN_SHARE = 1u << 15;
const size_t WALK_RUN_SLACK = 256;

/* Length of the match of nw[j ..] with old at delta d, up to cap bytes; 0
   when the old position lies outside old. */
static uint32_t match_at(const unsigned char *old, uint32_t old_size, const unsigned char *nw,
                         uint32_t new_size, uint32_t j, int64_t d, uint32_t cap)
{
    int64_t p = (int64_t)j - d;
    /* Check: the old position must lie inside old. */
    if (p < 0 || p >= (int64_t)old_size)
        return 0;
    uint32_t n = new_size - j < cap ? new_size - j : cap;
    return common_prefix(old + p, old_size - (uint32_t)p, nw + j, n);
}

/* Old position nearest to centre (within WALK_WINDOW) where the WALK_KEY
   bytes at key occur, lower first on equal distance; -1 when none does. */
static int64_t find_near(const unsigned char *old, uint32_t old_size, const unsigned char *key,
                         int64_t centre)
{
    for (int64_t t = 0; t <= (int64_t)WALK_WINDOW; t++) {
        for (int side = 0; side < 2; side++) {
            int64_t p = side == 0 ? centre - t : centre + t;
            if (side == 1 && t == 0)
                continue;
            /* Check: the key's old bytes must lie inside old. */
            if (p < 0 || p + WALK_KEY > old_size)
                continue;
            if (old[p] == key[0] && memcmp(old + p, key, WALK_KEY) == 0)
                return p;
        }
    }
    return -1;
}

/* Whether gaps positions in runs runs, after walked bytes of new, are
   more than the walk may leave over (see WALK_SHARE). */
static bool walk_over(size_t gaps, size_t runs, uint32_t walked, size_t limit)
{
    return gaps > limit || gaps > walked / WALK_SHARE + limit / 4 ||
           runs > walked / WALK_RUN_SHARE + WALK_RUN_SLACK;
}

int walk_candidates(const unsigned char *old, uint32_t old_size, const unsigned char *nw,
                    uint32_t new_size, DiffCandidateList *cands, std::vector<uint32_t> *gaps)
{
    cands->blocks.clear();
    cands->count = 0;
    gaps->clear();
    size_t limit = gap_match_limit(old_size, new_size);
    RecentDeltas recent;
    recent_deltas_init(&recent, WALK_DELTAS);
    recent_deltas_push(&recent, 0);
    int32_t last_delta = LIT;
    uint32_t last_end = 0;
    uint32_t misses = 0; /* unmatched positions in a row */
    size_t runs = 0;     /* runs of them */
    uint32_t j = 0;
    while (j < new_size) {
        int32_t cur = recent.delta[0];
        uint32_t len = match_at(old, old_size, nw, new_size, j, cur, WALK_NICE);
        int64_t delta = cur;
        /* The current delta goes on: the most common case by far. */
        if (len < WALK_NICE) {
            for (int r = 1; r < recent.count; r++) {
                uint32_t l = match_at(old, old_size, nw, new_size, j, recent.delta[r], WALK_NICE);
                if (l > len) {
                    len = l;
                    delta = recent.delta[r];
                }
            }
            for (int32_t s = 1; s <= WALK_SHIFT && len < WALK_NICE; s++) {
                for (int side = 0; side < 2; side++) {
                    int64_t d = side == 0 ? (int64_t)cur - s : (int64_t)cur + s;
                    uint32_t l = match_at(old, old_size, nw, new_size, j, d, WALK_NICE);
                    if (l > len) {
                        len = l;
                        delta = d;
                    }
                }
            }
        }
        /* Check: the window search needs a whole key inside new. */
        if (len < MIN_CANDIDATE && misses >= WALK_FIND_AFTER &&
            (misses - WALK_FIND_AFTER) % WALK_FIND_EVERY == 0 && j + WALK_KEY <= new_size) {
            int64_t p = find_near(old, old_size, nw + j, (int64_t)j - cur);
            if (p >= 0) {
                delta = (int64_t)j - p;
                len = match_at(old, old_size, nw, new_size, j, delta, WALK_NICE);
            }
        }
        if (len < MIN_CANDIDATE) {
            if (misses == 0)
                runs++;
            gaps->push_back(j);
            misses++;
            j++;
            /* Check: too many positions left over: the index is needed. */
            if (walk_over(gaps->size(), runs, j, limit)) {
                cands->blocks.clear();
                cands->count = 0;
                std::vector<uint32_t>().swap(*gaps);
                return 0;
            }
            continue;
        }
        misses = 0;
        /* Check: only a match that reached the cap can go on. */
        if (len >= WALK_NICE)
            len += match_at(old, old_size, nw, new_size, j + len, delta, UINT32_MAX);
        else
            for (uint32_t k = 0; k < len; k++)
                gaps->push_back(j + k);
        uint32_t pos = (uint32_t)((int64_t)j - delta);
        uint32_t b = 0;
        while (b < BACK_LIMIT && b < j && b < pos && old[pos - b - 1] == nw[j - b - 1])
            b++;
        uint32_t start = j - b;
        if (!(delta == last_delta && start <= last_end)) {
            DiffCandidate c = {start, (int32_t)delta};
            add_candidate(cands, c);
        }
        /* A match's delta lies within 31 bits (its old position is inside
           old). */
        recent_deltas_push(&recent, (int32_t)delta);
        last_delta = (int32_t)delta;
        last_end = j + len;
        j += len;
        /* Check: the positions of short matches count against the limit too. */
        if (walk_over(gaps->size(), runs, j, limit)) {
            cands->blocks.clear();
            cands->count = 0;
            std::vector<uint32_t>().swap(*gaps);
            return 0;
        }
    }
    return 1;
}
