#include <gtest/gtest.h>

#include <windows.h>

#include <string.h>

#include <string>
#include <vector>

#include <zlib.h>

#include "messages/catalogue.h"
#include "tests/support/message_box_recorder.h"
#include "tests/support/scratch.h"
#include "update/removal.h"

/* One removal step on real files: a file holding any of its listed old
   contents goes with every folder it leaves empty; a changed one stays and is told; an absent one
   is done, its empty folders going too; a read-only one goes; one the system reports deleted
   while it stays is a failure. */

namespace {

SealSum sum_of(const Bytes &b)
{
    SealSum s = {(uint32_t)b.size(), (uint32_t)crc32(0, b.data(), (uInt)b.size())};
    return s;
}

bool exists(const std::string &path)
{
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

struct Outcome {
    int result;
    RemovalDecision decided;
};

/* The UTF-8 of a code page 1250 text, as the patcher lays out its target
   paths from the manifest's names. */
std::string utf8_of_cp1250(const std::string &text)
{
    std::wstring wide(text.size() + 1, L'\0');
    int units = MultiByteToWideChar(1250, 0, text.c_str(), -1, &wide[0], (int)wide.size());
    std::string utf8(4 * units, '\0');
    int bytes = WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, &utf8[0], (int)utf8.size(), nullptr, nullptr);
    utf8.resize(bytes > 0 ? bytes - 1 : 0);
    return utf8;
}

/* Removes name (code page 1250, as the manifest holds it) below install as
   a removal step whose sources are the contents listed (none: a payload
   without a seal); the target path is UTF-8, as the patcher's are. */
Outcome remove(const std::string &install, const char *name, const std::vector<SealSum> &listed)
{
    std::string target = utf8_of_cp1250(install + "\\" + name);
    std::vector<char> path(target.begin(), target.end());
    path.push_back('\0');
    std::vector<SealSum> sums = listed;
    std::vector<OldSource> entries(listed.size(), OldSource{0, 0, 0, 0});
    Seal seal = {};
    seal.removal_count = 1;
    seal.removals = sums.data();
    seal.removal_source_count = (uint32_t)sums.size();
    seal.removal_sources = sums.data();
    StepSources sources = {STAGE_REMOVE, 0, entries.data(), 0, (uint32_t)entries.size()};
    Outcome o;
    o.decided = REMOVAL_DELETE;
    o.result = remove_target(path.data(), name, listed.empty() ? nullptr : &seal, &sources, &o.decided);
    EXPECT_EQ(std::string(path.data()), target) << "the path is restored";
    return o;
}

} // namespace

TEST(RemoveTarget, TheOldFileGoesWithTheFoldersItLeavesEmpty)
{
    std::string install = scratch_folder();
    const Bytes old_file = bytes_of("stary plik");
    const std::vector<SealSum> listed = {sum_of(bytes_of("inna stara wersja")), sum_of(old_file)};
    CreateDirectoryA((install + "\\Filmy").c_str(), nullptr);
    CreateDirectoryA((install + "\\Filmy\\Stare").c_str(), nullptr);
    CreateDirectoryA((install + "\\Filmy\\Stare\\Puste").c_str(), nullptr);
    CreateDirectoryA((install + "\\Dane").c_str(), nullptr);
    write_file(install + "\\Filmy\\Stare\\Puste\\a.bik", old_file);
    write_file(install + "\\Filmy\\inny.bik", bytes_of("zostaje"));
    write_file(install + "\\Dane\\zmieniony.ini", bytes_of("gracz to zmieni\xB3"));
    write_file(install + "\\Dane\\tylko.txt", old_file);
    SetFileAttributesA((install + "\\Dane\\tylko.txt").c_str(), FILE_ATTRIBUTE_READONLY);
    clear_boxes();

    Outcome o = remove(install, "Filmy\\Stare\\Puste\\a.bik", listed);
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(o.decided, REMOVAL_DELETE);
    EXPECT_FALSE(exists(install + "\\Filmy\\Stare")) << "both folders left empty go";
    EXPECT_TRUE(exists(install + "\\Filmy\\inny.bik")) << "a folder with another file stays";

    o = remove(install, "Dane\\zmieniony.ini", listed);
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(o.decided, REMOVAL_KEEP) << "a changed file stays";
    EXPECT_TRUE(exists(install + "\\Dane\\zmieniony.ini"));

    o = remove(install, "Dane\\tylko.txt", {listed[1]});
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(o.decided, REMOVAL_DELETE);
    EXPECT_FALSE(exists(install + "\\Dane\\tylko.txt")) << "a read-only old file goes";

    o = remove(install, "Dane\\zmieniony.ini", {});
    EXPECT_EQ(o.decided, REMOVAL_KEEP) << "without a seal nothing goes";
    EXPECT_TRUE(exists(install + "\\Dane\\zmieniony.ini"));

    /* A killed run removed the file but not its folder: a second run does. */
    CreateDirectoryA((install + "\\Puste").c_str(), nullptr);
    o = remove(install, "Puste\\b.dat", listed);
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(o.decided, REMOVAL_ABSENT) << "nothing to remove";
    EXPECT_FALSE(exists(install + "\\Puste"));
    EXPECT_TRUE(exists(install)) << "the install folder itself stays";
    EXPECT_TRUE(box_texts().empty());
}

