#include <gtest/gtest.h>

#include "builder/pack_plan.h"
#include "tests/builder/builder_fixture.h"

/* The file steps of a release derived from two folders. */

namespace {

Bytes game(uint32_t seed)
{
    Bytes b = pattern_bytes(50000, 1);
    b[1000 + seed] ^= 0x55;
    return b;
}

TEST(Plan, StepsFromTwoFolders)
{
    std::string root = scratch_folder();
    std::string old_dir = join_path(root, "old"), new_dir = join_path(root, "new");
    std::string lodz = spelt("Łódź.dat", "\xC5\x81\xC3\xB3" "d\xC5\xBA.dat");
    write_tree(old_dir, {{"Gra.exe", game(0)},
                         {"bez zmian.txt", bytes_of("ten sam")},
                         {"czytaj.txt", bytes_of("stary tekst")},
                         {"Dane\\stary.dat", bytes_of("usuni\xEAty")}});
    write_tree(new_dir, {{"Gra.exe", game(1)},
                         {"bez zmian.txt", bytes_of("ten sam")},
                         {"czytaj.txt", bytes_of("zupe\xB3nie inny, d\xB3u\xBFszy tekst wydania")},
                         {"Dane\\Trasy\\" + lodz, bytes_of("trasa")},
                         {"Dane\\Trasy\\kopia.dat", bytes_of("trasa")}});
    reset_status();
    Plan plan;
    ASSERT_TRUE(plan_release(old_dir.c_str(), new_dir.c_str(), 9, &plan));
    struct Expected {
        int is_diff;
        const char *name;
        uint32_t chunk;
    } expected[] = {
        {1, "Gra.exe", 0},                  /* two bytes changed: the stream is small */
        {0, "Dane\\Trasy\\kopia.dat", 1},   /* new, and the same as the next */
        {0, "Dane\\Trasy\\Łódź.dat", 1},
        {0, "czytaj.txt", 2},               /* changed all over: the whole file is smaller */
    };
    ASSERT_EQ(plan.steps.size(), sizeof expected / sizeof expected[0]);
    for (size_t i = 0; i < plan.steps.size(); i++) {
        EXPECT_EQ(plan.steps[i].is_diff, expected[i].is_diff) << i;
        EXPECT_EQ(plan.steps[i].name, expected[i].name) << i;
        EXPECT_EQ(plan.steps[i].chunk, expected[i].chunk) << i;
    }
    EXPECT_EQ(plan.chunk_count, 3u);
    EXPECT_EQ(plan.unchanged, 1u);
    EXPECT_EQ(plan.only_old, std::vector<std::string>{"Dane\\stary.dat"});

    /* As a release file's tables: UTF-8, the separators escaped. */
    std::string steps = join_path(root, "steps.toml");
    reset_status();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    ASSERT_TRUE(pack_plan(old_dir.c_str(), new_dir.c_str(), steps.c_str(), 9));
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    Bytes t = read_file(steps);
    std::string text(t.begin(), t.end());
    EXPECT_NE(text.find("[[file]]\nkind = \"diff\"\nname = \"Gra.exe\"\nchunk = 0\n"), std::string::npos) << text;
    EXPECT_NE(text.find("name = \"Dane\\\\Trasy\\\\\xC5\x81\xC3\xB3" "d\xC5\xBA.dat\"\nchunk = 1\n"), std::string::npos)
        << text;
    EXPECT_NE(out.find("1 difference steps, 3 extraction steps, 3 chunks; 1 files unchanged, 1 only in OLDDIR"),
              std::string::npos) << out;
    EXPECT_NE(err.find("is not in " + new_dir + "; no step can delete a file"), std::string::npos) << err;
    EXPECT_FALSE(file_exists(steps + ".part"));
}

TEST(Plan, RefusesWhatThePatcherCannotCarry)
{
    struct Case {
        const char *what;
        std::vector<NamedFile> old_files, new_files;
        const char *message;
    } cases[] = {
        {"an old and a new name that differ only in case", {{"Dane\\a.dat", bytes_of("a")}},
         {{"Dane\\A.dat", bytes_of("b")}}, "differ only in letter case: give both the same name"},
    };
    for (const Case &c : cases) {
        std::string root = scratch_folder();
        std::string old_dir = join_path(root, "old"), new_dir = join_path(root, "new");
        write_tree(old_dir, c.old_files);
        write_tree(new_dir, c.new_files);
        reset_status();
        testing::internal::CaptureStderr();
        Plan plan;
        EXPECT_FALSE(plan_release(old_dir.c_str(), new_dir.c_str(), 9, &plan)) << c.what;
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(pack_status, PACK_BAD_INPUT) << c.what;
        EXPECT_NE(err.find(c.message), std::string::npos) << c.what << ": " << err;
    }
}

}  // namespace
