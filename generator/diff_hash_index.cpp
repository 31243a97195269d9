/* diff_hash_index.cpp -- the hash index of the old file (chains of the
   positions sharing a 6-byte hash, built in threads by shares of the head
   table) and the longest match of a key among a bounded number of them. */
#include "generator/diff_parts.h"
#include "generator/run_threads.h"

/* Indexed positions per head slot: the slots are sized to the file, so
   that the chains of other hashes a query walks stay as short in every
   file. */
const uint32_t HEAD_SHARE = 8;
/* Head slots come in multiples of this: the index builders' shares of the
   head table (at most 2^10 of them) are then whole runs of slots. */
const uint32_t HEAD_SLOT_UNIT = 1024;
const uint32_t HEAD_SLOTS_MAX = 1u << 28;
/* Candidates compared up to this length; the chosen one is then extended
   as far as it matches. */
const uint32_t NICE_LENGTH = 512;
const uint32_t INDEX_THREADS_FROM = 1u << 22; /* old positions */

/* Which of 2^part_bits parts hash x falls in: its top part_bits bits. As
   the slots are a multiple of 2^part_bits, each part is a run of slots of
   its own. */
static inline uint32_t part_of(uint32_t x, uint32_t part_bits)
{
    return part_bits ? x >> (32 - part_bits) : 0;
}

/* Links the positions whose hash falls in part (of 2^part_bits parts) into
   their chains of *ix (head already sized, next sized): from the end
   down, so that each chain runs from its lowest position up. Each head
   slot is fetched PREFETCH_AHEAD positions early. */
static void hash_index_part(const unsigned char *old, uint32_t count, DiffHashIndex *ix,
                            uint32_t part, uint32_t part_bits)
{
    const uint32_t PREFETCH_AHEAD = 64;
    uint32_t ahead[PREFETCH_AHEAD];
    const uint32_t stride = ix->stride;
    for (uint32_t k = count; k-- > 0;) {
        uint32_t x;
        if (count - 1 - k < PREFETCH_AHEAD)
            x = hash_at(old + (size_t)k * stride);  /* the last positions */
        else
            x = ahead[k % PREFETCH_AHEAD];
        /* Check: the position fetched for must exist. */
        if (k >= PREFETCH_AHEAD) {
            /* The position is at least PREFETCH_AHEAD strides from the
               end, so its 8 bytes are inside old. */
            uint32_t a = hash_at_wide(old + (size_t)(k - PREFETCH_AHEAD) * stride);
            ahead[(k - PREFETCH_AHEAD) % PREFETCH_AHEAD] = a;
            if (part_of(a, part_bits) == part)
                __builtin_prefetch(&ix->head[slot_of(a, ix->slots)], 1);
        }
        if (part_of(x, part_bits) != part)
            continue;
        uint32_t h = slot_of(x, ix->slots);
        uint32_t e = ix->head[h];
        /* Byte by byte: the threads link different k, and so write
           different bytes. */
        if (ix->wide) {
            ix->next[k] = e;
        } else {
            unsigned char *b = &ix->next3[(size_t)k * 3];
            b[0] = (unsigned char)e;
            b[1] = (unsigned char)(e >> 8);
            b[2] = (unsigned char)(e >> 16);
        }
        ix->head[h] = k + 1;
    }
}

/* Fills *ix for old[0 .. old_size) (old_size >= HASH_BYTES): every
   HASH_STRIDE-th position, 3 bytes each below 2^24 of them, head table at
   most 2^28 entries. The chains run from the lowest position up, so that
   in a run of equal bytes the first candidate is the one that matches
   longest. From INDEX_THREADS_FROM positions on, up to workers threads
   (a power of two, at most 2^10) build it, each the chains of its share of
   the head table: the same index as one thread builds. */
void hash_index_build(const unsigned char *old, uint32_t old_size,
                      DiffHashIndex *ix, int workers)
{
    ix->stride = HASH_STRIDE;
    uint32_t count = (old_size - HASH_BYTES) / ix->stride + 1;
    uint32_t units = (count / HEAD_SHARE + HEAD_SLOT_UNIT - 1) / HEAD_SLOT_UNIT;
    ix->slots = units ? units * HEAD_SLOT_UNIT : HEAD_SLOT_UNIT;
    if (ix->slots > HEAD_SLOTS_MAX)
        ix->slots = HEAD_SLOTS_MAX;
    ix->head.assign(ix->slots, 0);
    /* Entries up to count fit 3 bytes below 2^24 positions. */
    ix->wide = count >= (1u << 24);
    if (ix->wide)
        ix->next.resize(count);
    else
        ix->next3.resize((size_t)count * 3 + 1);
    uint32_t part_bits = 0;
    while (count >= INDEX_THREADS_FROM && (2 << part_bits) <= workers &&
           part_bits < 10)
        part_bits++;
    /* One thread per part, each part a job of its own. */
    uint32_t parts = 1u << part_bits;
    std::atomic<uint32_t> next(0);
    auto worker = [&]() {
        for (uint32_t t; (t = next.fetch_add(1)) < parts;)
            hash_index_part(old, count, ix, t, part_bits);
    };
    run_threads((int)parts, worker);
}

/* Longest match of key[0 .. key_len) in old found through the index (the
   lowest indexed positions first, depth of them, each compared up to
   NICE_LENGTH bytes, the chosen one then extended as far as it matches).
   Writes its old position to *pos and returns its length; 0 when no
   indexed position shares the key's first HASH_BYTES bytes. */
uint32_t hash_longest_match(const unsigned char *old, uint32_t old_size,
                            const DiffHashIndex &ix, const unsigned char *key,
                            uint32_t key_len, uint32_t depth, uint32_t *pos)
{
    /* Check: the key must hold a whole hash window. */
    if (key_len < HASH_BYTES)
        return 0;
    uint32_t cap = key_len < NICE_LENGTH ? key_len : NICE_LENGTH;
    uint32_t best = 0;
    uint32_t best_pos = 0;
    uint32_t x = key_len >= 8 ? hash_at_wide(key) : hash_at(key);
    uint32_t e = ix.head[slot_of(x, ix.slots)];
    for (uint32_t tries = 0; e != 0 && tries < depth; tries++) {
        uint32_t p = (e - 1) * ix.stride;
        e = index_next(ix, e - 1);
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
