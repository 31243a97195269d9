/*
 * Builds small manifests by hand, makes a view of each with manifest_view and checks what the view
 * answers. The first test walks the file steps from first_file_step through next_file_step,
 * compares them with a written list, and asks stage_file_step for the same steps by stage and
 * index. The second asks step_sources how many sources a step has and then step_source for each of
 * them. Steps are identified by their address in the manifest's tables.
 */
#include <gtest/gtest.h>

#include <vector>

#include "update/manifest_view.h"

/* The view of a manifest: its file steps are met in run order, each with
   its place in run order and in its own table, and the step a stage's run
   performs is the one the walk meets. */

namespace {

// One step as the walk met it: number counts across the stages, while index starts again at 0 in
// each stage's own table.
struct Met {
    uint32_t number;
    RunStage stage;
    uint32_t index;
    const FileStep *file;
};

std::vector<Met> walk(const ManifestView *view)
{
    std::vector<Met> met;
    RunStep step;
    // The one RunStep is both result and cursor: next_file_step moves it on in place, so its
    // fields are copied out before the next call. A manifest without file steps ends the loop
    // before step is read.
    for (int more = first_file_step(view, &step); more; more = next_file_step(view, &step))
        met.push_back({step.number, step.stage, step.index, step.file});
    return met;
}

} // namespace

TEST(ManifestView, FileStepsAreMetInTheOrderOfTheStages)
{
    ASSERT_EQ(RUN_ORDER[0], STAGE_DIFF);
    ASSERT_EQ(RUN_ORDER[1], STAGE_EXTRACT);
    ASSERT_EQ(RUN_ORDER[2], STAGE_REMOVE);
    ASSERT_EQ(RUN_ORDER[3], STAGE_REGISTRY);
    static const FileStep diffs[] = {{0, 0}, {1, 1}};
    static const FileStep extracts[] = {{2, 2}, {3, 2}, {4, 3}};
    static const char *const names[] = {"a", "b", "c", "d", "e"};
    // With two difference steps the first extraction has number 2 and index 0; with none it has
    // number 0 and index 0. Registry steps are counted for their stage but add nothing to
    // file_steps, so their table can be null here.
    struct Case {
        const char *what;
        PatchManifest tables;
        std::vector<Met> expected;
    } cases[] = {
        {"both file stages",
         {2, diffs, 3, extracts, 4, nullptr},
         {{0, STAGE_DIFF, 0, &diffs[0]}, {1, STAGE_DIFF, 1, &diffs[1]}, {2, STAGE_EXTRACT, 0, &extracts[0]},
          {3, STAGE_EXTRACT, 1, &extracts[1]}, {4, STAGE_EXTRACT, 2, &extracts[2]}}},
        {"no difference step", {0, nullptr, 2, extracts, 0, nullptr},
         {{0, STAGE_EXTRACT, 0, &extracts[0]}, {1, STAGE_EXTRACT, 1, &extracts[1]}}},
        {"no extraction step", {1, diffs, 0, nullptr, 1, nullptr}, {{0, STAGE_DIFF, 0, &diffs[0]}}},
        {"registry steps only", {0, nullptr, 0, nullptr, 2, nullptr}, {}},
    };
    for (const Case &c : cases) {
        const ManifestView view = manifest_view(&c.tables, names, 5);
        EXPECT_EQ(view.stage_steps[STAGE_DIFF], c.tables.diff_count) << c.what;
        EXPECT_EQ(view.stage_steps[STAGE_EXTRACT], c.tables.extract_count) << c.what;
        EXPECT_EQ(view.stage_steps[STAGE_REGISTRY], c.tables.registry_count) << c.what;
        EXPECT_EQ(view.file_steps, c.expected.size()) << c.what;
        std::vector<Met> met = walk(&view);
        // The loop below indexes both lists by the same i, so a differing length has to end the
        // test here.
        ASSERT_EQ(met.size(), c.expected.size()) << c.what;
        for (size_t i = 0; i < met.size(); i++) {
            EXPECT_EQ(met[i].number, c.expected[i].number) << c.what << " " << i;
            EXPECT_EQ(met[i].stage, c.expected[i].stage) << c.what << " " << i;
            EXPECT_EQ(met[i].index, c.expected[i].index) << c.what << " " << i;
            // The addresses are compared, so the view has to hand out the manifest's own entries
            // and not copies.
            EXPECT_EQ(met[i].file, c.expected[i].file) << c.what << " " << i;
            /* The stage's run performs the step the walk meets. */
            RunStep step = stage_file_step(&view, met[i].stage, met[i].index);
            EXPECT_EQ(step.number, met[i].number) << c.what << " " << i;
            EXPECT_EQ(step.file, met[i].file) << c.what << " " << i;
        }
    }
}

