#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include <zlib.h>

#include "tests/support/message_box_recorder.h"
#include "tests/support/scratch.h"
#include "update/manifest_seal.h"
#include "update/target_check.h"

/* The check before the first write, against real files: which steps are
   done already, which rebuild (and from which of their sources), which
   files are refused and why, for a manifest whose second target is rebuilt
   and then written whole, and for one built from two old versions with a
   moved file. */

char *g_target_paths[5];

/* This program's yield point (payload/step_yield.h, chosen at link time):
   it goes on at once, as the default does, and counts its calls: one per
   step the check judges, and one per block a whole-file read asks for (and
   one for the end), so that a test can tell how often the check read its
   files. */
static long yields = 0;

int step_yield()
{
    yields++;
    return 1;
}

int step_stopped()
{
    return 0;
}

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
    std::vector<TargetRefusal> why; /* for each refused file */
};

const Case CASES[] = {
    {"AllOld", {"stary a", "stary b", "stary c", nullptr},
     {STEP_REBUILD, STEP_REBUILD, STEP_REBUILD, STEP_WRITE, STEP_WRITE}, {}, {}},
    {"TwoEdited", {"stary a", "zmieniony b", "zmieniony c", nullptr},
     {STEP_REBUILD, STEP_UNCHECKED, STEP_UNCHECKED, STEP_WRITE, STEP_WRITE}, {1, 2}, {REFUSED_OTHER, REFUSED_OTHER}},
    {"MissingFirst", {nullptr, "stary b", "inny c", "stary d"},
     {STEP_UNCHECKED, STEP_REBUILD, STEP_UNCHECKED, STEP_WRITE, STEP_WRITE}, {0, 2}, {REFUSED_ABSENT, REFUSED_OTHER}},
    {"EverythingNew", {"nowy a", "ostateczny b", "nowy c", "cały d"},
     {STEP_DONE, STEP_DONE, STEP_DONE, STEP_DONE, STEP_DONE}, {}, {}},
    {"RebuiltButNotFinal", {"stary a", "nowy b", "stary c", "cały d"},
     {STEP_REBUILD, STEP_DONE, STEP_REBUILD, STEP_DONE, STEP_WRITE}, {}, {}},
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
            g_target_paths[i] = &paths[i][0];
            if (c.installed[i])
                write_file(paths[i], text(c.installed[i]));
        }
        clear_boxes();
        TargetFindings found = {};
        ASSERT_TRUE(check_targets(&seal, &view, &found));
        for (uint32_t i = 0; i < view.file_steps; i++)
            EXPECT_EQ(found.chosen[i], 0u) << "an implied source is the only one";
        EXPECT_TRUE(box_texts().empty()) << "the check shows nothing itself";
        EXPECT_EQ(std::vector<StepTarget>(found.steps, found.steps + view.file_steps), c.steps);
        EXPECT_EQ(std::vector<uint32_t>(found.refused, found.refused + found.refused_count), c.refused);
        EXPECT_EQ(std::vector<TargetRefusal>(found.reasons, found.reasons + found.refused_count), c.why);
        if (!c.refused.empty()) {
            EXPECT_EQ(found.first_refusal, c.why[0]);
        }
        release_targets(&found);
        EXPECT_EQ(found.steps, nullptr);
        for (const std::string &p : paths)
            remove(p.c_str());
        remove(root.c_str());
    }
}

/* A release built from two old versions: gra.exe differs in both; the
   trailer moved in both from Zwiastun.bik to Dodatki_Zwiastun.bik, and a
   copy of it is new as Kopia.bik (both rebuilt from the old name, whose
   removal step is no concern of the check); nowy.txt is new in the first
   old version and changed in the second. */
const char *const MOVED_NAMES[] = {"gra.exe", "Dodatki_Zwiastun.bik", "Zwiastun.bik", "nowy.txt", "Kopia.bik"};
const FileStep MOVED_DIFFS[] = {{0, 0}, {1, 2}, {3, 3}, {4, 2}};
const OldSource MOVED_SOURCES[] = {
    {0, 0, 0, 0}, {0, 0, 1, 1}, /* gra.exe as each old version has it */
    {1, 2, 2, 0},               /* the trailer from its old name */
    {2, 3, 3, 0}, {2, 3, 4, 1}, /* nowy.txt from nothing, or as the second version has it */
    {3, 2, 2, 0},               /* the copy from the same old name */
};
const RemovalStep MOVED_REMOVALS[] = {{2}};
PatchManifest moved_manifest()
{
    PatchManifest m = {4, MOVED_DIFFS, 0, nullptr, 0, nullptr};
    m.removal_count = 1;
    m.removal_steps = MOVED_REMOVALS;
    m.diff_source_count = 6;
    m.diff_sources = MOVED_SOURCES;
    return m;
}
const PatchManifest MOVED = moved_manifest();

