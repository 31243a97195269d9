#include <gtest/gtest.h>

#include "update/space_need.h"

/* The room a run needs on one volume, against peaks worked out by hand
   from the steps in run order, in clusters of 4096 bytes (C). */

namespace {

const uint64_t C = 4096;
const int64_t SC = 4096; /* for what is held, which can fall below 0 */

struct Write {
    uint64_t new_size, old_size;
};

struct PeakCase {
    const char *what;
    Write writes[4];
    unsigned count;
    uint64_t peak;    /* the most held at once */
    int64_t held;     /* held after the last step */
};

const PeakCase PEAK_CASES[] = {
    {"no step", {}, 0, 0, 0},
    {"one new file where none stood", {{10 * C, 0}}, 1, 10 * C, 10 * C},
    {"a file beside its old one until the replace", {{14 * C, 15 * C}}, 1, 14 * C, -1 * SC},
    {"each size rounded up to whole clusters", {{C + 1, 1}}, 1, 2 * C, C},
    {"an empty file takes no cluster", {{0, 5 * C}}, 1, 0, -5 * SC},
    /* The test manifest of the full-disk table: 14 beside 15, then 10
       beside 1 twice, then 5 new. */
    {"what earlier replaces freed is used again",
     {{56520, 60000}, {40000, 1}, {40000, 1}, {20000, 0}}, 4, 22 * C, 22 * C},
    {"a shrinking file frees room for the next one", {{2 * C, 8 * C}, {7 * C, 0}}, 2, 2 * C, 1 * C},
    {"the peak is a step in the middle", {{3 * C, 0}, {9 * C, 9 * C}, {1 * C, 4 * C}}, 3, 12 * C, 0},
    {"a moved file: its copy in full beside the one it is read from", {{6 * C, 0}, {6 * C, 0}}, 2, 12 * C, 12 * C},
    {"files above 4 GiB", {{5ull << 30, 3ull << 30}}, 1, 5ull << 30, 2ll << 30},
};

} // namespace

TEST(SpaceNeed, PeakInRunOrder)
{
    for (const PeakCase &c : PEAK_CASES) {
        SCOPED_TRACE(c.what);
        SpaceNeed need = space_need_start(C);
        for (unsigned i = 0; i < c.count; i++)
            space_need_add(&need, c.writes[i].new_size, c.writes[i].old_size);
        EXPECT_EQ(need.peak, c.peak);
        EXPECT_EQ(need.held, c.held);
        EXPECT_EQ(need.files, c.count);
        EXPECT_EQ(space_needed(&need), c.peak + c.count * C + SPACE_MARGIN_BYTES) << "the margin";
    }
}

TEST(SpaceNeed, ClusterSizes)
{
    SpaceNeed unknown = space_need_start(0);
    EXPECT_EQ(unknown.cluster, 4096u) << "a size that cannot be had counts as 4096";
    SpaceNeed large = space_need_start(64 * 1024);
    space_need_add(&large, 1, 0);
    space_need_add(&large, 64 * 1024 + 1, 0);
    EXPECT_EQ(large.peak, 3u * 64 * 1024);
    EXPECT_EQ(space_needed(&large), 5u * 64 * 1024 + SPACE_MARGIN_BYTES);
}

TEST(SpaceNeed, MegabytesForTheBox)
{
    const uint64_t M = SPACE_MEGABYTE;
    EXPECT_EQ(megabytes_up(0), 0u);
    EXPECT_EQ(megabytes_up(1), 1u);
    EXPECT_EQ(megabytes_up(M), 1u);
    EXPECT_EQ(megabytes_up(M + 1), 2u);
    EXPECT_EQ(megabytes_down(M - 1), 0u);
    EXPECT_EQ(megabytes_down(3 * M + M / 2), 3u);
    EXPECT_EQ(megabytes_up(~0ull), 0xFFFFFFFFu);
    /* Whatever falls short shows fewer free than needed. */
    for (uint64_t free : {uint64_t(0), M - 1, M, 5 * M + 7})
        for (uint64_t more : {uint64_t(1), uint64_t(2), M / 2, M})
            EXPECT_LT(megabytes_down(free), megabytes_up(free + more)) << free << " + " << more;
}
