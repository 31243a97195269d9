#include <gtest/gtest.h>

#include <zlib.h>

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

uint32_t crc_of(const Bytes &b)
{
    return (uint32_t)crc32(crc32(0L, Z_NULL, 0), b.data(), (uInt)b.size());
}

/* Other bytes of a's length with a's CRC-32: the first byte changed, the
   last four solved for (the CRC is affine in the message's bits). */
Bytes crc_twin(const Bytes &a)
{
    Bytes b = a;
    b[0] ^= 1;
    size_t tail = b.size() - 4;
    for (size_t i = 0; i < 4; i++)
        b[tail + i] = 0;
    uint32_t base = crc_of(b);
    /* columns[j]: what bit j of the tail adds to the CRC. */
    uint32_t columns[32], picks[32];
    for (int j = 0; j < 32; j++) {
        Bytes one = b;
        one[tail + j / 8] = (unsigned char)(1u << (j % 8));
        columns[j] = crc_of(one) ^ base;
        picks[j] = 1u << j;
    }
    uint32_t want = crc_of(a) ^ base, chosen = 0;
    for (int bit = 0, row = 0; bit < 32; bit++) {
        int k = row;
        while (k < 32 && !(columns[k] >> bit & 1))
            k++;
        if (k == 32)
            continue;
        std::swap(columns[k], columns[row]);
        std::swap(picks[k], picks[row]);
        for (int m = 0; m < 32; m++)
            if (m != row && (columns[m] >> bit & 1)) {
                columns[m] ^= columns[row];
                picks[m] ^= picks[row];
            }
        if (want >> bit & 1) {
            want ^= columns[row];
            chosen ^= picks[row];
        }
        row++;
    }
    for (int j = 0; j < 32; j++)
        if (chosen >> j & 1)
            b[tail + j / 8] |= (unsigned char)(1u << (j % 8));
    return b;
}

/* New files share a chunk only when their bytes agree, whatever their
   sizes and CRCs say. */
TEST(Plan, NewFilesShareAChunkOnlyWhenTheirBytesAgree)
{
    std::string root = scratch_folder();
    std::string old_dir = join_path(root, "old"), new_dir = join_path(root, "new");
    Bytes a = pattern_bytes(300, 7);
    Bytes twin = crc_twin(a);
    ASSERT_NE(twin, a);
    ASSERT_EQ(crc_of(twin), crc_of(a));
    write_tree(old_dir, {{"Gra.exe", game(0)}});
    write_tree(new_dir, {{"Gra.exe", game(0)}, {"a.dat", a}, {"b.dat", twin}, {"c.dat", a}});
    reset_status();
    Plan plan;
    ASSERT_TRUE(plan_release(old_dir.c_str(), new_dir.c_str(), 9, &plan));
    ASSERT_EQ(plan.steps.size(), 3u);
    const char *names[] = {"a.dat", "b.dat", "c.dat"};
    uint32_t chunks[] = {0, 1, 0};
    for (size_t i = 0; i < 3; i++) {
        EXPECT_EQ(plan.steps[i].name, names[i]) << i;
        EXPECT_EQ(plan.steps[i].chunk, chunks[i]) << i;
    }
    EXPECT_EQ(plan.chunk_count, 2u);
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
    EXPECT_NE(out.find("1 difference step, 3 extraction steps, 3 chunks; 1 file unchanged, 1 only in OLDDIR "
                       "to be removed, 0 moved, 0 kept\n"),
              std::string::npos) << out;
    /* The file only OLDDIR has becomes a removal step, after the file steps. */
    EXPECT_NE(text.find("chunk = 2\n\n[[remove]]\nname = \"Dane\\\\stary.dat\"\n"), std::string::npos) << text;
    EXPECT_EQ(err, "");
    EXPECT_FALSE(file_exists(steps + ".part"));
}

/* A file that moved and changed is rebuilt from its old name by a
   difference stream; a file of the same own name whose stream would not be
   smaller, or that NEWDIR still has, is no source. */
