#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "resources/resource_ids.h"
#include "tests/e2e/driver.h"
#include "tests/e2e/fixture.h"
#include "tests/e2e/kill_helper_client.h"
#include "tests/e2e/kill_state.h"
#include "tests/e2e/patcher_run.h"
#include "tests/e2e/sealed_build.h"
#include "tests/e2e/sources_release.h"
#include "tests/support/expected_texts.h"
#include "tests/support/scratch.h"
#include "tests/support/seeded_random.h"

/* The kill test of moves and removals: the real patcher of the sources
   manifest (tests/support/sources_manifest.cpp), sealed by wyxpack's build
   code from two old versions, updating an installation of either (an
   8 MiB executable rebuilt by difference, a 24 MiB trailer rebuilt from
   its old name by copies alone, a file rebuilt from nothing or from the
   second version, then the trailer's old name and a file of two contents
   removed), killed by SIGKILL (kill_helper_client.h: how and why) at
   seeded moments: half of them after the click, uniform up to a little
   more than the whole run, half after the trailer's new name appears,
   uniform up to a little more than the rest of the run (the removals and
   the verdict). After every kill:
   - every file is old or new, a removed one old or absent, the files no
     step touches as they were, nothing else there but the folders of
     these and the patcher's temporary files;
   - the trailer's old name is gone only once its new name is new, and a
     removed file only once every file step is done (removals run last);
   - a second run, unkilled, ends with the new tree, every step " OK", the
     success verdict, exit code 0, no wyx*.tmp left.
   The installation comes back between kills from hard links to the old
   folders the patcher was built from (the patcher only reads a source,
   replaces a target by a rename and deletes a removed file's name, so they
   stay as they are). WYX_KILL_SEED repeats the draws; WYX_MOVE_KILLS
   (default DEFAULT_KILLS) sets the number of kills. */

namespace {

const int DEFAULT_KILLS = 40;
const size_t EXE_BYTES = 8u << 20;
const size_t TRAILER_BYTES = 24u << 20;
const char MARKER_PREFIX[] = "kill-move-patcher-";

/* The files the update of old version (1 or 2) changes. */
std::vector<FileChange> changes_of(const SourcesRelease &r, int version)
{
    const std::vector<InstalledFile> &old_files = r.old_versions[version - 1];
    auto content = [](const std::vector<InstalledFile> &files, const char *name, bool *there) {
        for (const InstalledFile &f : files)
            if (f.name == name) {
                *there = true;
                return f.content;
            }
        *there = false;
        return Bytes();
    };
    std::vector<FileChange> changes;
    for (const char *name : {SOURCES_EXE, SOURCES_TRAILER, SOURCES_NEW_TEXT, SOURCES_OLD_TRAILER, SOURCES_GONE}) {
        FileChange c;
        c.name = name;
        c.old_content = content(old_files, name, &c.had_old);
        c.new_content = content(r.new_files, name, &c.has_new);
        changes.push_back(c);
    }
    return changes;
}

/* The places of changes_of's files: the three file steps' targets, then
   the two removals. */
enum { CH_EXE, CH_TRAILER, CH_NEW_TEXT, CH_OLD_TRAILER, CH_GONE, CH_COUNT };

/* The old installation of version, its large files hard links to the old
   folder below root that the patcher was built from. */
void install(const std::string &folder, const std::string &root, const SourcesRelease &r, int version)
{
    remove_folder(folder);
    for (const InstalledFile &f : r.old_versions[version - 1]) {
        std::string path = join_path(folder, f.name);
        for (size_t at = path.find('\\', 3); at != std::string::npos; at = path.find('\\', at + 1))
            CreateDirectoryA(path.substr(0, at).c_str(), nullptr);
        std::string pristine = join_path(join_path(root, "old" + std::to_string(version)), f.name);
        if (f.content.size() < (64u << 10) || !CreateHardLinkA(path.c_str(), pristine.c_str(), nullptr))
            write_file(path, f.content);
    }
}

bool trailer_in(const std::string &folder)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    return GetFileAttributesExA(join_path(folder, SOURCES_TRAILER).c_str(), GetFileExInfoStandard, &data) &&
           data.nFileSizeLow == TRAILER_BYTES;
}

