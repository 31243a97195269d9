#include <gtest/gtest.h>

#include <windows.h>

#include <stdio.h>
#include <stdlib.h>

#include <map>
#include <string>
#include <vector>

#include "resources/resource_ids.h"
#include "tests/e2e/driver.h"
#include "tests/e2e/fixture.h"
#include "tests/e2e/patcher_run.h"
#include "tests/e2e/sealed_build.h"
#include "tests/support/expected_texts.h"
#include "tests/support/missing_part.h"
#include "tests/support/scratch.h"

/* Faults of the machine around a sealed patcher of the test manifest (a
   difference step, three extraction steps, two registry steps), run under
   Wine through its real dialog on a real installation: a full disk at
   every block boundary of the update, and targets held open by other
   processes, the game's own running executable among them. Every row
   checks the same promise: after the fault every target holds its old or
   its new content, no wyx*.tmp is left, every value is old or new, and a
   second run once the fault is gone finishes the update. The texts it
   expects are those of tests/support/expected_texts.h. */

namespace {

const size_t PAGE = 4096;

/* The update of the test manifest (sealed_build.h) from old_exe, with a
   file no step touches. */
Release release(const Bytes &old_exe)
{
    return test_manifest_release(old_exe, {{"readme.txt", bytes_of("Vantrell PL 1.0A\r\n")}});
}

/* Builds the sealed patcher of the test manifest from r as root\patch.exe. */
std::string build_patcher(const std::string &root, const Release &r)
{
    return build_sealed_patcher(windows_path(WYX_TEST_PATCHER), root, r.installed, target_files(r.targets),
                                join_path(root, "patch.exe"));
}

/* The second run, once the fault is gone: no box, every step done, every
   target new, no temporary file, both values new. */
void expect_second_run_finishes(const std::string &patcher, const std::string &root, const std::string &folder,
                                const Release &r)
{
    RunOutcome second = run_patcher(patcher, root);
    EXPECT_TRUE(second.boxes.empty()) << second.boxes[0];
    EXPECT_EQ(second.log, run_log(folder, STEPS, false));
    EXPECT_EQ(second.status, SUCCEEDED);
    EXPECT_EQ(second.exit_code, EXIT_CODE_FINISHED);
    EXPECT_EQ(tree_difference(tree_after(r, FILE_STEPS), tree_of(folder)), "") << "every target new, no wyx*.tmp";
    EXPECT_EQ(values_set(), 2);
}

/* A fresh installation in folder, registered with INSTALL_PATH only. */
void install_fresh(const std::string &folder, const Release &r)
{
    remove_folder(folder);
    write_installation(folder, r.installed);
    unregister_installation();
    register_installation(folder);
}

uint64_t free_bytes(const std::string &root)
{
    ULARGE_INTEGER available = {}, total = {}, free = {};
    if (!GetDiskFreeSpaceExA(root.c_str(), &available, &total, &free))
        return ~0ull;
    return available.QuadPart;
}

/* Writes filler (made anew) until the drive of root has exactly keep bytes
   free, as GetDiskFreeSpaceExA reports them; the free bytes then. The
   filler's bytes are written, not skipped: a hole takes no room. */
uint64_t fill_drive(const std::string &root, const std::string &filler, uint64_t keep)
{
    DeleteFileA(filler.c_str());
    uint64_t available = free_bytes(root);
    if (available == ~0ull || available < keep)
        return available;
    HANDLE f = CreateFileA(filler.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return ~0ull;
    Bytes block(64 * 1024, 0xAA);
    for (uint64_t left = available - keep; left > 0;) {
        DWORD n = (DWORD)(left < block.size() ? left : block.size()), written = 0;
        if (!WriteFile(f, block.data(), n, &written, nullptr) || written != n)
            break;
        left -= n;
    }
    CloseHandle(f);
    return free_bytes(root);
}

/* Fills the file table of the drive with empty files in folder (made
   anew) until no more can be made, then deletes keep of them: keep entries
   are then free. Returns how many it deleted. */
unsigned fill_entries(const std::string &folder, unsigned keep)
{
    remove_folder(folder);
    if (!CreateDirectoryA(folder.c_str(), nullptr))
        return 0;
    unsigned made = 0;
    for (;; made++) {
        std::string name = join_path(folder, std::to_string(made));
        HANDLE f = CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
        if (f == INVALID_HANDLE_VALUE)
            break;
        CloseHandle(f);
    }
    unsigned deleted = 0;
    while (deleted < keep && made > 0 && DeleteFileA(join_path(folder, std::to_string(--made)).c_str()))
        deleted++;
    return deleted;
}

/* Both tables: a scratch root for the patcher and its build folders (and
   the installation of the second table), and the folder of the first on
   the small drive, which goes whatever the outcome, so that the drive is
   empty again for the tests after this one. */
class DiskAndLocks : public testing::Test {
protected:
    void TearDown() override
    {
        if (!small.empty())
            remove_folder(small);
        if (!HasFailure())
            remove_folder(root);
    }

    std::string root = scratch_folder(), small;
};

/* ---- A full disk at every block boundary ------------------------------ */

/* The small drive is a tmpfs (scripts/wine-env.sh) of 512 KiB and 64 file
   entries (inodes). It accounts in pages of 4096 bytes: a file of n bytes
   takes ceil(n / 4096) of them, an empty file or a folder none but an
   entry, and a file's pages and entry come free when it is gone and its
   last handle closed. GetDiskFreeSpaceExA under Wine reports the free
   pages times 4096 (statfs), and GetDiskFreeSpaceA clusters of 4096 bytes,
   so "k blocks free" is exact, and each row checks it. Windows on NTFS
   counts clusters and keeps small files and folders in its file table, so
   its boundaries differ; the outcomes are those of any full disk.

   The update's room, in pages: the difference step writes its new
   executable (56520 bytes: 14 pages) beside the old one (60000 bytes: 15)
   and then frees the old one; each language file (40000 bytes: 10) is
   written beside its old one (1) and frees it; the notes (20000 bytes: 5)
   are new. Held after each step: -1, 8, 17, 22; the most at once: 22
   pages. The check before the first write adds its margin (update/
   space_need.h): a page for each of the 4 files and 64 KiB (16 pages), so
   the run needs 42 pages free. With fewer nothing is written and one box
   says so; with 14 to 21 every file fits alone and only the run's peak
   does not (these rows failed at a step's write before the check).

   In entries, which the check of the room does not reckon with: each
   step's temporary file takes one, which its target's old file gives
   back, but the notes take two (their folder and their file). With no
   entry free the difference step cannot make its temporary file; with one
   the notes' folder takes it and their temporary file cannot be made.
   Either fails as a full disk (Wine: ENOSPC from the file's creation,
   ERROR_DISK_FULL; Windows' GetTempFileNameW the same), and the sealed
   step says the disk is full, naming its target, not its temporary file
   (base/disk_full.h). */
enum Room { PAGES, ENTRIES };

/* STEPS: no step fails; NO_STEP: refused before any step for the room. */
const size_t NO_STEP = STEPS + 1;

struct DiskOutcome {
    Room room;
    unsigned first_k, last_k; /* the rows with k pages or entries free */
    size_t step;              /* the step that fails; STEPS: none; NO_STEP:
                                 the run refused for the room */
    const char *box;          /* its box's format, naming the step's target */
    const char *what;         /* for the printed table */
};

const DiskOutcome DISK_OUTCOMES[] = {
    {PAGES, 0, 13, NO_STEP, NO_ROOM, "no room for the difference step alone: refused, nothing written"},
    {PAGES, 14, 21, NO_STEP, NO_ROOM,
     "room for each file alone, not for the run's peak: refused, nothing written"},
    {PAGES, 22, 22, NO_STEP, NO_ROOM, "room for the peak, not for the margin: refused, nothing written"},
    {PAGES, 41, 41, NO_STEP, NO_ROOM, "one page short of the margin: refused, nothing written"},
    {PAGES, 42, 42, STEPS, nullptr, "success"},
    {ENTRIES, 0, 0, 0, DISK_FULL, "difference step: full-disk text naming the target"},
    {ENTRIES, 1, 1, 3, DISK_FULL, "extraction of the notes: full-disk text naming the target"},
    {ENTRIES, 2, 2, STEPS, nullptr, "success"},
};

/* The room box for drive (as the box names it) on the small drives of
   these tests: the update needs below 1 MB, and less than that is free. */
std::string no_room_box(const std::string &drive)
{
    char format[200];
    snprintf(format, sizeof format, NO_ROOM, "%s", 1u, 0u);
    return message(format, drive);
}

/* A run refused for the room: one box, the room box for drive, nothing in
   the log, the failure verdict, nothing written (every file and its
   modification time as before, no value set). */
void expect_refused_for_room(const RunOutcome &first, const std::string &drive, const std::string &folder,
                             const Release &r, const FileTimes &times)
{
    EXPECT_EQ(first.boxes, std::vector<std::string>{no_room_box(drive)});
    EXPECT_EQ(first.log, "");
    EXPECT_EQ(first.status, FAILED);
    EXPECT_EQ(first.exit_code, EXIT_CODE_UNTOUCHED);
    EXPECT_EQ(tree_difference(tree_after(r, 0), tree_of(folder)), "") << "nothing written";
    EXPECT_EQ(file_times(folder), times) << "no file written";
    EXPECT_EQ(values_set(), 0);
}

TEST_F(DiskAndLocks, FullDiskAtEveryBlockBoundary)
{
    std::string drive = small_drive();
    if (drive.empty())
        MISSING_PART("the small drive (WYX_SMALL_DRIVE), which scripts/wine-env.sh mounts as root");
    small = std::string(drive) + "\\wyxdisk-" + std::to_string(GetCurrentProcessId()) + "-" +
            std::to_string(GetTickCount());
    ASSERT_TRUE(CreateDirectoryA(small.c_str(), nullptr)) << small;
    std::string folder = join_path(small, "Gry\\Vantrell Łódź"), filler = join_path(small, "filler");
    std::string entries = join_path(small, "entries");
    std::string drive_root = std::string(drive) + "\\";
    Release r = release(pattern_bytes(60000, 7));
    ASSERT_EQ(r.targets[0].size(), 56520u);
    std::string patcher = build_patcher(root, r);
    ASSERT_FALSE(patcher.empty());

    std::string table;
    unsigned rows = 0, held = 0;
    for (const DiskOutcome &c : DISK_OUTCOMES) {
        for (unsigned k = c.first_k; k <= c.last_k; k++) {
            const char *unit = c.room == PAGES ? " pages free" : " file entries free";
            SCOPED_TRACE("k = " + std::to_string(k) + unit);
            int failures_before = testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
            install_fresh(folder, r);
            FileTimes times;
            EXPECT_TRUE(set_back_times(folder, &times)) << "a file's time was not set back";
            if (c.room == PAGES)
                ASSERT_EQ(fill_drive(drive_root, filler, k * PAGE), k * PAGE) << "the drive filled to k pages";
            else
                ASSERT_EQ(fill_entries(entries, k), k) << "the file table filled to k entries";

            RunOutcome first = run_patcher(patcher, root);
            std::string target = c.step < FILE_STEPS ? join_path(folder, TARGETS[c.step]) : "";
            if (c.step == NO_STEP) {
                expect_refused_for_room(first, drive, folder, r, times);
            } else {
                if (c.step == STEPS) {
                    EXPECT_TRUE(first.boxes.empty()) << first.boxes[0];
                } else {
                    EXPECT_EQ(first.boxes, std::vector<std::string>{message(c.box, target)});
                }
                EXPECT_EQ(first.log, run_log(folder, c.step, c.step < STEPS));
                EXPECT_EQ(first.status, c.step < STEPS ? FAILED : SUCCEEDED);
                EXPECT_EQ(first.exit_code, c.step < STEPS ? EXIT_CODE_STOPPED : EXIT_CODE_FINISHED);
                EXPECT_EQ(tree_difference(tree_after(r, c.step), tree_of(folder)), "")
                    << "targets before the failing step new, the rest old, no wyx*.tmp";
                EXPECT_EQ(values_set(), c.step < STEPS ? 0 : 2);
            }

            DeleteFileA(filler.c_str());
            remove_folder(entries);
            expect_second_run_finishes(patcher, root, folder, r);

            bool ok = testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count() ==
                      failures_before;
            held += ok;
            rows++;
            char line[200];
            snprintf(line, sizeof line, "  k = %2u%s: %s%s\n", k, unit, c.what, ok ? "" : "  [DID NOT HOLD]");
            table += line;
        }
    }
    printf("full disk, k pages of 4096 bytes or k file entries free before the run:\n%s%u rows, %u held\n",
           table.c_str(), rows, held);
}

/* A partly updated installation (both language files new already, as a
   failed run leaves them) needs room only for the steps still to do: the
   executable's 14 pages beside its 15, then the notes' 5, at most 14 at
   once, with the margin (a page for each of the two files and 16) 32.
   With 32 pages free the run finishes; with 31 it is refused. A check that
   counted the done steps (10 pages beside 10, twice) would ask for 34. */
struct PartRow {
    unsigned k;
    bool runs;
};

const PartRow PART_ROWS[] = {{31, false}, {32, true}};

TEST_F(DiskAndLocks, RoomForTheStepsStillToDo)
{
    std::string drive = small_drive();
    if (drive.empty())
        MISSING_PART("the small drive (WYX_SMALL_DRIVE), which scripts/wine-env.sh mounts as root");
    small = std::string(drive) + "\\wyxpart-" + std::to_string(GetCurrentProcessId()) + "-" +
            std::to_string(GetTickCount());
    ASSERT_TRUE(CreateDirectoryA(small.c_str(), nullptr)) << small;
    std::string folder = join_path(small, "Gry\\Vantrell"), filler = join_path(small, "filler");
    Release r = release(pattern_bytes(60000, 7));
    std::string patcher = build_patcher(root, r);
    ASSERT_FALSE(patcher.empty());
    for (const PartRow &c : PART_ROWS) {
        SCOPED_TRACE(std::to_string(c.k) + " pages free");
        install_fresh(folder, r);
        write_file(join_path(folder, TARGETS[1]), r.targets[1]);
        write_file(join_path(folder, TARGETS[2]), r.targets[2]);
        FileTimes times;
        EXPECT_TRUE(set_back_times(folder, &times)) << "a file's time was not set back";
        ASSERT_EQ(fill_drive(std::string(drive) + "\\", filler, c.k * PAGE), c.k * PAGE);
        RunOutcome first = run_patcher(patcher, root);
        DeleteFileA(filler.c_str());
        if (c.runs) {
            EXPECT_TRUE(first.boxes.empty()) << first.boxes[0];
            EXPECT_EQ(first.status, SUCCEEDED);
            EXPECT_EQ(tree_difference(tree_after(r, FILE_STEPS), tree_of(folder)), "");
            EXPECT_EQ(file_times(folder)[TARGETS[1]], times[TARGETS[1]]) << "a done step writes nothing";
        } else {
            EXPECT_EQ(first.boxes, std::vector<std::string>{no_room_box(drive)});
            EXPECT_EQ(first.exit_code, EXIT_CODE_UNTOUCHED);
            EXPECT_EQ(file_times(folder), times) << "no file written";
            expect_second_run_finishes(patcher, root, folder, r);
        }
    }
}

/* ---- A folder that is another volume ---------------------------------- */

/* The installation's Data folder is a tmpfs of its own (64 pages,
   scripts/wine-env.sh: WYX_NESTED_VOLUME) mounted inside the installation
   on Z:, which has room to spare. Both language files are written there:
   10 pages beside 1, twice, 19 at once, and with the margin (a page each
   and 16) 37. With 36 pages free on that volume the run is refused, and
   the box names that folder, not the installation's drive; a check that
   reckoned with the installation's drive alone would let the run through.
   With the filler gone (62 pages free) the second run finishes. */
TEST_F(DiskAndLocks, FolderThatIsAnotherVolume)
{
    const char *nested = getenv("WYX_NESTED_VOLUME");
    if (!nested || !*nested)
        MISSING_PART("the nested volume (WYX_NESTED_VOLUME), which scripts/wine-env.sh mounts as root");
    std::string data = std::string("Z:") + nested;
    for (char &ch : data)
        if (ch == '/')
            ch = '\\';
    std::string folder = data.substr(0, data.rfind('\\')), filler = join_path(data, "wyxfill.bin");
    Release r = release(pattern_bytes(60000, 7));
    std::string patcher = build_patcher(root, r);
    ASSERT_FALSE(patcher.empty());

    install_fresh(folder, r);
    FileTimes times;
    EXPECT_TRUE(set_back_times(folder, &times)) << "a file's time was not set back";
    ASSERT_EQ(fill_drive(data + "\\", filler, 36 * PAGE), 36 * PAGE) << "the nested volume filled to 36 pages";
    RunOutcome first = run_patcher(patcher, root);
    DeleteFileA(filler.c_str());
    expect_refused_for_room(first, data, folder, r, times);

    expect_second_run_finishes(patcher, root, folder, r);
    remove_folder(folder);
    printf("a folder that is another volume, 36 pages free there: %s\n",
           first.boxes.empty() ? "no box" : first.boxes[0].c_str());
}

/* ---- Targets held open by another process ----------------------------- */

/* Windows refuses to put a file in the place of one that has open handles
   (MoveFileExA's replace is not a POSIX rename there), whatever they share,
   and refuses to replace the file of a running program's image; Wine 8
   refuses the same (measured: a holder sharing deletion and the running
   executable included). So the check before the first write opens every
   file the run replaces as its replacement needs it, sharing nothing, and
   every row is refused there: the in-use box naming the held target, its
   line in the log, nothing written (every file's content and last-write
   time as before). A held file that only the replace would have found
   (read shared, as a running program holds its executable) was refused
   only at its step before, after the steps ahead of it had written. */
enum Holding { FILE_HELD, GAME_RUNNING };

struct HoldRow {
    const char *name;
    size_t step;         /* the step whose target is held */
    Holding holding;
    DWORD share;         /* FILE_HELD: the holder's share mode */
};

const DWORD R = FILE_SHARE_READ, W = FILE_SHARE_WRITE, D = FILE_SHARE_DELETE;

const HoldRow HOLD_ROWS[] = {
    {"difference target, sharing nothing", 0, FILE_HELD, 0},
    {"difference target, sharing read (as a running program its executable)", 0, FILE_HELD, R},
    {"difference target, sharing read+write", 0, FILE_HELD, R | W},
    {"difference target, sharing read+delete", 0, FILE_HELD, R | D},
    {"difference target, sharing read+write+delete", 0, FILE_HELD, R | W | D},
    {"extraction target, sharing nothing", 1, FILE_HELD, 0},
    {"extraction target, sharing read (as a running program its executable)", 1, FILE_HELD, R},
    {"extraction target, sharing read+write", 1, FILE_HELD, R | W},
    {"extraction target, sharing read+delete", 1, FILE_HELD, R | D},
    {"extraction target, sharing read+write+delete", 1, FILE_HELD, R | W | D},
    {"a later extraction target, sharing read", 2, FILE_HELD, R},
    {"the game's executable running", 0, GAME_RUNNING, 0},
};

/* A holder: wyx_holder holding a target open, or the game's executable
   (wyx_holder's bytes) running. */
struct Holder {
    Program program;
    HANDLE release;
};

bool start_holder(const std::string &program_path, const std::string &folder, const std::string &held,
                  DWORD share, Holder *h)
{
    static unsigned counter = 0;
    std::string tag = std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++counter);
    std::string ready_name = "wyx-holder-ready-" + tag, release_name = "wyx-holder-release-" + tag;
    HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, ready_name.c_str());
    h->release = CreateEventA(nullptr, TRUE, FALSE, release_name.c_str());
    std::string arguments = ready_name + " " + release_name;
    if (!held.empty())
        arguments += " \"" + held + "\" " + std::to_string(share);
    bool ok = start_program(program_path, folder, &h->program, arguments);
    if (ok) {
        HANDLE waits[2] = {ready, h->program.process};
        ok = WaitForMultipleObjects(2, waits, FALSE, WAIT_MS) == WAIT_OBJECT_0;
    }
    CloseHandle(ready);
    return ok;
}