TEST(Plan, AMovedFileThatChangedIsRebuiltFromItsOldName)
{
    std::string root = scratch_folder();
    std::string old_dir = join_path(root, "old"), new_dir = join_path(root, "new");
    Bytes unrelated_old = pattern_bytes(20000, 7), unrelated_new = pattern_bytes(20000, 8);
    write_tree(old_dir, {{"Muzyka\\temat.ogg", game(0)},
                         {"Stare\\czytaj.txt", unrelated_old},
                         {"Mapy\\lista.txt", bytes_of("lista 1.0")}});
    write_tree(new_dir, {{"Dane\\Muzyka\\temat.ogg", game(1)},
                         {"Nowe\\czytaj.txt", unrelated_new},
                         {"Mapy\\lista.txt", bytes_of("lista 1.0")},
                         {"Mapy\\Nowe\\lista.txt", bytes_of("lista 2.0")}});
    reset_status();
    Plan plan;
    ASSERT_TRUE(plan_release(old_dir.c_str(), new_dir.c_str(), 9, &plan));
    ASSERT_EQ(plan.steps.size(), 3u);
    EXPECT_EQ(plan.steps[0].is_diff, 1);
    EXPECT_EQ(plan.steps[0].name, "Dane\\Muzyka\\temat.ogg");
    ASSERT_EQ(plan.steps[0].sources.size(), 1u);
    EXPECT_EQ(plan.steps[0].sources[0].name, "Muzyka\\temat.ogg");
    EXPECT_EQ(plan.steps[0].moved, 1);
    EXPECT_EQ(plan.moved, 1u);
    EXPECT_EQ(plan.steps[1].is_diff, 0);
    EXPECT_EQ(plan.steps[1].name, "Mapy\\Nowe\\lista.txt");
    EXPECT_EQ(plan.steps[2].is_diff, 0);
    EXPECT_EQ(plan.steps[2].name, "Nowe\\czytaj.txt");
    EXPECT_EQ(plan.only_old, (std::vector<std::string>{"Muzyka\\temat.ogg", "Stare\\czytaj.txt"}));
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
        EXPECT_EQ(g_pack_status, PACK_BAD_INPUT) << c.what;
        EXPECT_NE(err.find(c.message), std::string::npos) << c.what << ": " << err;
    }
}

}  // namespace

