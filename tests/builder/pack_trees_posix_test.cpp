/*
 * Makes pairs of folders on disk from tables of entries and runs the planner, or a build followed
 * by verify, over them. make_entries creates the folders, and with_folders puts the scratch paths,
 * known only at run time, into the expected lines. The refusing tests compare the whole of stderr,
 * so a missing, extra or reordered line fails like a wrong one. Two further tests take a pair that
 * must be accepted and a folder name that must be escaped in the steps file. The pack status is
 * global, so each round resets it before the calls it checks.
 */
#include <gtest/gtest.h>

#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "builder/pack_names.h"
#include "builder/pack_plan.h"
#include "tests/builder/builder_fixture.h"

/* What wyxpack plan refuses in two folders, each with the one line it
   prints: shapes and names that Linux folders can hold and the patcher
   cannot carry to Windows. Names are UTF-8 escapes (the tests are compiled
   to code page 1250). */

namespace {

/* One entry to make below OLDDIR or NEWDIR: a file (content), an empty
   folder ("/"), a FIFO ("|") or a symbolic link ("->TARGET"). '/' between
   folders. */
struct Entry {
    std::string name;
    std::string what;
};

// A failed ASSERT leaves only this function; the calling test goes on with the entries made so
// far. The folder above root must exist, as mkdir makes one level at a time.
void make_entries(const std::string &root, const std::vector<Entry> &entries)
{
    mkdir(root.c_str(), 0777);
    for (const Entry &e : entries) {
        std::string path = root;
        size_t from = 0;
        // For "Data/x.dat" the '/' is found at 4: root/Data is made, from becomes 5, and "x.dat"
        // is left for the entry itself. The result of mkdir is ignored here because an earlier
        // entry may have made the same folder.
        for (size_t at; (at = e.name.find('/', from)) != std::string::npos; from = at + 1) {
            path += "/" + e.name.substr(from, at - from);
            mkdir(path.c_str(), 0777);
        }
        path += "/" + e.name.substr(from);
        // The markers are tried before plain content, so a file cannot be given the content "/" or
        // "|", or one that starts with "->"; empty content makes an empty file. symlink stores its
        // target without looking for it, which lets the tables hold a broken link and a link to
        // itself.
        if (e.what == "/")
            ASSERT_EQ(mkdir(path.c_str(), 0777), 0) << path;
        else if (e.what == "|")
            ASSERT_EQ(mkfifo(path.c_str(), 0666), 0) << path;
        else if (e.what.compare(0, 2, "->") == 0)
            ASSERT_EQ(symlink(e.what.substr(2).c_str(), path.c_str()), 0) << path;
        else
            write_file(path, bytes_of(e.what));
    }
}

/* line with every "{OLD}" and "{NEW}" replaced by the folder. */
std::string with_folders(std::string line, const std::string &old_dir, const std::string &new_dir)
{
    // Each search starts again at the beginning of the line, so the folder put in must not hold
    // the placeholder itself, or the loop would not end. The 5 is the length of either
    // placeholder.
    for (size_t at; (at = line.find("{OLD}")) != std::string::npos;)
        line.replace(at, 5, old_dir);
    for (size_t at; (at = line.find("{NEW}")) != std::string::npos;)
        line.replace(at, 5, new_dir);
    return line;
}

// The literals are split before the "d" because a hex escape takes every hex digit that follows:
// "\xB3d" would be read as one escape. The two names differ only in their second byte, 81 against
// 82, so the upper one sorts first in byte order.
#define LODZ_UPPER "\xC5\x81\xC3\xB3" "d\xC5\xBA"
#define LODZ_LOWER "\xC5\x82\xC3\xB3" "d\xC5\xBA"

TEST(PlanRefuses, EachWithItsLine)
{
    // The two names that expect this text are the ends of the range: wyx1.tmp has one hex digit,
    // WYX1A0B.TMP has four and is in capitals.
    const std::string temps = "is named like the patcher's temporary files (wyx, 1 to 4 hex digits, .tmp), "
                              "which it deletes as leftovers";
    // Where a case expects several lines, they stand in byte order of the names, not in the order
    // of the entries: COM1, CON, NUL.txt. One run must report them all, not stop at the first. In
    // the case of the long name, the name grows with NAME_LENGTH_LIMIT but the figures 159 and 158
    // are written out, so a new limit needs new text there.
    struct Case {
        const char *what;
        std::vector<Entry> old_entries, new_entries;
        // Every line ends in a line end and leaves out the "wyxpack: " prefix, which the loop
        // adds. A line end inside a file's name is expected as \x0A, so that a message stays on
        // one line.
        std::string lines;
    } cases[] = {
        {"a file that becomes a folder", {{"Data", "plik"}}, {{"Data/x.dat", "x"}},
         "{NEW}/Data: a folder, but {OLD}/Data is a file: no step can remove the file to make the folder\n"},
        {"a folder that becomes a file", {{"Data/x.dat", "x"}}, {{"Data", "plik"}},
         "{NEW}/Data: a file, but {OLD}/Data is a folder: no step can remove the folder to make the file\n"},
        {"a new file named like the patcher's temporary files", {}, {{"wyx1.tmp", "x"}}, "{NEW}/wyx1.tmp: " + temps + "\n"},
        {"the same in capitals", {}, {{"Dane/WYX1A0B.TMP", "x"}}, "{NEW}/Dane/WYX1A0B.TMP: " + temps + "\n"},
        {"a device name with a blank before its extension", {}, {{"CON .txt", "x"}},
         "{NEW}/CON .txt: is read as the device name CON on Windows\n"},
        {"two blanks", {}, {{"con  .dat", "x"}}, "{NEW}/con  .dat: is read as the device name CON on Windows\n"},
        {"in a folder", {}, {{"Data/AUX .x", "x"}}, "{NEW}/Data/AUX .x: is read as the device name AUX on Windows\n"},
        {"device names", {}, {{"CON", "x"}, {"NUL.txt", "x"}, {"COM1", "x"}},
         "{NEW}/COM1: is read as the device name COM1 on Windows\n"
         "{NEW}/CON: is read as the device name CON on Windows\n"
         "{NEW}/NUL.txt: is read as the device name NUL on Windows\n"},
        {"a folder named as a device", {}, {{"lpt1/x.dat", "x"}}, "{NEW}/lpt1: is read as the device name LPT1 on Windows\n"},
        {"an empty folder", {}, {{"Saves", "/"}, {"Gra.exe", "x"}},
         "{NEW}/Saves: an empty folder; the patch cannot make empty folders\n"},
        {"a folder holding only a FIFO", {}, {{"Dane/kolejka", "|"}},
         "{NEW}/Dane/kolejka: neither a file nor a folder (a FIFO, a socket or a device)\n"},
        {"a link to a file outside NEWDIR", {}, {{"Gra.exe", "x"}, {"haslo.txt", "->/etc/passwd"}},
         "{NEW}/haslo.txt: a symbolic link; give the file or folder itself\n"},
        {"a broken link and a link loop", {}, {{"zerwany", "->nic"}, {"petla", "->petla"}},
         "{NEW}/petla: a symbolic link; give the file or folder itself\n"
         "{NEW}/zerwany: a symbolic link; give the file or folder itself\n"},
        {"a link in OLDDIR", {{"stary", "->/etc/passwd"}}, {{"Gra.exe", "x"}},
         "{OLD}/stary: a symbolic link; give the file or folder itself\n"},
        {"'..' and separators inside a name", {}, {{"..\\..\\evil.txt", "x"}},
         "{NEW}/..\\..\\evil.txt: holds '\\', which Windows names cannot\n"},
        {"both a\\b and a/b", {}, {{"a\\b", "x"}, {"a/b", "y"}}, "{NEW}/a\\b: holds '\\', which Windows names cannot\n"},
        {"a trailing dot", {}, {{"Gra.", "x"}}, "{NEW}/Gra.: ends in '.' or ' ', which Windows drops\n"},
        {"a trailing blank in a folder", {}, {{"Dane /x.dat", "x"}}, "{NEW}/Dane : ends in '.' or ' ', which Windows drops\n"},
        {"characters Windows names cannot hold", {}, {{"a:b", "x"}, {"co?.txt", "x"}, {"<>", "x"}},
         "{NEW}/<>: holds '<', which Windows names cannot\n"
         "{NEW}/a:b: holds ':', which Windows names cannot\n"
         "{NEW}/co?.txt: holds '?', which Windows names cannot\n"},
        {"a control character", {}, {{"linia\nkoniec.dat", "x"}},
         "{NEW}/linia\\x0Akoniec.dat: holds the control character U+000A\n"},
        {"names that differ only in letter case", {}, {{"Gra.exe", "a"}, {"gra.EXE", "b"}},
         "{NEW}/Gra.exe: and {NEW}/gra.EXE differ only in letter case: on Windows they are one file\n"},
        {"the same beyond ASCII", {}, {{LODZ_LOWER ".dat", "a"}, {LODZ_UPPER ".dat", "b"}},
         "{NEW}/" LODZ_UPPER ".dat: and {NEW}/" LODZ_LOWER ".dat differ only in letter case: on Windows they are "
         "one file\n"},
        {"an old name in another case beyond ASCII", {{LODZ_LOWER ".dat", "a"}}, {{LODZ_UPPER ".dat", "b"}},
         "{NEW}/" LODZ_UPPER ".dat: and {OLD}/" LODZ_LOWER ".dat differ only in letter case: give both the same "
         "name\n"},
        {"a name too long for a Windows path", {}, {{std::string(NAME_LENGTH_LIMIT + 1, 'n'), "x"}},
         "{NEW}/" + std::string(NAME_LENGTH_LIMIT + 1, 'n') + ": its name has 159 characters; below an install "
         "folder of 100 it would not fit a Windows path (at most 158)\n"},
        {"a name outside code page 1250", {}, {{"\xE6\x97\xA5\xE6\x9C\xAC.txt", "x"}},
         "{NEW}/\xE6\x97\xA5\xE6\x9C\xAC.txt: its name cannot be written in code page 1250, the patcher's names\n"},
    };
    for (const Case &c : cases) {
        std::string root = scratch_folder();
        std::string old_dir = root + "/old", new_dir = root + "/new";
        make_entries(old_dir, c.old_entries);
        make_entries(new_dir, c.new_entries);
        std::string expected;
        for (const std::string &line : lines_of(c.lines))
            expected += "wyxpack: " + with_folders(line, old_dir, new_dir) + "\n";
        reset_status();
        // Only one capture of stderr can be open at a time, so each round must fetch its own
        // before the next begins.
        testing::internal::CaptureStderr();
        Plan plan;
        EXPECT_FALSE(plan_release(old_dir.c_str(), new_dir.c_str(), 9, &plan)) << c.what;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), expected) << c.what;
        EXPECT_EQ(g_pack_status, PACK_BAD_INPUT) << c.what;
    }
}