/* Lets the holder go and waits for its end: its exit status, 0 when it
   held what it was asked to. */
long stop_holder(Holder *h)
{
    SetEvent(h->release);
    long code = wait_exit(&h->program);
    CloseHandle(h->release);
    return code;
}

TEST_F(DiskAndLocks, TargetsHeldOpenByAnotherProcess)
{
    std::string folder = join_path(root, "Gry\\Vantrell Łódź");
    std::string holder = windows_path(WYX_HOLDER);
    bool exists = false;
    Bytes holder_bytes = read_file(holder, &exists);
    ASSERT_TRUE(exists) << holder;
    /* The installed executable is a real program: wyx_holder's file. */
    Release r = release(holder_bytes);
    std::string patcher = build_patcher(root, r);
    ASSERT_FALSE(patcher.empty());

    std::string table;
    unsigned rows = 0, held = 0;
    for (const HoldRow &c : HOLD_ROWS) {
        SCOPED_TRACE(c.name);
        int failures_before = testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
        install_fresh(folder, r);
        std::string target = join_path(folder, TARGETS[c.step]);
        Holder h = {};
        bool holding = c.holding == GAME_RUNNING ? start_holder(target, folder, "", 0, &h)
                                                  : start_holder(holder, root, target, c.share, &h);
        ASSERT_TRUE(holding) << "the holder holds " << target;

        FileTimes times = file_times(folder);
        RunOutcome first = run_patcher(patcher, root);
        EXPECT_EQ(stop_holder(&h), 0) << "the holder held the target to the end";
        EXPECT_EQ(first.boxes, std::vector<std::string>{message(IN_USE, target)});
        EXPECT_EQ(first.log, held_line(target));
        EXPECT_EQ(first.status, FAILED);
        EXPECT_EQ(first.exit_code, EXIT_CODE_UNTOUCHED);
        EXPECT_EQ(tree_difference(tree_after(r, 0), tree_of(folder)), "") << "nothing written, no wyx*.tmp";
        EXPECT_TRUE(file_times(folder) == times) << "every file's last-write time as before";
        EXPECT_EQ(values_set(), 0);

        expect_second_run_finishes(patcher, root, folder, r);

        bool ok = testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count() ==
                  failures_before;
        held += ok;
        rows++;
        table += std::string("  ") + c.name + ": " + (ok ? "refused, old content" : "DID NOT HOLD") + "\n";
    }
    printf("targets held open:\n%s%u rows, %u held\n", table.c_str(), rows, held);
}

} // namespace

