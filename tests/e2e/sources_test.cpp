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

ULONGLONG written_at(const std::string &path)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data))
        return 0;
    return (ULONGLONG)data.ftLastWriteTime.dwHighDateTime << 32 | data.ftLastWriteTime.dwLowDateTime;
}

/* Sets the modification time of every file of tree below folder back to
   2001, so that any later write shows; returns the times as read back. */
std::vector<ULONGLONG> set_back(const std::string &folder, const Tree &tree)
{
    FILETIME old_time = {0x3C5C4000u, 0x01C0F3B0u};
    std::vector<ULONGLONG> times;
    for (const auto &entry : tree) {
        if (entry.first.back() == '\\')
            continue;
        std::string path = join_path(folder, entry.first);
        HANDLE h = CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        EXPECT_NE(h, INVALID_HANDLE_VALUE) << path;
        EXPECT_TRUE(SetFileTime(h, nullptr, nullptr, &old_time));
        CloseHandle(h);
        times.push_back(written_at(path));
    }
    return times;
}

std::vector<ULONGLONG> times_of(const std::string &folder, const Tree &tree)
{
    std::vector<ULONGLONG> times;
    for (const auto &entry : tree)
        if (entry.first.back() != '\\')
            times.push_back(written_at(join_path(folder, entry.first)));
    return times;
}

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

        std::vector<ULONGLONG> times = set_back(folder, expected);
        RunOutcome second = run_patcher(patcher, root);
        EXPECT_TRUE(second.boxes.empty()) << second.boxes[0];
        EXPECT_EQ(second.log, sources_log(folder, false, false));
        EXPECT_EQ(second.status, SUCCEEDED);
        EXPECT_EQ(tree_difference(expected, tree_of(folder)), "");
        EXPECT_EQ(times_of(folder, expected), times) << "the second run wrote a file";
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
