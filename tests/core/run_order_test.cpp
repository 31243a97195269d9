#include <gtest/gtest.h>

#include "update/run_order.h"

/* The run order, written once: file steps are counted in it by the
   builder, the seal and the start-up check, and the dialog runs its stages
   in it. */
TEST(RunOrder, FileStepsAreCountedInTheOrderOfTheStages)
{
    static const FileStep diffs[] = {{0, 0}, {1, 1}};
    static const FileStep extracts[] = {{2, 2}, {3, 2}, {4, 3}};
    static const PatchManifest manifest = {2, diffs, 3, extracts, 4, nullptr};
    ASSERT_EQ(RUN_ORDER[0], STAGE_DIFF);
    ASSERT_EQ(RUN_ORDER[1], STAGE_EXTRACT);
    ASSERT_EQ(RUN_ORDER[2], STAGE_REGISTRY);
    EXPECT_EQ(run_file_step_count(&manifest), 5u);
    struct Expected {
        int is_diff;
        uint32_t number;
        const FileStep *step;
    } expected[] = {
        {1, 0, &diffs[0]}, {1, 1, &diffs[1]}, {0, 0, &extracts[0]}, {0, 1, &extracts[1]}, {0, 2, &extracts[2]},
    };
    for (uint32_t i = 0; i < 5; i++) {
        int is_diff = -1;
        uint32_t number = 99;
        EXPECT_EQ(run_file_step(&manifest, i, &is_diff, &number), expected[i].step) << i;
        EXPECT_EQ(is_diff, expected[i].is_diff) << i;
        EXPECT_EQ(number, expected[i].number) << i;
        EXPECT_EQ(run_file_index(&manifest, is_diff ? STAGE_DIFF : STAGE_EXTRACT, number), i) << i;
    }
    int is_diff = -1;
    EXPECT_EQ(run_file_step(&manifest, 5, &is_diff, nullptr), nullptr);
    EXPECT_EQ(stage_step_count(&manifest, STAGE_REGISTRY), 4u);
}
