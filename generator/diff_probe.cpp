/* diff_probe.cpp -- the early test for an unrelated old file: whether any
   sample of the new file occurs in the old one at all, before an index of
   the old file is built. */
#include "generator/diff_parts.h"

/* The early test for an unrelated old file: windows of PROBE_WINDOW bytes
   of the new file, one every PROBE_STEP bytes, looked for at every old
   position with a rolling hash. Any run of PROBE_STEP + PROBE_WINDOW - 1
   bytes or more that both files share contains a sampled window. */
const uint32_t PROBE_WINDOW = 32;
const uint32_t PROBE_STEP = 1024;
const uint64_t ROLL_BASE = 0x100000001B3ull;

namespace {

/* One sampled window: its rolling hash and where it starts in new (the
   first sample with that hash). */
struct ProbeSlot {
    uint64_t hash;
    uint32_t at;
    uint32_t used;
};

} // namespace

/* Rolling hash of p[0 .. PROBE_WINDOW): sum of p[i] * ROLL_BASE^(W-1-i). */
static inline uint64_t roll_hash(const unsigned char *p)
{
    uint64_t h = 0;
    for (uint32_t i = 0; i < PROBE_WINDOW; i++)
        h = h * ROLL_BASE + p[i];
    return h;
}

/* Slot of hash h in a table of 2^bits slots. */
static inline size_t probe_slot(uint64_t h, uint32_t bits)
{
    return (size_t)((h * 0x9E3779B97F4A7C15ull) >> (64 - bits));
}

/* Filter bit of hash h among 2^bits. */
static inline size_t filter_bit(uint64_t h, uint32_t bits)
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