/* Names whose letters take two bytes in UTF-8 and one in code page 1250:
   the folders the removed file leaves empty go, a folder beside them that
   is not the file's stays, and so do the install folder and a folder that
   still holds something. */
TEST(RemoveTarget, FoldersOfMultiByteNamesAreFoundInTheTargetPath)
{
    struct Row {
        const char *folders[3]; /* made in this order, each empty but for the file */
        const char *name;       /* the file removed */
        const char *stays[2];   /* what must be there afterwards */
        const char *gone[2];    /* what must not */
    };
    const Row rows[] = {
        {{"Dane", "Dane\\Łódź"}, "Dane\\Łódź\\ż.dat", {}, {"Dane"}},
        /* Cut four bytes too far right, the path named Mapy\Ł. */
        {{"Mapy", "Mapy\\Ł", "Mapy\\Łąę"}, "Mapy\\Łąę\\x.dat", {"Mapy\\Ł"}, {"Mapy\\Łąę"}},
        {{"Śląsk", "Śląsk\\Źródła"}, "Śląsk\\Źródła\\żółw.bmp", {"Śląsk\\inny.txt"}, {"Śląsk\\Źródła"}},
    };
    for (const Row &row : rows) {
        std::string install = scratch_folder();
        const Bytes old_file = bytes_of(row.name);
        for (const char *folder : row.folders)
            if (folder)
                CreateDirectoryA((install + "\\" + folder).c_str(), nullptr);
        write_file(install + "\\" + row.name, old_file);
        for (const char *kept : row.stays)
            if (kept && strchr(kept, '.'))
                write_file(install + "\\" + kept, bytes_of("zostaje"));
        clear_boxes();

        Outcome o = remove(install, row.name, {sum_of(old_file)});
        EXPECT_EQ(o.result, 1) << row.name;
        EXPECT_NE(o.decided, REMOVAL_KEEP) << row.name;
        EXPECT_FALSE(exists(install + "\\" + row.name)) << row.name;
        for (const char *kept : row.stays) {
            if (kept) {
                EXPECT_TRUE(exists(install + "\\" + kept)) << row.name << ": " << kept << " stays";
            }
        }
        for (const char *went : row.gone) {
            if (went) {
                EXPECT_FALSE(exists(install + "\\" + went)) << row.name << ": " << went << " goes";
            }
        }
        EXPECT_TRUE(exists(install)) << row.name << ": the install folder itself stays";
        EXPECT_TRUE(box_texts().empty()) << row.name;
    }
}

/* Folders whose names the disk holds in another case than the manifest,
   beyond ASCII too: no link leads there (the path the system gives for
   the file is the install folder's with the same names, in its own case),
   so the file goes with its folders. */
TEST(RemoveTarget, FoldersInAnotherCaseAreNoLink)
{
    std::string install = scratch_folder();
    const Bytes old_file = bytes_of("stary plik");
    CreateDirectoryA((install + "\\Łódź").c_str(), nullptr);
    CreateDirectoryA((install + "\\Łódź\\Mapy").c_str(), nullptr);
    write_file(install + "\\Łódź\\Mapy\\trasa.dat", old_file);
    clear_boxes();

    Outcome o = remove(install, "łÓDŹ\\MAPY\\Trasa.dat", {sum_of(old_file)});
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(o.decided, REMOVAL_DELETE);
    EXPECT_FALSE(exists(install + "\\Łódź")) << "the file and both folders go";
    EXPECT_TRUE(box_texts().empty());
}

/* A file another handle holds open with delete sharing: the system reports
   it deleted, and it stays until that handle closes. The step fails with
   the delete failure box; once the handle is closed and the file has gone,
   the next run finishes the step, its folder going too. */
TEST(RemoveTarget, AFileTheSystemReportsDeletedButStillThereIsAFailure)
{
    std::string install = scratch_folder();
    const Bytes old_file = bytes_of("stary plik");
    CreateDirectoryA((install + "\\Gone").c_str(), nullptr);
    std::string path = install + "\\Gone\\g.dat";
    write_file(path, old_file);
    HANDLE holder = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    clear_boxes();

    Outcome o = remove(install, "Gone\\g.dat", {sum_of(old_file)});
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(box_texts(), std::vector<std::string>{message(MSG_DELETE_FAILED, path)});
    EXPECT_TRUE(exists(install + "\\Gone")) << "the folder of a file that stays stays";

    EXPECT_EQ(read_file(path), old_file) << "it stays whole";
    CloseHandle(holder);
    clear_boxes();
    o = remove(install, "Gone\\g.dat", {sum_of(old_file)});
    EXPECT_EQ(o.result, 1);
    EXPECT_NE(o.decided, REMOVAL_KEEP);
    EXPECT_FALSE(exists(install + "\\Gone"));
    EXPECT_TRUE(box_texts().empty());
}
