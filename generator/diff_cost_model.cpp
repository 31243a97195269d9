/* diff_cost_model.cpp -- the cost settings the parses try, and the cost
   model of one of them for a given new file. */
#include "generator/diff_parts.h"

/* 16 x log2(total / count), fractional part by repeated squaring. */
static int32_t bits_16(uint64_t total, uint64_t count)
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

namespace {

/* One cost setting, in 1/16 bit. */
struct CostSetting {
    int32_t copy_far;   /* a copy far from the previous copy's offset */
    int32_t copy_near;  /* within 64 KiB of it */
    int32_t copy_close; /* within 256 bytes of it */
    int32_t lit_head;   /* a literal command's word */
    int32_t lit_scale;  /* literal bytes, 16 = the new file's order-0 cost */
    int32_t copy_rep;   /* off a copy as long as one of the last two */
    int32_t lit_rep;    /* off a literal as long as the last one */
};

/* The settings of the first round. The first is the one level 1 uses.
   Each has won on some real pair. */
const CostSetting SETTING[COST_SETTINGS] = {
    {1000, 800, 700, 224, 16, 0, 0},
    {1000, 800, 700, 224, 16, 320, 96},
    {1280, 1000, 900, 256, 16, 0, 0},
    {640, 480, 384, 224, 16, 0, 0},
};

/* A setting of the second round, for small streams: a setting of the
   first round with its copy costs and literal byte costs scaled. */
struct ExtraSetting {
    int32_t copy_scale; /* copy costs x copy_scale / 16 */
    int32_t lit_scale;  /* literal bytes, 16 = the new file's order-0 cost */
    int base;           /* the first round's setting scaled (0 or 1) */
};

const ExtraSetting EXTRA_SETTING[EXTRA_SETTINGS] = {
    {24, 16, 0}, {32, 16, 0}, {48, 16, 0}, {64, 16, 0},
    {24, 24, 0}, {48, 24, 0}, {32, 12, 0}, {96, 16, 0},
    {24, 16, 1}, {32, 16, 1}, {48, 16, 1}, {32, 12, 1},
};

} // namespace

/* Fills *cm with setting v (0 .. COST_SETTINGS + EXTRA_SETTINGS); literal
   byte costs come from hist, the byte histogram of the new file (new_size
   bytes, order 0), clamped to 1 .. 10 bits, then scaled. */
void cost_model(const uint64_t hist[256], uint32_t new_size, int v,
                DiffCostModel *cm)
{
    const CostSetting *set;
    int32_t copy_scale = 16, lit_scale;
    if (v < COST_SETTINGS) {
        set = &SETTING[v];
        lit_scale = set->lit_scale;
    } else {
        const ExtraSetting &x = EXTRA_SETTING[v - COST_SETTINGS];
        set = &SETTING[x.base];
        copy_scale = x.copy_scale;
        lit_scale = x.lit_scale;
    }
    cm->copy_far = set->copy_far * copy_scale / 16;
    cm->copy_near = set->copy_near * copy_scale / 16;
    cm->copy_close = set->copy_close * copy_scale / 16;
    cm->lit_head = set->lit_head;
    cm->copy_rep = set->copy_rep;
    cm->lit_rep = set->lit_rep;
    uint64_t total = 256 + (uint64_t)new_size;
    for (int i = 0; i < 256; i++) {
        int32_t b = bits_16(total, hist[i]);
        b = b < 16 ? 16 : (b > 160 ? 160 : b);
        cm->lit_byte[i] = b * lit_scale / 16;
    }
}

