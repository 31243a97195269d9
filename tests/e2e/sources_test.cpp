#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "tests/e2e/fixture.h"
#include "tests/e2e/patcher_run.h"
#include "tests/e2e/sealed_build.h"
#include "tests/support/scratch.h"

/* One patcher built from two old versions, end to end: the patcher linked
   with the sources manifest (tests/support/sources_manifest.cpp), sealed by
   wyxpack's own build code from both old folders and the new one, run
   under Wine through the real dialog on an installation of each. The texts
   are spelled here in plain Polish letters (stored as code page 1250 by the
   compiler), not taken from the product's catalogue. */

namespace {

const char SUCCEEDED_TEXT[] = "Uaktualnienie gry Vantrell PL zakończone pomyślnie";
const char FAILED_TEXT[] = "Uaktualnienie gry Vantrell PL nie powiodło się";
const char OTHER_VERSION[] = "Plik \"%s\" jest w innej wersji niż ta, którą uaktualnia ta poprawka.";

const char EXE[] = "Gra.exe";
const char TRAILER[] = "Filmy\\Dodatki\\Zwiastun.bik";
const char OLD_TRAILER[] = "Filmy\\Zwiastun.bik";
const char GONE[] = "Dane\\stary.dat";
const char NEW_TEXT[] = "Dane\\nowy.txt";
const char COMMON[] = "Dane\\wspólny.dat";

Bytes exe_of(int version)
{
    Bytes b = pattern_bytes(30000, 3);
    for (int v = 1; v <= version; v++) {
        b[1000 * v] ^= 0x5A;
        Bytes more = bytes_of("wersja " + std::to_string(v));
        b.insert(b.begin() + 7000 * v, more.begin(), more.end());
    }
    return b;
}

/* The trailer: large, so that shipping it whole would show. */
Bytes trailer()
{
    return pattern_bytes(300000, 8);
}

/* The two old versions and the new one. */
std::vector<InstalledFile> old_version(int version)
{
    std::vector<InstalledFile> files = {{EXE, exe_of(version)},
                                        {OLD_TRAILER, trailer()},
                                        {GONE, bytes_of("stary plik " + std::to_string(version))},
                                        {COMMON, pattern_bytes(2000, 4)}};
    if (version == 2)
        files.push_back({NEW_TEXT, bytes_of("nowy tekst 2.0\r\n")});
    return files;
}

std::vector<InstalledFile> new_version()
{
    return {{EXE, exe_of(3)},
            {TRAILER, trailer()},
            {NEW_TEXT, bytes_of("nowy tekst 2.1\r\nz dodatkiem\r\n")},
            {COMMON, pattern_bytes(2000, 4)}};
}

std::string file_line(const std::string &folder, const char *name)
{
    return "Uaktualnianie pliku \"" + folder + "\\" + name + "\"... OK\r\n";
}

std::string removal_line(const std::string &folder, const char *name)
{
    return "Usuwanie pliku \"" + folder + "\\" + name + "\"... OK\r\n";
}

/* The log of a run that goes through: the difference steps, the removals. */
std::string full_log(const std::string &folder)
{
    return file_line(folder, EXE) + file_line(folder, TRAILER) + file_line(folder, NEW_TEXT) +
           removal_line(folder, OLD_TRAILER) + removal_line(folder, GONE);
}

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
        patcher = build_sealed_patcher_from(windows_path(WYX_SOURCES_PATCHER), root, {old_version(1), old_version(2)},
                                            new_version(), join_path(root, "patch.exe"));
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
    static Tree expected;
    std::string folder;
};

std::string Sources::root, Sources::patcher;
Tree Sources::expected;

} // namespace

/* Each old version becomes the new tree exactly: the moved trailer rebuilt
   from its old name, which then goes, the file new to the first version
   rebuilt from nothing, the file of two contents removed in either. A
   second run finds everything done: the same log, nothing written, every
   modification time kept. */
TEST_F(Sources, EachOldVersionBecomesTheNewTree)
{
    for (int version = 1; version <= 2; version++) {
        SCOPED_TRACE("old version " + std::to_string(version));
        remove_folder(folder);
        write_installation(folder, old_version(version));
        RunOutcome first = run_patcher(patcher, root);
        EXPECT_TRUE(first.boxes.empty()) << first.boxes[0];
        EXPECT_EQ(first.log, full_log(folder));
        EXPECT_EQ(first.status, SUCCEEDED_TEXT);
        EXPECT_EQ(tree_difference(expected, tree_of(folder)), "");

        std::vector<ULONGLONG> times = set_back(folder, expected);
        RunOutcome second = run_patcher(patcher, root);
        EXPECT_TRUE(second.boxes.empty()) << second.boxes[0];
        EXPECT_EQ(second.log, full_log(folder));
        EXPECT_EQ(second.status, SUCCEEDED_TEXT);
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
    std::vector<InstalledFile> installed = old_version(2);
    Bytes edited = installed[0].content;
    edited[500] ^= 0xFF;
    std::vector<InstalledFile> changed = {{EXE, edited}};
    for (const InstalledFile &f : installed)
        if (f.name != std::string(EXE) && f.name != std::string(OLD_TRAILER))
            changed.push_back(f);
    write_installation(folder, changed);
    Tree before = tree_of(folder);
    std::string exe = join_path(folder, EXE), old_trailer = join_path(folder, OLD_TRAILER);

    RunOutcome o = run_patcher(patcher, root);
    EXPECT_EQ(o.boxes, std::vector<std::string>{message(OTHER_VERSION, exe)});
    EXPECT_EQ(o.log, refused_line(exe) + refused_line(old_trailer));
    EXPECT_EQ(o.status, FAILED_TEXT);
    EXPECT_EQ(tree_difference(before, tree_of(folder)), "") << "every file as it was, no wyx*.tmp";

    write_installation(folder, installed);
    RunOutcome again = run_patcher(patcher, root);
    EXPECT_TRUE(again.boxes.empty()) << again.boxes[0];
    EXPECT_EQ(again.log, full_log(folder));
    EXPECT_EQ(again.status, SUCCEEDED_TEXT);
    EXPECT_EQ(tree_difference(expected, tree_of(folder)), "");
    if (!testing::Test::HasFailure())
        remove_folder(folder);
}