/* Each listed source's content, in the order of MOVED_SOURCES (null: the
   empty content), and each step's new one. */
const char *const SOURCE_CONTENT[] = {"gra 1.0", "gra 1.9", "zwiastun", nullptr, "nowy 1.9", "zwiastun"};
const char *const MOVED_NEW[] = {"gra 2.1", "zwiastun", "nowy 2.1", "zwiastun"};

struct SourceCase {
    const char *name;
    const char *installed[5]; /* null: absent */
    std::vector<StepTarget> steps;
    std::vector<uint32_t> chosen;
    std::vector<uint32_t> refused;
    std::vector<TargetRefusal> why;
    std::vector<uint32_t> read; /* the files the check reads, each once: a
                                   file of a size no compared content has
                                   is never read */
};

const SourceCase SOURCE_CASES[] = {
    {"FirstOldVersion", {"gra 1.0", nullptr, "zwiastun", nullptr, nullptr},
     {STEP_REBUILD, STEP_REBUILD, STEP_REBUILD, STEP_REBUILD}, {0, 0, 0, 0}, {}, {}, {0, 1, 2, 3, 4}},
    {"SecondOldVersion", {"gra 1.9", nullptr, "zwiastun", "nowy 1.9", nullptr},
     {STEP_REBUILD, STEP_REBUILD, STEP_REBUILD, STEP_REBUILD}, {1, 0, 1, 0}, {}, {}, {0, 1, 2, 3, 4}},
    /* A second run after the first: the old name is gone and never read. */
    {"EverythingNew", {"gra 2.1", "zwiastun", nullptr, "nowy 2.1", "zwiastun"},
     {STEP_DONE, STEP_DONE, STEP_DONE, STEP_DONE}, {0, 0, 0, 0}, {}, {}, {0, 1, 3, 4}},
    /* A run killed after the trailer was rebuilt: the copy still comes
       from the old name. */
    {"KilledAfterTheMove", {"gra 2.1", "zwiastun", "zwiastun", "nowy 1.9", nullptr},
     {STEP_DONE, STEP_DONE, STEP_REBUILD, STEP_REBUILD}, {0, 0, 1, 0}, {}, {}, {0, 1, 2, 3, 4}},
    /* A file the player has under the new name is not replaced from the
       old one: refused, naming it, unread (it has no size of a content it
       could hold); the old name is then read only for the copy. */
    {"PlayersFileAtTheNewName", {"gra 1.0", "mój zwiastun", "zwiastun", nullptr, nullptr},
     {STEP_REBUILD, STEP_UNCHECKED, STEP_REBUILD, STEP_REBUILD}, {0, 0, 0, 0}, {1}, {REFUSED_OTHER}, {0, 2, 3, 4}},
    /* The old name is missing: both steps name it, once; the edited
       nowy.txt is its own. */
    {"OldNameMissing", {"gra 1.9", nullptr, nullptr, "nowy zmieniony", nullptr},
     {STEP_REBUILD, STEP_UNCHECKED, STEP_UNCHECKED, STEP_UNCHECKED}, {1, 0, 0, 0}, {2, 3}, {REFUSED_ABSENT, REFUSED_OTHER},
     {0, 1, 2, 4}},
    {"OldNameChanged", {"gra zmieniona", nullptr, "inny zwiastun", "nowy 1.9", nullptr},
     {STEP_UNCHECKED, STEP_UNCHECKED, STEP_REBUILD, STEP_UNCHECKED}, {0, 0, 1, 0}, {0, 2}, {REFUSED_OTHER, REFUSED_OTHER},
     {1, 3, 4}},
};

/* The yields of reading the file of content text whole: one per block and
   one for the end (an absent file: none). */
long blocks_of(const char *text)
{
    size_t size = text ? strlen(text) : 0;
    return text ? (long)(size / 4096 + 1 + (size % 4096 != 0)) : 0;
}

