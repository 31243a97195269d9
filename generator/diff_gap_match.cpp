/* diff_gap_match.cpp -- the gap search: short matches for the new
   positions the sparse hash index left unmatched, found by one scan of the
   old file against a table of those positions (when they are few). */
#include "generator/diff_parts.h"
#include "generator/run_threads.h"


/* Old positions compared for one gap position at most, and the length
   they are compared up to before the best is extended. */
const uint32_t GAP_DEPTH = 1024;
const uint32_t GAP_NICE = 512;
/* Gap positions taken: one per this many bytes of both files at most (the
   search holds about 30 bytes per position). The search scans the whole
   old file (about 1.5 ns a byte) and pays for that only where the
   positions are few: data changed in many places (a run of changed bytes
   every few KiB) has more, and finds nothing there the index missed. */
const size_t GAP_SHARE = 4096;
/* The old file is scanned in parts of at least GAP_PART_BYTES, at most
   GAP_PARTS_MAX of them, their results together taking at most one byte
   per GAP_PART_SHARE bytes of both files. */
const uint32_t GAP_PART_BYTES = 4u << 20;
const size_t GAP_PARTS_MAX = 8;
const size_t GAP_PART_SHARE = 32;

size_t gap_match_limit(uint32_t old_size, uint32_t new_size)
{
    return ((size_t)old_size + new_size) / GAP_SHARE;
}

namespace {

/* The gap positions of one search: their table by hash, and the best match
   found for each. */
struct GapTable {
    std::vector<uint32_t> at;       /* new positions, ascending */
    std::vector<uint32_t> hash;     /* hash_at of each */
    std::vector<uint32_t> chain;    /* 1 + the next position with its hash, 0 */
    std::vector<uint32_t> slot;     /* 1 + the first position of a hash, 0 */
    std::vector<uint64_t> filter;   /* a bit per hash seen, 8 per slot */
    uint32_t bits;
};

/* The best match found for each gap position in one part of the old file. */
struct GapBest {
    std::vector<uint32_t> pos;
    std::vector<uint32_t> len;
    std::vector<uint16_t> hits; /* old positions compared, per slot */
};

} // namespace

static size_t filter_bit(uint32_t x, uint32_t bits)
{
    return (size_t)(((uint64_t)x * 0xC2B2AE3Du) & ((1ull << (bits + 3)) - 1));
}

static size_t first_slot(uint32_t x, uint32_t bits)
{
    return (size_t)(((uint64_t)x * 0x9E3779B1u) >> (32 - bits)) & (((size_t)1 << bits) - 1);
}

static void table_build(const unsigned char *nw, GapTable *t)
{
    size_t n = t->at.size();
    t->bits = 4;
    while (((size_t)1 << t->bits) < 2 * n)
        t->bits++;
    size_t mask = ((size_t)1 << t->bits) - 1;
    t->slot.assign(mask + 1, 0);
    t->filter.assign(((size_t)1 << (t->bits + 3)) / 64 + 1, 0);
    t->hash.resize(n);
    t->chain.assign(n, 0);
    /* From the last down, so that each chain runs in ascending order. */
    for (size_t i = n; i-- > 0;) {
        uint32_t x = hash_at(nw + t->at[i]);
        t->hash[i] = x;
        size_t s = first_slot(x, t->bits);
        while (t->slot[s] != 0 && t->hash[t->slot[s] - 1] != x)
            s = (s + 1) & mask;
        t->chain[i] = t->slot[s];
        t->slot[s] = (uint32_t)i + 1;
        size_t f = filter_bit(x, t->bits);
        t->filter[f >> 6] |= 1ull << (f & 63);
    }
}

/* Compares old position p with every gap position of its hash. */
static void table_try(const unsigned char *old, uint32_t old_size, const unsigned char *nw,
                      uint32_t new_size, const GapTable *t, GapBest *r, uint32_t p,
                      uint32_t x)
{
    size_t mask = ((size_t)1 << t->bits) - 1;
    size_t s = first_slot(x, t->bits);
    while (t->slot[s] != 0 && t->hash[t->slot[s] - 1] != x)
        s = (s + 1) & mask;
    /* Every position of a slot's chain is compared at each hit: a slot
       stops being compared after GAP_DEPTH of them. */
    if (r->hits[s] >= GAP_DEPTH)
        return;
    r->hits[s]++;
    for (uint32_t e = t->slot[s]; e != 0; e = t->chain[e - 1]) {
        size_t i = e - 1;
        uint32_t j = t->at[i];
        uint32_t cap = new_size - j < GAP_NICE ? new_size - j : GAP_NICE;
        uint32_t lim = old_size - p < cap ? old_size - p : cap;
        uint32_t best = r->len[i];
        /* Check: only a candidate that can be longer is compared. */
        if (lim <= best || old[p + best] != nw[j + best])
            continue;
        uint32_t l = common_prefix(old + p, lim, nw + j, lim);
        if (l > best) {
            r->len[i] = l;
            r->pos[i] = p;
        }
    }
}

/* *out = a and b merged by start, a's first on equal starts; a is emptied
   block by block on the way. */
