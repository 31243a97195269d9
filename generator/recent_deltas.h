/* recent_deltas.h -- the deltas of the last matches, most recent first:
   what the walk of nearly equal files, the candidate search and the parse
   try again where the new file stops matching at the current delta (a
   changed pointer or a few inserted bytes inside a long match). Inline:
   they run once per match found. */
#ifndef WYX_GENERATOR_RECENT_DELTAS_H
#define WYX_GENERATOR_RECENT_DELTAS_H

#include <cstdint>

/* Most deltas a list keeps. */
const int RECENT_DELTAS_MAX = 16;

/* delta[0 .. count) are distinct, delta[0] the most recent; at most cap of
   them are kept. */
struct RecentDeltas {
    int32_t delta[RECENT_DELTAS_MAX];
    int count;
    int cap; /* 1 .. RECENT_DELTAS_MAX */
};

/* Makes *r an empty list keeping up to cap deltas (1 .. RECENT_DELTAS_MAX). */
inline void recent_deltas_init(RecentDeltas *r, int cap)
{
    r->count = 0;
    r->cap = cap;
}

/* Puts d first in *r: moved to the front when *r holds it, else added
   there, the oldest dropped when *r already holds cap deltas. */
inline void recent_deltas_push(RecentDeltas *r, int32_t d)
{
    int k = 0;
    while (k < r->count && r->delta[k] != d)
        k++;
    if (k == r->count && r->count < r->cap)
        r->count++;
    if (k == r->count)
        k = r->count - 1;
    for (; k > 0; k--)
        r->delta[k] = r->delta[k - 1];
    r->delta[0] = d;
}

#endif