TEST(TargetCheck, ChoosesTheFirstSourceItsFileHoldsReadingEachFileOnce)
{
    std::vector<SealSum> sources;
    for (const char *c : SOURCE_CONTENT)
        sources.push_back(c ? sum_of(text(c)) : SealSum{0, 0});
    const uint32_t first_source[] = {0, 2, 3, 5};
    SealDiff diffs[4];
    for (int i = 0; i < 4; i++)
        diffs[i] = {sources[first_source[i]], sum_of(text(MOVED_NEW[i]))};
    SealSum removals[] = {sum_of(text("zwiastun"))};
    Seal seal = {5, 4, 0, 0, 0, nullptr, diffs, nullptr, 1, removals, 6, sources.data()};
    const ManifestView view = manifest_view(&MOVED, MOVED_NAMES, 5);
    for (const SourceCase &c : SOURCE_CASES) {
        SCOPED_TRACE(c.name);
        std::string root = scratch_folder();
        std::string paths[5];
        for (int i = 0; i < 5; i++) {
            paths[i] = join_path(root, MOVED_NAMES[i]);
            g_target_paths[i] = &paths[i][0];
            if (c.installed[i])
                write_file(paths[i], text(c.installed[i]));
        }
        long expected_yields = view.file_steps;
        for (uint32_t file : c.read)
            expected_yields += blocks_of(c.installed[file]);
        clear_boxes();
        yields = 0;
        TargetFindings found = {};
        ASSERT_TRUE(check_targets(&seal, &view, &found));
        EXPECT_EQ(yields, expected_yields) << "each file read once, the unneeded ones not at all";
        EXPECT_TRUE(box_texts().empty());
        EXPECT_EQ(std::vector<StepTarget>(found.steps, found.steps + view.file_steps), c.steps);
        EXPECT_EQ(std::vector<uint32_t>(found.chosen, found.chosen + view.file_steps), c.chosen);
        EXPECT_EQ(std::vector<uint32_t>(found.refused, found.refused + found.refused_count), c.refused);
        EXPECT_EQ(std::vector<TargetRefusal>(found.reasons, found.reasons + found.refused_count), c.why);
        if (!c.refused.empty()) {
            EXPECT_EQ(found.first_refusal, c.why[0]);
        }
        /* What each rebuilding step then reads, and with which chunk. */
        RunStep step;
        for (int more = first_file_step(&view, &step); more; more = next_file_step(&view, &step)) {
            if (found.steps[step.number] != STEP_REBUILD)
                continue;
            StepCheck check;
            seal_step_check(&seal, &view, &step, &check);
            uint32_t chunk = found_source(&found, &seal, &view, &step, &check);
            uint32_t k = c.chosen[step.number];
            uint32_t entry = first_source[step.index] + k;
            EXPECT_EQ(chunk, MOVED_SOURCES[entry].chunk_index) << "step " << step.number;
            EXPECT_TRUE(sums_equal(&check.before, &sources[entry])) << "step " << step.number;
            EXPECT_EQ(check.before_known, 1);
            uint32_t file = MOVED_SOURCES[entry].file_index;
            EXPECT_EQ(check.source_path, file == step.file->target_index ? nullptr : g_target_paths[file])
                << "step " << step.number;
        }
        release_targets(&found);
        EXPECT_EQ(found.chosen, nullptr);
        for (const std::string &p : paths)
            remove(p.c_str());
        remove(root.c_str());
    }
}

/* A file far larger than any content the seal accepts for it is another
   version by its size alone, none of it read; all 64 bits of its size
   count (4 GiB + 4,000 bytes is no 4,000). One of the accepted size is
   read, and its bytes decide. */
struct SizeCase {
    const char *name;
    unsigned long long size; /* of zeros */
    long yields;             /* the blocks read */
};

const SizeCase SIZE_CASES[] = {
    {"FiveGiB", 5ull << 30, 0},
    {"ThreeGiB", 3ull << 30, 0},
    {"FourGiBAndTheExpectedSize", (4ull << 30) + 4000, 0},
    {"ALittleLarger", 4001, 0},
    {"TheExpectedSizeOtherBytes", 4000, 2},
};

TEST(TargetCheck, AFileOfNoAcceptedSizeIsAnotherVersionUnread)
{
    const char *const names[] = {"gra.dat"};
    const FileStep diffs[] = {{0, 0}};
    const PatchManifest manifest = {1, diffs, 0, nullptr, 0, nullptr};
    Bytes old_content(4000, 'o'), new_content(3000, 'n');
    SealDiff sums[] = {{sum_of(old_content), sum_of(new_content)}};
    Seal seal = {1, 1, 0, 0, 0, nullptr, sums, nullptr};
    const ManifestView view = manifest_view(&manifest, names, 1);
    for (const SizeCase &c : SIZE_CASES) {
        SCOPED_TRACE(c.name);
        std::string root = scratch_folder();
        std::string path = join_path(root, names[0]);
        g_target_paths[0] = &path[0];
        ASSERT_TRUE(write_sized_file(path, c.size));
        clear_boxes();
        yields = 0;
        TargetFindings found = {};
        ASSERT_TRUE(check_targets(&seal, &view, &found));
        EXPECT_EQ(yields, 1 + c.yields) << "the size decides before any byte is read";
        EXPECT_TRUE(box_texts().empty());
        EXPECT_EQ(found.steps[0], STEP_UNCHECKED);
        EXPECT_EQ(std::vector<uint32_t>(found.refused, found.refused + found.refused_count),
                  std::vector<uint32_t>{0});
        EXPECT_EQ(found.first_refusal, REFUSED_OTHER);
        release_targets(&found);
        remove(path.c_str());
        remove(root.c_str());
    }
}

} // namespace
