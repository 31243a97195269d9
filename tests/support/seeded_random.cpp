/*
 * Advances the caller's state by a constant per draw and mixes it into numbers and bytes, so equal
 * seeds and equal calls give equal results.
 */
#include "tests/support/seeded_random.h"

uint64_t rng_next(Rng *rng)
{
    uint64_t z = (rng->state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

double rng_unit(Rng *rng)
{
    // The top 53 bits over 2^53 reach at most 1 - 2^-53.
    return (double)(rng_next(rng) >> 11) / 9007199254740992.0;
}

size_t rng_below(Rng *rng, size_t n)
{
    return (size_t)(rng_next(rng) % n);
}

Bytes random_bytes(size_t n, Rng *rng)
{
    Bytes b(n);
    for (size_t i = 0; i < n; i += 8) {
        uint64_t word = rng_next(rng);
        // Low byte first by shifts, whatever the machine's byte order; for n = 10 the second draw
        // gives two bytes.
        for (size_t k = 0; k < 8 && i + k < n; k++)
            b[i + k] = (unsigned char)(word >> (8 * k));
    }
    return b;
}
