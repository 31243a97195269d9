#include <gtest/gtest.h>

#include <stdio.h>

#include <string>
#include <vector>

#include <zlib.h>

#include "tests/support/message_box_recorder.h"
#include "tests/support/scratch.h"
#include "update/target_check.h"

/* The check before the first write, against real files: which steps are
   done already, which rebuild, which targets are refused and why, for a
   manifest whose second target is rebuilt and then written whole. */

char *target_paths[4];

namespace {

const char *const NAMES[] = {"a.exe", "b.dat", "c.dat", "d.txt"};
const FileStep DIFFS[] = {{0, 0}, {1, 1}, {2, 2}};
const FileStep EXTRACTS[] = {{3, 3}, {1, 4}};
const PatchManifest STEPS = {3, DIFFS, 2, EXTRACTS, 0, nullptr};

Bytes text(const char *t)
{
    return bytes_of(t);
}

SealSum sum_of(const Bytes &b)
{
    SealSum s = {(uint32_t)b.size(), (uint32_t)crc32(0, b.data(), (uInt)b.size())};
    return s;
}

/* The old and new content of each difference step, the content of each
   extraction step. */
const char *const OLD[] = {"stary a", "stary b", "stary c"};
const char *const NEW[] = {"nowy a", "nowy b", "nowy c"};
const char *const WHOLE[] = {"cały d", "ostateczny b"};

struct Case {
    const char *name;
    const char *installed[4]; /* null: absent */
    std::vector<StepTarget> steps;
    std::vector<uint32_t> refused;
    TargetRefusal first;
};

const Case CASES[] = {
    {"AllOld", {"stary a", "stary b", "stary c", nullptr},
     {STEP_REBUILD, STEP_REBUILD, STEP_REBUILD, STEP_WRITE, STEP_WRITE}, {}, REFUSED_OTHER},
    {"TwoEdited", {"stary a", "zmieniony b", "zmieniony c", nullptr},
     {STEP_REBUILD, STEP_UNCHECKED, STEP_UNCHECKED, STEP_WRITE, STEP_WRITE}, {1, 2}, REFUSED_OTHER},
    {"MissingFirst", {nullptr, "stary b", "inny c", "stary d"},
     {STEP_UNCHECKED, STEP_REBUILD, STEP_UNCHECKED, STEP_WRITE, STEP_WRITE}, {0, 2}, REFUSED_NOT_OPENED},
    {"EverythingNew", {"nowy a", "ostateczny b", "nowy c", "cały d"},
     {STEP_DONE, STEP_DONE, STEP_DONE, STEP_DONE, STEP_DONE}, {}, REFUSED_OTHER},
    {"RebuiltButNotFinal", {"stary a", "nowy b", "stary c", "cały d"},
     {STEP_REBUILD, STEP_DONE, STEP_REBUILD, STEP_DONE, STEP_WRITE}, {}, REFUSED_OTHER},
};

TEST(TargetCheck, FindsWhatEachStepWillDoBeforeAnyWrite)
{
    SealDiff diffs[3];
    SealSum extracts[2];
    for (int i = 0; i < 3; i++)
        diffs[i] = {sum_of(text(OLD[i])), sum_of(text(NEW[i]))};
    for (int i = 0; i < 2; i++)
        extracts[i] = sum_of(text(WHOLE[i]));
    Seal seal = {5, 3, 2, 0, 0, nullptr, diffs, extracts};
    const ManifestView view = manifest_view(&STEPS, NAMES, 4);
    for (const Case &c : CASES) {
        SCOPED_TRACE(c.name);
        std::string root = scratch_folder();
        std::string paths[4];
        for (int i = 0; i < 4; i++) {
            paths[i] = join_path(root, NAMES[i]);
            target_paths[i] = &paths[i][0];
            if (c.installed[i])
                write_file(paths[i], text(c.installed[i]));
        }
        clear_boxes();
        TargetFindings found = {};
        ASSERT_TRUE(check_targets(&seal, &view, &found));
        EXPECT_TRUE(box_texts().empty()) << "the check shows nothing itself";
        EXPECT_EQ(std::vector<StepTarget>(found.steps, found.steps + view.file_steps), c.steps);
        EXPECT_EQ(std::vector<uint32_t>(found.refused, found.refused + found.refused_count), c.refused);
        if (!c.refused.empty()) {
            EXPECT_EQ(found.first_refusal, c.first);
        }
        release_targets(&found);
        EXPECT_EQ(found.steps, nullptr);
        for (const std::string &p : paths)
            remove(p.c_str());
        remove(root.c_str());
    }
}

} // namespace