/* A patch built from steps written by hand over such folders: verify
   refuses the folders as plan would, so make-patch never says "ready". */
TEST(VerifyRefuses, WhatPlanRefuses)
{
    struct Case {
        const char *what;
        // Written with '\\' between folders, as the manifest holds names, while the entries use
        // '/'.
        const char *name;   /* the one extraction step's file */
        std::vector<Entry> old_entries, new_entries;
        // A single line without its line end; the comparison below adds it.
        std::string line;
    } cases[] = {
        {"a file of OLDDIR that becomes a folder", "Data\\x.dat", {{"Data", "plik"}}, {{"Data/x.dat", "x"}},
         "{NEW}/Data: a folder, but {OLD}/Data is a file: no step can remove the file to make the folder"},
        {"a name like the patcher's temporary files", "wyx1.tmp", {}, {{"wyx1.tmp", "x"}},
         "{NEW}/wyx1.tmp: is named like the patcher's temporary files (wyx, 1 to 4 hex digits, .tmp), which it "
         "deletes as leftovers"},
        {"a device name", "CON .txt", {}, {{"CON .txt", "x"}}, "{NEW}/CON .txt: is read as the device name CON on "
         "Windows"},
        {"an empty folder beside the step's file", "Gra.exe", {}, {{"Gra.exe", "x"}, {"Saves", "/"}},
         "{NEW}/Saves: an empty folder; the patch cannot make empty folders"},
    };
    for (const Case &c : cases) {
        std::string root = scratch_folder();
        // The stub and the patch lie beside the two folders, not in them, where they would count
        // as files of the release.
        std::string old_dir = root + "/old", new_dir = root + "/new", stub = root + "/stub.exe";
        std::string patch = root + "/patch.exe";
        make_entries(old_dir, c.old_entries);
        make_entries(new_dir, c.new_entries);
        write_file(stub, pe_stub());
        const char *names[] = {c.name};
        // The step takes names[0] from chunk 0. There are no difference steps, so the build can do
        // without OLDDIR and gets null for it.
        const FileStep extract[] = {{0, 0}};
        const PatchManifest steps = {0, nullptr, 1, extract, 0, nullptr};
        const ManifestView manifest = manifest_view(&steps, names, 1);
        BuildOptions options = {stub.c_str(), new_dir.c_str(), nullptr, patch.c_str(), DEFLATE_LEVEL_DEFAULT, 9, 0, nullptr};
        reset_status();
        testing::internal::CaptureStderr();
        // The build must succeed even for these folders, which leaves the refusal to verify.
        ASSERT_TRUE(pack_build(&manifest, &options)) << c.what;
        // What the build printed is dropped, so that the next capture holds verify's line alone.
        testing::internal::GetCapturedStderr();
        testing::internal::CaptureStderr();
        Captured v = run_verify(&manifest, patch, old_dir, new_dir);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "wyxpack: " + with_folders(c.line, old_dir, new_dir) + "\n")
            << c.what;
        EXPECT_FALSE(v.result) << c.what;
        EXPECT_EQ(g_pack_status, PACK_BAD_INPUT) << c.what;
        // No text at all: the refusal comes before verify reports on any step.
        EXPECT_EQ(v.text, "") << c.what;
    }
}