static void merge_lists(DiffCandidateList *a, const DiffCandidateList &b, DiffCandidateList *out)
{
    out->blocks.clear();
    out->count = 0;
    size_t i = 0, k = 0;
    while (i < a->count || k < b.count) {
        bool from_a = k == b.count ||
                      (i < a->count && candidate_at(*a, i).start <= candidate_at(b, k).start);
        if (from_a) {
            add_candidate(out, candidate_at(*a, i));
            i++;
            if (i % CANDIDATE_BLOCK == 0)
                std::vector<DiffCandidate>().swap(a->blocks[i / CANDIDATE_BLOCK - 1]);
        } else {
            add_candidate(out, candidate_at(b, k));
            k++;
        }
    }
    a->blocks.clear();
    a->count = 0;
}

void gap_match(const unsigned char *old, uint32_t old_size, const unsigned char *nw,
               uint32_t new_size, std::vector<std::vector<uint32_t> > *gaps,
               DiffCandidateList *cands, int workers)
{
    GapTable t;
    bool over = false;
    size_t total = 0;
    for (const std::vector<uint32_t> &g : *gaps) {
        over = over || (!g.empty() && g[0] == UINT32_MAX);
        total += g.size();
    }
    if (!over && old_size >= HASH_BYTES) {
        t.at.reserve(total);
        for (std::vector<uint32_t> &g : *gaps) {
            for (uint32_t j : g)
                /* Check: the position's hash window must lie inside new. */
                if (j + HASH_BYTES <= new_size)
                    t.at.push_back(j);
            std::vector<uint32_t>().swap(g);
        }
    }
    gaps->clear();
    if (t.at.empty())
        return;
    table_build(nw, &t);
    /* The old file is scanned in parts, each with its own results, by up
       to workers threads; the parts depend only on the sizes, so the
       result does not depend on the threads. */
    size_t n = t.at.size();
    size_t parts = old_size / GAP_PART_BYTES;
    size_t part_room = ((size_t)old_size + new_size) / GAP_PART_SHARE / (16 * n);
    parts = parts < part_room ? parts : part_room;
    parts = parts < GAP_PARTS_MAX ? (parts ? parts : 1) : GAP_PARTS_MAX;
    std::vector<GapBest> best(parts);
    uint32_t last = old_size - HASH_BYTES + 1; /* positions to scan */
    std::atomic<size_t> next(0);
    auto worker = [&]() {
        for (size_t k; (k = next.fetch_add(1)) < parts;) {
            GapBest &r = best[k];
            r.pos.assign(n, 0);
            r.len.assign(n, 0);
            r.hits.assign(t.slot.size(), 0);
            uint32_t from = (uint32_t)((uint64_t)last * k / parts);
            uint32_t to = (uint32_t)((uint64_t)last * (k + 1) / parts);
            for (uint32_t p = from; p < to; p++) {
                /* Check: the 8-byte read must end inside old. */
                uint32_t x = p + 8 <= old_size ? hash_at_wide(old + p) : hash_at(old + p);
                size_t f = filter_bit(x, t.bits);
                if ((t.filter[f >> 6] >> (f & 63)) & 1)
                    table_try(old, old_size, nw, new_size, &t, &r, p, x);
            }
        }
    };
    int threads_wanted = workers < (int)parts ? workers : (int)parts;
    run_threads(threads_wanted, worker);
    /* The longest of the parts' matches, the earliest part's on a tie. */
    for (size_t k = 1; k < parts; k++) {
        for (size_t i = 0; i < n; i++)
            if (best[k].len[i] > best[0].len[i]) {
                best[0].len[i] = best[k].len[i];
                best[0].pos[i] = best[k].pos[i];
            }
        std::vector<uint32_t>().swap(best[k].pos);
        std::vector<uint32_t>().swap(best[k].len);
        std::vector<uint16_t>().swap(best[k].hits);
    }
    /* The matches as find_candidates takes them: in order, each extended
       backwards, the positions inside one skipped. */
    DiffCandidateList found;
    found.count = 0;
    int32_t last_delta = LIT;
    uint32_t last_end = 0, skip_until = 0;
    for (size_t i = 0; i < t.at.size(); i++) {
        uint32_t j = t.at[i], len = best[0].len[i], pos = best[0].pos[i];
        if (j < skip_until || len < MIN_CANDIDATE)
            continue;
        /* Check: only a match that reached the cap can go on. */
        if (len >= GAP_NICE)
            len += common_prefix(old + pos + len, old_size - pos - len, nw + j + len,
                                 new_size - j - len);
        uint32_t b = 0;
        while (b < BACK_LIMIT && b < j && b < pos && old[pos - b - 1] == nw[j - b - 1])
            b++;
        int32_t delta = (int32_t)((int64_t)j - (int64_t)pos);
        uint32_t start = j - b;
        if (!(delta == last_delta && start <= last_end)) {
            DiffCandidate c = {start, delta};
            add_candidate(&found, c);
        }
        last_delta = delta;
        last_end = j + len;
        skip_until = j + len;
    }
    if (found.count == 0)
        return;
    DiffCandidateList all;
    merge_lists(cands, found, &all);
    std::swap(cands->blocks, all.blocks);
    cands->count = all.count;
}
