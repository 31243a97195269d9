#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "tests/e2e/fixture.h"
#include "tests/e2e/patcher_run.h"
#include "tests/e2e/sealed_build.h"
#include "tests/e2e/sources_release.h"
#include "tests/support/expected_texts.h"
#include "tests/support/scratch.h"

/* One patcher built from two old versions, end to end: the patcher linked
   with the sources manifest (tests/support/sources_manifest.cpp), sealed by
   wyxpack's own build code from both old folders and the new one, run
   under Wine through the real dialog on an installation of each. The texts
   it expects are those of tests/support/expected_texts.h. */

namespace {

class Sources : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        root = scratch_folder();
        release = sources_release(30000, 300000);
        patcher = build_sealed_patcher_from(windows_path(WYX_SOURCES_PATCHER), root,
                                            {release.old_versions[0], release.old_versions[1]}, release.new_files,
                                            join_path(root, "patch.exe"));
        expected = tree_of(join_path(root, "new"));
    }

    void SetUp() override
    {
        ASSERT_FALSE(patcher.empty());
        folder = join_path(scratch_folder(), "Gry\\Vantrell Łódź");
        unregister_installation();
        register_installation(folder);
    }

    void TearDown() override
    {
        unregister_installation();
    }

    static std::string root, patcher;
    static SourcesRelease release;
    static Tree expected;
    std::string folder;
};

std::string Sources::root, Sources::patcher;
SourcesRelease Sources::release;
Tree Sources::expected;

} // namespace

/* Each old version becomes the new tree exactly: the moved trailer rebuilt
   from its old name, which then goes, the file new to the first version
   rebuilt from nothing, the file of two contents removed in either. A
   second run finds everything done: the same log (the removals find no
   file), nothing written, every
   modification time kept. */
TEST_F(Sources, EachOldVersionBecomesTheNewTree)
{
    for (int version = 1; version <= 2; version++) {
        SCOPED_TRACE("old version " + std::to_string(version));
        remove_folder(folder);
        write_installation(folder, release.old_versions[version - 1]);
        RunOutcome first = run_patcher(patcher, root);
        EXPECT_TRUE(first.boxes.empty()) << first.boxes[0];
        EXPECT_EQ(first.log, sources_log(folder));
        EXPECT_EQ(first.status, SUCCEEDED);
        EXPECT_EQ(tree_difference(expected, tree_of(folder)), "");

        FileTimes times;
        EXPECT_TRUE(set_back_times(folder, &times)) << "a file's time was not set back";
        RunOutcome second = run_patcher(patcher, root);
        EXPECT_TRUE(second.boxes.empty()) << second.boxes[0];
        EXPECT_EQ(second.log, sources_log(folder, false, false));
        EXPECT_EQ(second.status, SUCCEEDED);
        EXPECT_EQ(tree_difference(expected, tree_of(folder)), "");
        EXPECT_EQ(file_times(folder), times) << "the second run wrote a file";
    }
    if (!testing::Test::HasFailure())
        remove_folder(folder);
}

/* An installation of the second version whose executable the player
   changed and whose trailer's old name is missing: nothing is written, the
   log lists both (the trailer's step names the old name, its new one being
   absent), the box names the first. Once both are back, the update
   finishes. */
TEST_F(Sources, AnInstallationOfNeitherVersionIsRefusedBeforeAnyWrite)
{
    const std::vector<InstalledFile> &installed = release.old_versions[1];
    Bytes edited = installed[0].content;
    edited[500] ^= 0xFF;
    std::vector<InstalledFile> changed = {{SOURCES_EXE, edited}};
    for (const InstalledFile &f : installed)
        if (f.name != std::string(SOURCES_EXE) && f.name != std::string(SOURCES_OLD_TRAILER))
            changed.push_back(f);
    write_installation(folder, changed);
    Tree before = tree_of(folder);
    std::string exe = join_path(folder, SOURCES_EXE), old_trailer = join_path(folder, SOURCES_OLD_TRAILER);

    RunOutcome o = run_patcher(patcher, root);
    EXPECT_EQ(o.boxes, std::vector<std::string>{message(OTHER_VERSION, exe)});
    EXPECT_EQ(o.log, refused_line(exe) + missing_line(old_trailer));
    EXPECT_EQ(o.status, FAILED);
    EXPECT_EQ(tree_difference(before, tree_of(folder)), "") << "every file as it was, no wyx*.tmp";

    write_installation(folder, installed);
    RunOutcome again = run_patcher(patcher, root);
    EXPECT_TRUE(again.boxes.empty()) << again.boxes[0];
    EXPECT_EQ(again.log, sources_log(folder));
    EXPECT_EQ(again.status, SUCCEEDED);
    EXPECT_EQ(tree_difference(expected, tree_of(folder)), "");
    if (!testing::Test::HasFailure())
        remove_folder(folder);
}
