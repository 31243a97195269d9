#ifndef WYX_TESTS_SUPPORT_SEEDED_RANDOM_H
#define WYX_TESTS_SUPPORT_SEEDED_RANDOM_H

#include <stddef.h>
#include <stdint.h>

#include "tests/support/chain_writer.h"

/* A random source that a seed repeats (splitmix64), the same on every
   platform: for tests that draw moments or content and print their seed. */
struct Rng {
    uint64_t state;
};

uint64_t rng_next(Rng *rng);

/* Uniform in [0, 1). */
double rng_unit(Rng *rng);

/* Uniform in [0, n), n > 0. */
size_t rng_below(Rng *rng, size_t n);

/* n bytes of the source, eight to a draw. */
Bytes random_bytes(size_t n, Rng *rng);

#endif
