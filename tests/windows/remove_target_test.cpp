#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include <zlib.h>

#include "tests/support/message_box_recorder.h"
#include "tests/support/scratch.h"
#include "update/removal.h"

/* One removal step on real files: a file holding any of its listed old
   contents goes with every folder it leaves empty; a changed one stays and is told; an absent one
   is done, its empty folders going too; a read-only one goes. */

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

/* Removes name below install as a removal step whose sources are the
   contents listed (none: a payload without a seal). */
Outcome remove(const std::string &install, const char *name, const std::vector<SealSum> &listed)
{
    std::string target = install + "\\" + name;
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