/* Polls each millisecond until the trailer is in place or the process ends;
   the moment (now_ms), 0 when it never came. */
double wait_trailer(const std::string &folder, HANDLE process)
{
    for (double end = now_ms() + 60000; now_ms() < end; Sleep(1)) {
        if (trailer_in(folder))
            return now_ms();
        if (WaitForSingleObject(process, 0) == WAIT_OBJECT_0)
            return 0;
    }
    return 0;
}

/* Where a kill landed, from what it left. */
enum Landing { BEFORE_WRITE, FILE_STEPS_UNDER_WAY, REMOVALS_UNDER_WAY, ALL_DONE, LANDINGS };
const char *const LANDING_NAMES[] = {"before any write", "file steps", "removals", "everything done"};

/* What a kill left against the promise; the problems, and its landing. */
std::vector<std::string> judge(const ChangeState &s, Landing *landing)
{
    std::vector<std::string> p;
    for (size_t i = 0; i < s.files.size(); i++)
        if (s.files[i] < 0)
            p.push_back("file " + std::to_string(i) + " is neither old nor new");
    for (const std::string &u : s.unexpected)
        p.push_back("unexpected " + u);
    bool steps_done = s.files[CH_EXE] == 1 && s.files[CH_TRAILER] == 1 && s.files[CH_NEW_TEXT] == 1;
    if (s.files[CH_OLD_TRAILER] == 1 && s.files[CH_TRAILER] != 1)
        p.push_back("the trailer's old name is gone, its new one not new");
    if ((s.files[CH_OLD_TRAILER] == 1 || s.files[CH_GONE] == 1) && !steps_done)
        p.push_back("a removal came before every file step was done");
    int news = 0;
    for (int f : s.files)
        news += f == 1;
    *landing = news == 0 ? BEFORE_WRITE : !steps_done ? FILE_STEPS_UNDER_WAY : news < CH_COUNT ? REMOVALS_UNDER_WAY
                                                                                                : ALL_DONE;
    return p;
}

} // namespace

