#include <gtest/gtest.h>

#include <windows.h>

#include <string.h>

#include <string>
#include <vector>

#include "tests/e2e/driver.h"
#include "tests/e2e/fixture.h"
#include "tests/e2e/patcher_run.h"
#include "tests/e2e/sealed_build.h"
#include "tests/support/expected_texts.h"
#include "tests/support/scratch.h"

/* Removal steps end to end: the patcher linked with the removal manifest
   (tests/support/removal_manifest.cpp), sealed by wyxpack's own build code
   from an old and a new folder, run under Wine through the real dialog on
   a real installation. The texts it expects are those of
   tests/support/expected_texts.h. */

namespace {

std::string removal(const std::string &folder, const char *name, const char *mark)
{
    return removal_line(folder + "\\" + name) + mark;
}

/* The removal manifest's release as both tests build it: OLDDIR's files
   (the last, brak.dat, is the one an installation may lack), NEWDIR's
   added file, and the patcher sealed from them in root (empty when the
   build fails). */
struct RemovalRelease {
    Bytes settings;
    Bytes added;
    Bytes trailer;
    std::vector<InstalledFile> old_files;
    std::string patcher;
};

RemovalRelease removal_release(const std::string &root)
{
    RemovalRelease r;
    r.settings = bytes_of("[grafika]\r\ntryb=1\r\n");
    r.added = bytes_of("nowy plik 2.1\r\n");
    r.trailer = pattern_bytes(3000, 5);
    r.old_files = {{"Gra.exe", bytes_of("gra")},
                   {"Filmy\\Stare\\Zwiastun.bik", r.trailer},
                   {"Konfiguracja\\grafika.ini", r.settings},
                   {"stary.txt", bytes_of("stary")},
                   {"brak.dat", bytes_of("brak")}};
    r.patcher = build_sealed_patcher(windows_path(WYX_REMOVAL_PATCHER), root, r.old_files,
                                     {{"Gra.exe", bytes_of("gra")}, {"Dane\\nowy.txt", r.added}},
                                     join_path(root, "patch.exe"));
    return r;
}

} // namespace

/* The old files go, with the two folders one of them leaves empty; the
   file the player changed stays and its line says so; the file the player
   lacks is skipped, its line says there was none. A second run finds the
   work done (the files gone are skipped then) and keeps the changed file
   again. */
TEST(Removal, OldFilesGoAChangedOneStaysAndIsLogged)
{
    std::string root = scratch_folder();
    std::string folder = join_path(root, "Gry\\Vantrell Łódź");
    const Bytes changed = bytes_of("[grafika]\r\ntryb=3\r\n");
    RemovalRelease release = removal_release(root);
    const Bytes &added = release.added;
    const std::string &patcher = release.patcher;
    ASSERT_FALSE(patcher.empty());

    std::vector<InstalledFile> installed = {{"Gra.exe", bytes_of("gra")},
                                            {"Filmy\\Stare\\Zwiastun.bik", pattern_bytes(3000, 5)},
                                            {"Konfiguracja\\grafika.ini", changed},
                                            {"stary.txt", bytes_of("stary")}};
    write_installation(folder, installed);
    unregister_installation();
    register_installation(folder);

    Tree expected;
    expected["Gra.exe"] = bytes_of("gra");
    expected["Dane\\"] = expected["Konfiguracja\\"] = Bytes();
    expected["Dane\\nowy.txt"] = added;
    expected["Konfiguracja\\grafika.ini"] = changed;
    for (int run = 1; run <= 2; run++) {
        const char *removed = run == 1 ? OK_MARK : ABSENT_MARK;
        std::string log = file_line(folder + "\\Dane\\nowy.txt") + OK_MARK +
                          removal(folder, "Filmy\\Stare\\Zwiastun.bik", removed) +
                          removal(folder, "Konfiguracja\\grafika.ini", KEPT_MARK) +
                          removal(folder, "stary.txt", removed) + removal(folder, "brak.dat", ABSENT_MARK);
        RunOutcome o = run_patcher(patcher, root);
        EXPECT_TRUE(o.boxes.empty()) << "run " << run << ": " << o.boxes[0];
        EXPECT_EQ(o.log, log) << "run " << run;
        EXPECT_EQ(o.status, SUCCEEDED) << "run " << run;
        EXPECT_EQ(tree_difference(expected, tree_of(folder)), "") << "run " << run;
    }
    unregister_installation();
    if (!testing::Test::HasFailure())
        remove_folder(root);
}