/* An empty folder that OLDDIR has too is in the installation already. */
TEST(PlanAccepts, AnEmptyFolderOldDirHasToo)
{
    std::string root = scratch_folder();
    std::string old_dir = root + "/old", new_dir = root + "/new";
    make_entries(old_dir, {{"Saves", "/"}, {"Gra.exe", "a"}});
    make_entries(new_dir, {{"Saves", "/"}, {"Gra.exe", "b"}});
    reset_status();
    Plan plan;
    EXPECT_TRUE(plan_release(old_dir.c_str(), new_dir.c_str(), 9, &plan));
    // The one step is for Gra.exe, whose content changed from "a" to "b"; Saves needs none.
    EXPECT_EQ(plan.steps.size(), 1u);
}

/* A folder's path holding a line end goes into plan's comments as an
   escape: it cannot start a table of its own. */
TEST(PlanWrites, NoPathBecomesTomlStructure)
{
    std::string root = scratch_folder();
    // One folder name, as it holds no '/'. Written raw, its first line end would close the
    // comment, the next two lines would form a table for ghost.dat, and the last '#' would hide
    // whatever follows.
    std::string old_dir = root + "/old", new_dir = root + "/new\n[[file]]\nname = \"ghost.dat\"\n#";
    make_entries(old_dir, {});
    make_entries(new_dir, {{"Gra.exe", "x"}});
    std::string steps = root + "/steps.toml";
    reset_status();
    testing::internal::CaptureStdout();
    ASSERT_TRUE(pack_plan(old_dir.c_str(), new_dir.c_str(), steps.c_str(), 9));
    testing::internal::GetCapturedStdout();
    Bytes t = read_file(steps);
    std::string text(t.begin(), t.end());
    EXPECT_NE(text.find("#   NEWDIR " + root + "/new\\x0A[[file]]\\x0Aname = \"ghost.dat\"\\x0A#\n"), std::string::npos)
        << text;
    // In the escaped path a backslash follows the closing quote, so this text could only come from
    // a raw line end.
    EXPECT_EQ(text.find("ghost.dat\"\n"), std::string::npos) << text;
    // The table of Gra.exe must also be the last one that starts a line. The [[file]] in the
    // escaped path does not count, since the character before it is the 'A' of \x0A.
    EXPECT_EQ(text.find("\n[[file]]\nkind = \"extract\"\nname = \"Gra.exe\"\nchunk = 0\n"), text.rfind("\n[[file]]"))
        << text;
}

}  // namespace