namespace {

/* Three old versions: each file's distinct old contents become its sources,
   a file an old folder holds under another name is moved (never a file of
   the same size and CRC but other bytes), a new file that one version
   already has is extracted whole, and what only old folders hold is removed
   with each of its contents, or kept. */
TEST(Plan, StepsFromThreeOldFolders)
{
    std::string root = scratch_folder();
    std::string olds[] = {join_path(root, "2.0"), join_path(root, "1.9"), join_path(root, "2.0b")};
    std::string new_dir = join_path(root, "2.1");
    Bytes trailer = pattern_bytes(30000, 5);
    write_tree(olds[0], {{"Gra.exe", game(2)}, {"Filmy\\Zwiastun.bik", trailer}, {"Dane.dat", game(7)},
                         {"czytaj.txt", bytes_of("bez zmian")}, {"stary.txt", bytes_of("stary")},
                         {"Zapis\\gra.sav", bytes_of("zapis")}});
    write_tree(olds[1], {{"Gra.exe", game(1)}, {"Filmy\\Kopia.bik", crc_twin(trailer)},
                         {"Filmy\\Zwiastun.bik", trailer}, {"Dane.dat", game(7)},
                         {"czytaj.txt", bytes_of("bez zmian")}, {"stary.txt", bytes_of("jeszcze starszy")},
                         {"nowy.dat", bytes_of("nowy plik")}});
    write_tree(olds[2], {{"Gra.exe", game(2)}, {"Filmy\\Trailer.bik", trailer}, {"Dane.dat", game(7)},
                         {"czytaj.txt", bytes_of("bez zmian")}});
    write_tree(new_dir, {{"Gra.exe", game(3)}, {"Filmy\\Dodatki\\Zwiastun.bik", trailer}, {"Dane.dat", game(8)},
                         {"czytaj.txt", bytes_of("bez zmian")}, {"nowy.dat", bytes_of("nowy plik")}});
    const char *old_dirs[] = {olds[0].c_str(), olds[1].c_str(), olds[2].c_str()};
    std::vector<std::string> keep = {"zapis\\GRA.sav"};
    PlanInputs inputs = {old_dirs, 3, new_dir.c_str(), 9, nullptr, &keep};
    std::string steps = join_path(root, "steps.toml");
    reset_status();
    testing::internal::CaptureStdout();
    ASSERT_TRUE(pack_plan_folders(&inputs, steps.c_str()));
    std::string out = testing::internal::GetCapturedStdout();
    Bytes t = read_file(steps);
    std::string text(t.begin(), t.end());
    size_t header = text.find("\n[[file]]");
    ASSERT_NE(header, std::string::npos) << text;
    EXPECT_EQ(text.substr(header),
              /* The one source of Dane.dat is the implied one. */
              "\n[[file]]\nkind = \"diff\"\nname = \"Dane.dat\"\nchunk = 0\n"
              /* The same old content under two names: one chunk. */
              "\n[[file]]\nkind = \"diff\"\nname = \"Filmy\\\\Dodatki\\\\Zwiastun.bik\"\nchunk = 1\n"
              "\n[[file.source]]\nname = \"Filmy\\\\Zwiastun.bik\"\nold = 1\nchunk = 1\n"
              "\n[[file.source]]\nname = \"Filmy\\\\Trailer.bik\"\nold = 3\nchunk = 1\n"
              /* The third folder's Gra.exe is the first's. */
              "\n[[file]]\nkind = \"diff\"\nname = \"Gra.exe\"\nchunk = 2\n"
              "\n[[file.source]]\nname = \"Gra.exe\"\nold = 1\nchunk = 2\n"
              "\n[[file.source]]\nname = \"Gra.exe\"\nold = 2\nchunk = 3\n"
              "\n[[file]]\nkind = \"extract\"\nname = \"nowy.dat\"\nchunk = 4\n"
              "\n[[remove]]\nname = \"Filmy\\\\Kopia.bik\"\n\n[[remove.source]]\nold = 2\n"
              "\n[[remove]]\nname = \"Filmy\\\\Trailer.bik\"\n\n[[remove.source]]\nold = 3\n"
              "\n[[remove]]\nname = \"Filmy\\\\Zwiastun.bik\"\n"
              "\n[[remove]]\nname = \"stary.txt\"\n\n[[remove.source]]\nold = 1\n\n[[remove.source]]\nold = 2\n");
    EXPECT_NE(text.find("#   OLDDIR 2 " + olds[1] + "\n"), std::string::npos) << text;
    EXPECT_NE(out.find(": 3 difference steps, 1 extraction step, 5 chunks; 1 file unchanged, 4 only in old "
                       "folders to be removed, 1 moved, 1 kept\n"), std::string::npos) << out;
}

}  // namespace