namespace {

/* ---- Folders the run cannot write in ---------------------------------- */

/* A folder where no file can be made: a read-only mount of it over itself
   (as root, which CI is, mode bits stop nothing; a read-only mount stops
   everyone). The check before the first write tries each folder the run
   writes in with a temporary file of the run's own, so every row is
   refused there: the folder box naming the first such folder in run order,
   a line in the log for each (a folder below a read-only mount is
   read-only too), nothing written (every file's content and last-write
   time as before). The notes' folder is not there yet: the run makes it in
   the install folder, which is the one tried for it. Once the mount is
   gone a second run finishes. */
struct FolderRow {
    const char *name;
    const char *read_only;    /* below the install folder; "" for itself */
    const char *also_refused; /* another folder the log names, or null */
};

const FolderRow FOLDER_ROWS[] = {
    {"the install folder read-only", "", "Data\\strings"},
    {"the language files' folder read-only", "Data\\strings", nullptr},
};

TEST_F(DiskAndLocks, FoldersTheRunCannotWriteIn)
{
    std::string folder = join_path(root, "Gry\\Vantrell Łódź");
    Release r = release(pattern_bytes(60000, 3));
    std::string patcher = build_patcher(root, r);
    ASSERT_FALSE(patcher.empty());
    std::string out;
    for (const FolderRow &c : FOLDER_ROWS) {
        SCOPED_TRACE(c.name);
        install_fresh(folder, r);
        std::string locked = *c.read_only ? join_path(folder, c.read_only) : folder;
        std::string mount_point = "'" + unix_path(locked) + "'";
        if (run_shell(root, "mount --bind " + mount_point + " " + mount_point, &out) != 0)
            GTEST_SKIP() << "a read-only mount needs root: " << out;
        ASSERT_EQ(run_shell(root, "mount -o remount,bind,ro " + mount_point, &out), 0) << out;

        FileTimes times = file_times(folder);
        RunOutcome first = run_patcher(patcher, root);
        EXPECT_EQ(run_shell(root, "umount " + mount_point, &out), 0) << out;
        EXPECT_EQ(first.boxes, std::vector<std::string>{message(FOLDER_NOT_WRITABLE, locked)});
        EXPECT_EQ(first.log, unwritable_folder_line(locked) +
                                 (c.also_refused ? unwritable_folder_line(join_path(folder, c.also_refused)) : ""));
        EXPECT_EQ(first.status, FAILED);
        EXPECT_EQ(first.exit_code, EXIT_CODE_UNTOUCHED);
        EXPECT_EQ(tree_difference(tree_after(r, 0), tree_of(folder)), "") << "nothing written, no wyx*.tmp";
        EXPECT_TRUE(file_times(folder) == times) << "every file's last-write time as before";
        EXPECT_EQ(values_set(), 0);

        expect_second_run_finishes(patcher, root, folder, r);
    }
}

} // namespace