TEST(KillMove, EveryFileStaysOldNewOrRemovedAndASecondRunFinishes)
{
    uint64_t seed = kill_seed();
    int kills = env_int("WYX_MOVE_KILLS", DEFAULT_KILLS);
    printf("kill test of moves and removals: seed %llu (WYX_KILL_SEED), %d kills (WYX_MOVE_KILLS)\n",
           (unsigned long long)seed, kills);
    fflush(stdout);
    double t0 = now_ms();
    std::string root = scratch_folder(), folder = join_path(root, "Gry\\Vantrell Łódź");
    SourcesRelease r = sources_release(EXE_BYTES, TRAILER_BYTES);
    std::string marker = patcher_marker(MARKER_PREFIX);
    std::string patcher = build_sealed_patcher_from(windows_path(WYX_SOURCES_PATCHER), root,
                                                    {r.old_versions[0], r.old_versions[1]}, r.new_files,
                                                    join_path(root, marker + ".exe"));
    ASSERT_FALSE(patcher.empty());
    WIN32_FILE_ATTRIBUTE_DATA built = {};
    GetFileAttributesExA(patcher.c_str(), GetFileExInfoStandard, &built);
    printf("built in %.1f s: patch of %u bytes\n", (now_ms() - t0) / 1000, (unsigned)built.nFileSizeLow);
    unregister_installation();
    register_installation(folder);
    Helper helper;
    std::string why;
    ASSERT_TRUE(helper_start(&helper, root, WYX_KILL_HELPER, MARKER_PREFIX, &why)) << why;

    /* Three unkilled runs (old versions 1, 2, 1), timed from the click: the
       trailer in place, the verdict. The reference is the median of each. */
    std::vector<double> runs, rests;
    for (int version : {1, 2, 1}) {
        install(folder, root, r, version);
        Program program;
        RunOutcome o;
        HWND dialog = start_run(patcher, root, &program, &o);
        ASSERT_TRUE(dialog);
        click(dialog, IDC_ACTION);
        double clicked = now_ms(), in = wait_trailer(folder, program.process);
        await_verdict(program, dialog, &o, 60000);
        double verdict = now_ms();
        close_run(&program, dialog, &o);
        ASSERT_TRUE(o.boxes.empty()) << o.boxes[0];
        ASSERT_EQ(o.status, SUCCEEDED);
        ASSERT_EQ(o.log, sources_log(folder));
        ASSERT_GT(in, 0) << "the trailer's new name never seen";
        Landing landing;
        ChangeState s = observe_changes(folder, changes_of(r, version), r.common);
        std::vector<std::string> p = judge(s, &landing);
        ASSERT_TRUE(p.empty()) << p[0];
        ASSERT_EQ(landing, ALL_DONE);
        runs.push_back(verdict - clicked);
        rests.push_back(verdict - in);
        printf("unkilled run of old version %d: the trailer in place %.0f ms after the click, the verdict %.0f ms\n",
               version, in - clicked, verdict - clicked);
    }
    std::sort(runs.begin(), runs.end());
    std::sort(rests.begin(), rests.end());
    double run_ms = runs[1], rest_ms = rests[1];
    fflush(stdout);

    Rng rng = {seed};
    int held = 0, landed[LANDINGS] = {};
    for (int k = 0; k < kills; k++) {
        int version = 1 + k % 2;
        bool after_trailer = rng_unit(&rng) < 0.5;
        double delay = rng_unit(&rng) * (after_trailer ? 1.2 * rest_ms : 1.05 * run_ms);
        std::string what = "kill " + std::to_string(k) + " (old version " + std::to_string(version) + ", " +
                           (after_trailer ? "trailer in" : "click") + " + " + std::to_string((int)delay) + " ms)";
        install(folder, root, r, version);
        Program program;
        ASSERT_TRUE(start_program(patcher, root, &program)) << what;
        long pid = helper_find(&helper, marker);
        HWND dialog = wait_dialog(program.process_id);
        EXPECT_TRUE(pid && dialog) << what << ": no dialog or no Unix process";
        if (dialog && pid) {
            click(dialog, IDC_ACTION);
            double from = after_trailer ? wait_trailer(folder, program.process) : now_ms();
            for (double until = (from ? from : now_ms()) + delay; now_ms() < until;)
                SwitchToThread();
            helper_kill(&helper, pid, marker);
        }
        if (WaitForSingleObject(program.process, 15000) != WAIT_OBJECT_0) {
            ADD_FAILURE() << what << ": the killed patcher did not end";
            TerminateProcess(program.process, 99);
        }
        CloseHandle(program.process);

        Landing landing;
        ChangeState s = observe_changes(folder, changes_of(r, version), r.common);
        std::vector<std::string> p = judge(s, &landing);
        landed[landing]++;
        bool old_trailer_there = file_exists(join_path(folder, SOURCES_OLD_TRAILER));
        bool gone_there = file_exists(join_path(folder, SOURCES_GONE));
        RunOutcome second = run_patcher(patcher, root);
        ChangeState after = observe_changes(folder, changes_of(r, version), r.common);
        Landing end;
        for (const std::string &q : judge(after, &end))
            p.push_back("after the second run: " + q);
        if (end != ALL_DONE || !after.temps.empty())
            p.push_back("after the second run: not every file new, or a wyx*.tmp left");
        if (!second.boxes.empty() || second.status != SUCCEEDED || second.log != sources_log(folder, old_trailer_there, gone_there) ||
            second.exit_code != 0)
            p.push_back("the second run: " + (second.boxes.empty() ? "" : "box \"" + second.boxes[0] + "\", ") +
                        "status \"" + second.status + "\", exit " + std::to_string(second.exit_code));
        EXPECT_TRUE(p.empty()) << what << ", " << LANDING_NAMES[landing] << ": " << p[0];
        held += p.empty();
    }
    printf("kills landed:");
    for (int i = 0; i < LANDINGS; i++)
        printf(" %s %d,", LANDING_NAMES[i], landed[i]);
    printf(" held %d of %d; %.0f s\n", held, kills, (now_ms() - t0) / 1000);
    helper_stop(&helper);
    EXPECT_EQ(held, kills);
    unregister_installation();
    if (!testing::Test::HasFailure())
        remove_folder(root);
}