namespace {

/* A keep entry names a file some old folder has, in any letter case: a
   folder of an old folder (whose files would all be removed where the
   player's copy still holds them) or a name no old folder has is refused
   with its line, before any file is compared, every such entry at once. */
TEST(Plan, KeepEntriesNameFilesOfTheOldFolders)
{
    struct Case {
        const char *what;
        std::vector<std::string> keep;
        const char *lines; /* with OLD for the first old folder's path */
    } cases[] = {
        {"files of either old folder, in any case", {"ZAPIS\\gra.sav", "Zapis\\Stare\\1.sav"}, ""},
        {"a folder", {"Zapis"},
         "wyxpack: --keep Zapis: is a folder of OLD/Zapis, not a file; keep lists files, each by its own name "
         "(such as Zapis\\gra.sav)\n"},
        {"a folder with a trailing separator, and a folder below it", {"zapis\\", "Zapis\\Stare"},
         "wyxpack: --keep zapis\\: is a folder of OLD/Zapis, not a file; keep lists files, each by its own name "
         "(such as Zapis\\gra.sav)\n"
         "wyxpack: --keep Zapis\\Stare: is a folder of OLD2/Zapis/Stare, not a file; keep lists files, each by "
         "its own name (such as Zapis\\Stare\\1.sav)\n"},
        {"a name no old folder has, a new file, and a file's name spelt with '/'",
         {"Zapis\\brak.sav", "nowy.dat", "Zapis/gra.sav"},
         "wyxpack: --keep Zapis\\brak.sav: no old folder has this file; keep lists files of the old folders by "
         "their names, '\\' between folders\n"
         "wyxpack: --keep nowy.dat: no old folder has this file; keep lists files of the old folders by their "
         "names, '\\' between folders\n"
         "wyxpack: --keep Zapis/gra.sav: no old folder has this file; keep lists files of the old folders by "
         "their names, '\\' between folders\n"},
    };
    for (const Case &c : cases) {
        std::string root = scratch_folder();
        std::string old_dir = join_path(root, "old"), old2 = join_path(root, "old2"), new_dir = join_path(root, "new");
        write_tree(old_dir, {{"Gra.exe", game(0)}, {"Zapis\\gra.sav", bytes_of("zapis")}});
        write_tree(old2, {{"Gra.exe", game(1)}, {"Zapis\\Stare\\1.sav", bytes_of("stary zapis")}});
        write_tree(new_dir, {{"Gra.exe", game(2)}, {"nowy.dat", bytes_of("nowy")}});
        const char *old_dirs[] = {old_dir.c_str(), old2.c_str()};
        PlanInputs inputs = {old_dirs, 2, new_dir.c_str(), 9, nullptr, &c.keep};
        reset_status();
        testing::internal::CaptureStderr();
        Plan plan;
        int planned = plan_folders(&inputs, &plan);
        std::string err = testing::internal::GetCapturedStderr();
        std::string lines = c.lines;
        for (const char *mark : {"OLD2", "OLD"})
            for (size_t at; (at = lines.find(mark)) != std::string::npos;)
                lines.replace(at, strlen(mark), strcmp(mark, "OLD") == 0 ? old_dir : old2);
        EXPECT_EQ(err, lines) << c.what;
        EXPECT_EQ(planned, lines.empty()) << c.what;
        EXPECT_EQ(g_pack_status, lines.empty() ? PACK_OK : PACK_BAD_INPUT) << c.what;
        if (planned) {
            EXPECT_EQ(plan.kept, (std::vector<std::string>{"Zapis\\Stare\\1.sav", "Zapis\\gra.sav"})) << c.what;
        }
    }
}

/* Changed files that look like settings and that the keep list does not
   name get a warning line each, saying what a player's edit meets; new
   files, unchanged ones, other extensions and kept files none. The plan
   goes on. */
TEST(Plan, WarnsOfChangedSettingsNotKept)
{
    std::string root = scratch_folder();
    std::string old_dir = join_path(root, "old"), new_dir = join_path(root, "new");
    Bytes config = pattern_bytes(20000, 3), changed = config;
    changed[100] ^= 1;
    write_tree(old_dir, {{"Gra.exe", game(0)}, {"Konfiguracja\\grafika.INI", bytes_of("a=1")},
                         {"Konfiguracja\\sterowanie.cfg", config}, {"Konfiguracja\\dzwiek.ini", bytes_of("b=1")},
                         {"opcje.xml", bytes_of("<a/>")}, {"czytaj.txt", bytes_of("stary")},
                         {"ini", bytes_of("bez kropki")}});
    write_tree(new_dir, {{"Gra.exe", game(1)}, {"Konfiguracja\\grafika.INI", bytes_of("a=2, b=3")},
                         {"Konfiguracja\\sterowanie.cfg", changed}, {"Konfiguracja\\dzwiek.ini", bytes_of("b=2")},
                         {"opcje.xml", bytes_of("<a/>")}, {"czytaj.txt", bytes_of("nowy")},
                         {"ini", bytes_of("bez kropki, nowy")}, {"nowe.json", bytes_of("{}")}});
    const char *old_dirs[] = {old_dir.c_str()};
    std::vector<std::string> keep = {"konfiguracja\\DZWIEK.ini"};
    PlanInputs inputs = {old_dirs, 1, new_dir.c_str(), 9, nullptr, &keep};
    std::string steps = join_path(root, "steps.toml");
    reset_status();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    ASSERT_TRUE(pack_plan_folders(&inputs, steps.c_str()));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "wyxpack: warning: Konfiguracja\\sterowanie.cfg looks like a settings file (.cfg) that the release "
              "changes, and [installation] keep (--keep) does not list it: a player's edit of it refuses the "
              "update\n"
              "wyxpack: warning: Konfiguracja\\grafika.INI looks like a settings file (.INI) that the release "
              "changes, and [installation] keep (--keep) does not list it: the patch writes it over a player's "
              "edit\n");
    EXPECT_EQ(g_pack_status, PACK_OK);
}

}  // namespace