/* What keeps a removal from being done, found before the first write: a
   file to remove held open as a running program holds its executable
   (others may read it, nobody may replace or delete it: here this test's
   own handle, sharing read only), and a folder that refuses the deletion
   of the file in it (no write right for the server that deletes; under
   Wine the deletion was reported done all the same and the file stayed).
   Each is refused before the first write with its box and its log line,
   every file's content and last-write time as before; once the cause is
   gone, a second run finishes the update. */
enum RemovalFault { FILE_HELD_READ_SHARED, FOLDER_WITHOUT_WRITE };

struct RemovalFaultRow {
    const char *name;
    RemovalFault fault;
};

const RemovalFaultRow REMOVAL_FAULT_ROWS[] = {
    {"a file to remove held as a running program holds its executable", FILE_HELD_READ_SHARED},
    {"the folder of a file to remove refuses writes", FOLDER_WITHOUT_WRITE},
};

TEST(Removal, WhatKeepsARemovalFromBeingDoneRefusesTheRun)
{
    std::string root = scratch_folder();
    std::string folder = join_path(root, "Gry\\Vantrell Łódź");
    RemovalRelease release = removal_release(root);
    const Bytes &added = release.added;
    const std::vector<InstalledFile> &old_files = release.old_files;
    const std::string &patcher = release.patcher;
    ASSERT_FALSE(patcher.empty());
    std::vector<InstalledFile> installed(old_files.begin(), old_files.end() - 1);
    std::string locked = folder + "\\Filmy\\Stare", target = locked + "\\Zwiastun.bik";
    std::string out;
    for (const RemovalFaultRow &c : REMOVAL_FAULT_ROWS) {
        SCOPED_TRACE(c.name);
        remove_folder(folder);
        write_installation(folder, installed);
        unregister_installation();
        register_installation(folder);
        Tree before = tree_of(folder);
        std::string locked_unix = "'" + unix_path(locked) + "'";
        HANDLE held = INVALID_HANDLE_VALUE;
        if (c.fault == FILE_HELD_READ_SHARED) {
            held = CreateFileA(target.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
            ASSERT_NE(held, INVALID_HANDLE_VALUE) << target;
        } else {
            ASSERT_EQ(run_shell(root, "chmod 555 " + locked_unix, &out), 0) << out;
        }
        FileTimes times = file_times(folder);

        RunOutcome o = run_patcher(patcher, root);
        if (held != INVALID_HANDLE_VALUE)
            CloseHandle(held);
        else
            EXPECT_EQ(run_shell(root, "chmod 755 " + locked_unix, &out), 0) << out;
        if (c.fault == FILE_HELD_READ_SHARED) {
            EXPECT_EQ(o.boxes, std::vector<std::string>{message(IN_USE, target)});
            EXPECT_EQ(o.log, held_line(target));
        } else {
            EXPECT_EQ(o.boxes, std::vector<std::string>{message(FOLDER_NOT_WRITABLE, locked)});
            EXPECT_EQ(o.log, unwritable_folder_line(locked));
        }
        EXPECT_EQ(o.status, FAILED);
        EXPECT_EQ(o.exit_code, EXIT_CODE_UNTOUCHED);
        EXPECT_EQ(tree_difference(before, tree_of(folder)), "") << "nothing written";
        EXPECT_TRUE(file_times(folder) == times) << "every file's last-write time as before";

        o = run_patcher(patcher, root);
        EXPECT_TRUE(o.boxes.empty()) << o.boxes[0];
        EXPECT_EQ(o.log, file_line(folder + "\\Dane\\nowy.txt") + OK_MARK +
                             removal(folder, "Filmy\\Stare\\Zwiastun.bik", OK_MARK) +
                             removal(folder, "Konfiguracja\\grafika.ini", OK_MARK) +
                             removal(folder, "stary.txt", OK_MARK) + removal(folder, "brak.dat", ABSENT_MARK));
        EXPECT_EQ(o.status, SUCCEEDED);
        Tree expected;
        expected["Gra.exe"] = bytes_of("gra");
        expected["Dane\\"] = Bytes();
        expected["Dane\\nowy.txt"] = added;
        EXPECT_EQ(tree_difference(expected, tree_of(folder)), "");
    }
    unregister_installation();
    if (!testing::Test::HasFailure())
        remove_folder(root);
}

namespace {

/* What lies below the Unix form of folder, links not followed: one line
   for each entry, its type (f file, d folder, l link) and its path. */
std::string listing(const std::string &root, const std::string &folder)
{
    std::string out;
    int status = run_shell(root, "find '" + unix_path(folder) + "' -mindepth 1 -printf '%y %P\\n' | LC_ALL=C sort", &out);
    return status == 0 ? out : "listing failed: " + out;
}

} // namespace

/* A link inside the install folder (a Unix symbolic link, a reparse point
   under Wine as a junction or a symbolic link is on Windows) that leads
   out of it: a folder link above an old file, a file link to one, a folder
   link above where an old file was. No removal and no removal of an empty
   folder goes through it: the old file out there stays and its line says
   why, the folders out there stay, the link stays; the other steps are
   done and the run succeeds. */
TEST(Removal, NothingIsRemovedThroughALink)
{
    std::string root = scratch_folder();
    RemovalRelease release = removal_release(root);
    ASSERT_FALSE(release.patcher.empty());
    const Bytes old_text = bytes_of("stary");
    struct Row {
        const char *what;
        const char *link;         /* the link below the install folder */
        const char *target;       /* where it leads, below "Gdzie indziej" */
        const char *old_file;     /* an old file made out there (null: none) */
        const Bytes *old_content; /* its content */
        bool empty;               /* an empty folder Filmy\Stare made out there */
        const char *file;         /* the removal step whose line changes */
        const char *mark;         /* its mark */
    };
    const Row rows[] = {
        {"a folder link above an old file", "Filmy", "Filmy", "Filmy\\Stare\\Zwiastun.bik", &release.trailer, false,
         "Filmy\\Stare\\Zwiastun.bik", LINKED_MARK},
        {"a file link to an old file", "stary.txt", "stary.txt", "stary.txt", &old_text, false, "stary.txt",
         LINKED_MARK},
        {"a folder link above the empty folder of an old file", "Filmy", "Filmy", nullptr, nullptr, true,
         "Filmy\\Stare\\Zwiastun.bik", ABSENT_MARK},
    };
    for (const Row &row : rows) {
        std::string base = join_path(root, row.what);
        std::string folder = join_path(base, "Gry\\Vantrell Łódź");
        std::string outside = join_path(base, "Gdzie indziej");
        std::vector<InstalledFile> installed;
        for (const InstalledFile &f : release.old_files)
            if (f.name.compare(0, strlen(row.link), row.link) != 0 && f.name != "brak.dat")
                installed.push_back(f);
        write_installation(folder, installed);
        if (row.old_file)
            write_installation(outside, {{row.old_file, *row.old_content}});
        std::string unix_outside = unix_path(root) + "/" + row.what + "/Gdzie indziej/";
        std::string script = "mkdir -p '" + unix_outside + "'";
        if (row.empty)
            script += " && mkdir -p '" + unix_outside + "Filmy/Stare'";
        script += " && ln -s '" + unix_outside + row.target + "' '" + unix_path(join_path(folder, row.link)) + "'";
        std::string out;
        ASSERT_EQ(run_shell(root, script, &out), 0) << row.what << ": " << out;
        std::string outside_before = listing(root, outside);
        unregister_installation();
        register_installation(folder);

        std::string log = file_line(folder + "\\Dane\\nowy.txt") + OK_MARK;
        for (const char *name : {"Filmy\\Stare\\Zwiastun.bik", "Konfiguracja\\grafika.ini", "stary.txt", "brak.dat"})
            log += removal(folder, name, name == std::string(row.file) ? row.mark
                                          : name == std::string("brak.dat") ? ABSENT_MARK : OK_MARK);
        RunOutcome o = run_patcher(release.patcher, root);
        EXPECT_TRUE(o.boxes.empty()) << row.what << ": " << o.boxes[0];
        EXPECT_EQ(o.log, log) << row.what;
        EXPECT_EQ(o.status, SUCCEEDED) << row.what;
        EXPECT_EQ(listing(root, folder),
                  std::string("d Dane\nf Dane/nowy.txt\nf Gra.exe\n") +
                      "l " + row.link + "\n")
            << row.what << ": the link stays, the other old files and their folders go";
        EXPECT_EQ(listing(root, outside), outside_before) << row.what << ": all stays out there";
        if (row.old_file) {
            EXPECT_EQ(read_file(join_path(outside, row.old_file)), *row.old_content) << row.what;
        }
    }
    unregister_installation();
    std::string out;
    if (!testing::Test::HasFailure() && run_shell(root, "find . -type l -delete", &out) == 0)
        remove_folder(root);
}