/* A step's sources: those listed for it, in their order, or the one implied
   by the step itself (its target, the first old folder, its chunk). */
TEST(ManifestView, AStepHasItsListedSourcesOrTheImpliedOne)
{
    static const FileStep diffs[] = {{0, 0}, {1, 1}, {2, 3}, {3, 5}};
    static const RemovalStep removals[] = {{4}, {5}};
    /* step, file, chunk, old folder */
    static const OldSource diff_sources[] = {{1, 1, 1, 0}, {1, 6, 2, 1}, {2, 6, 3, 2}};
    static const OldSource removal_sources[] = {{1, 5, 0, 0}, {1, 5, 0, 2}};
    static const char *const names[] = {"a", "b", "c", "d", "e", "f", "g"};
    PatchManifest tables = {4, diffs, 0, nullptr, 0, nullptr, 2, removals, 3, diff_sources, 2, removal_sources};
    const ManifestView view = manifest_view(&tables, names, 7);
    const struct {
        RunStage stage;
        uint32_t index;
        bool listed;
        // first is where the step's entries begin in the whole source table: difference step 2 has
        // first 2, because entries 0 and 1 belong to step 1.
        uint32_t count, first;
        std::vector<OldSource> expected; /* step, file, chunk, old folder */
    } cases[] = {
        {STAGE_DIFF, 0, false, 1, 0, {{0, 0, 0, 0}}},
        {STAGE_DIFF, 1, true, 2, 0, {{1, 1, 1, 0}, {1, 6, 2, 1}}},
        {STAGE_DIFF, 2, true, 1, 2, {{2, 6, 3, 2}}},
        {STAGE_DIFF, 3, false, 1, 0, {{3, 3, 5, 0}}},
        {STAGE_REMOVE, 0, false, 1, 0, {{0, 4, 0, 0}}},
        {STAGE_REMOVE, 1, true, 2, 0, {{1, 5, 0, 0}, {1, 5, 0, 2}}},
    };
    for (const auto &c : cases) {
        StepSources sources = step_sources(&view, c.stage, c.index);
        ASSERT_EQ(sources.count, c.count) << c.stage << " " << c.index;
        ASSERT_EQ(sources.listed != nullptr, c.listed) << c.stage << " " << c.index;
        // An implied source has no place in a table, so first is compared for listed ones only.
        if (c.listed) {
            EXPECT_EQ(sources.first, c.first);
        }
        // k counts within the step's own sources, not within the table: for difference step 2, k =
        // 0 gives table entry 2.
        for (uint32_t k = 0; k < sources.count; k++) {
            OldSource got = step_source(&view, &sources, k);
            EXPECT_EQ(got.step, c.index);
            EXPECT_EQ(got.file_index, c.expected[k].file_index) << c.stage << " " << c.index << " " << k;
            EXPECT_EQ(got.chunk_index, c.expected[k].chunk_index);
            EXPECT_EQ(got.old_folder, c.expected[k].old_folder);
        }
    }
}
