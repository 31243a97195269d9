#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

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
#include "tests/support/expected_texts.h"
#include "tests/support/scratch.h"
#include "tests/support/seeded_random.h"

/* The kill test: the real patcher of the test manifest, sealed by wyxpack's
   build code, updating a large installation (a 40 MiB executable rebuilt by
   its difference step from a 40 MiB old one, 4 MiB files extracted, two
   registry values), killed by SIGKILL at many moments of its run; after
   every kill the promise to the player is checked. Its parts: the runs
   (patcher_run.h), the helper that kills (kill_helper_client.h), what the
   installation shows (kill_state.h), the seeded draws (seeded_random.h).

   The kill: under Wine a Windows process is a Unix process, and SIGKILL on
   it is the harshest end there is: not one more instruction runs in it,
   neither the patcher's nor Wine's. TerminateProcess is gentler under Wine
   (its server sends SIGQUIT to the threads, or wakes those waiting on it,
   and Wine's own code in the process ends them), so it is not used. A Unix
   helper (kill_helper.py, started through /bin/sh) finds the patcher's
   Unix process in /proc by the patcher's file name, unique to this test,
   and by its WINEPREFIX, and sends the signal when the test asks over TCP
   on 127.0.0.1 (a fraction of a millisecond). The test then waits until
   Wine's server has seen the process end (its handle is signalled).
   On Windows the same fault is TerminateProcess or a crash: no code of the
   process runs after it, what it gave WriteFile stays in the system's
   cache (as in Linux's page cache here), its handles are closed, and
   MoveFileEx with MOVEFILE_REPLACE_EXISTING on one volume puts the new
   file in the target's place in one step, as the rename does under Wine:
   the test asserts nothing that holds only under Wine. It makes the death
   of the process, not a loss of power (against which the flushes and
   MOVEFILE_WRITE_THROUGH are meant; no test here cuts the power).

   The moments: three unkilled runs come first, timed; the reference is the
   median of each duration: the process start to the click's return, the
   click to the verdict, and in between the difference step's temporary
   file made and full, the executable replaced, the last extracted file
   (the notes) in place, the values set. Each kill draws an anchor and a
   delay after it, uniform up to a little more than the reference duration
   it is to cover, so that together they cover the whole run and the short
   parts get their share:
   - the process start, 6 %: up to the click (the start-up check, the
     waiting dialog);
   - the click, 42 %: up to 1.05 times the whole run;
   - the temporary file full, 10 %: up to 1.5 times its flush to the disk,
     its check and the replacement;
   - the executable missing or replaced, 6 %: the helper watches the
     executable from the temporary file full on, without a pause, and
     kills within microseconds of the moment it is missing (the moment
     between the deletion and the rename of a patcher that deletes its
     target before renaming the new file into its place, which this finds) or has its new size (right after the replacement);
   - the executable replaced, 18 %: up to 1.2 times the extraction stage;
   - the notes in place, 18 %: up to 1.25 times the registry stage and the
     verdict.
   The other anchors are seen by polling the installation's files each
   millisecond (the unkilled runs, so polled, must never see the executable
   missing); after the click nothing is sent to the patcher. The seed
   repeats the draws; the moments are the draws scaled by the reference
   durations of the run.

   The stage a kill landed in is read from what it left: before-start (the
   kill came before the click), difference (the executable is old, its
   temporary file absent, partial or full), extraction (the executable is
   new, an extracted file not), registry (every file is new, a value not),
   after-end (everything new: the kill came after the last registry write).

   The invariant, checked after every kill:
   - every target is byte-identical to its old content (the old file, or no
     file where the old installation has none) or to its new one, and the
     files no step writes are as they were;
   - every value of the game's key is old (absent) or new, and the key holds
     no other value;
   - the installation holds nothing else but the folder of the notes and
     the patcher's temporary files (wyx<hex>.tmp) in the folders of targets:
     the killed patcher had no chance to remove its own, so one right after
     a kill is expected (and counted), and those of earlier kills may be
     there too, since the next run starts with them left in place; but once
     a target is new, its folder holds no leftover of an earlier run (its
     step removed them before making its own temporary file) and the
     executable's folder not even one of this run (renamed into it), and
     once every target is new no temporary file of this run is left;
   - a second run, unkilled, ends with every target and value new, no box,
     every step logged " OK", the success verdict, exit code 0, and no
     wyx*.tmp anywhere in the installation.
   Second runs follow a subset of the kills: each kill with the seeded
   chance WYX_KILL_SECOND_RUNS percent, the first SECOND_RUNS_PER_STAGE
   kills that land in each stage, and the last kill. After a kill without
   one, and after each second run, the next run starts from the old
   installation again: targets and values reset (the executable as a hard
   link to a pristine copy), the leftovers kept. To save time the next
   patcher is started as soon as the killed one has ended, and the kill is
   checked (and the installation reset) while it starts up, which reads
   only its own file and the game's INSTALL_PATH; a second run is that
   patcher; a kill aimed at the start-up gets its patcher after the check.

   Environment: WYX_KILL_SEED (else a seed from the clock; printed either
   way), WYX_KILLS (default DEFAULT_KILLS), WYX_KILL_SECOND_RUNS (a
   percentage, or "all"; default DEFAULT_SECOND_RUN_PERCENT),
   WYX_KILL_VERBOSE (a line per kill). The last line, "KILL SUMMARY: ...",
   holds the figures. */

namespace {

const int DEFAULT_KILLS = 200;
const int DEFAULT_SECOND_RUN_PERCENT = 2;
/* Every stage's first few kills get a second run too. */
const int SECOND_RUNS_PER_STAGE = 2;

const size_t EXE_BYTES = 40u << 20;
const size_t LANGUAGE_BYTES = 4u << 20;
const size_t NOTES_BYTES = 4u << 20;

const char MARKER_PREFIX[] = "kill-patcher-";

/* The new executable: the old one with scattered edits, as a rebuilt
   program differs: changed 4-byte words (addresses), overwritten runs,
   insertions and deletions, so that its difference stream is a mix of
   copies and literals and its size differs from the old one's. */
Bytes edited_exe(const Bytes &old, Rng *rng)
{
    const size_t EDITS = 1500;
    std::vector<size_t> at;
    for (size_t i = 0; i < EDITS; i++)
        at.push_back(rng_below(rng, old.size()));
    std::sort(at.begin(), at.end());
    Bytes out;
    out.reserve(old.size() + old.size() / 32);
    size_t from = 0;
    for (size_t p : at) {
        if (p < from)
            continue;
        out.insert(out.end(), old.begin() + from, old.begin() + p);
        from = p;
        size_t kind = rng_below(rng, 100), length;
        Bytes fresh;
        if (kind < 45) { /* a changed word */
            length = 4;
            fresh = random_bytes(4, rng);
        } else if (kind < 65) { /* an insertion */
            length = 0;
            fresh = random_bytes(16 + rng_below(rng, 1009), rng);
        } else if (kind < 85) { /* an overwritten run */
            length = 8 + rng_below(rng, 505);
            fresh = random_bytes(length, rng);
        } else { /* a deletion */
            length = 16 + rng_below(rng, 1009);
        }
        out.insert(out.end(), fresh.begin(), fresh.end());
        from = std::min(old.size(), from + length);
    }
    out.insert(out.end(), old.begin() + from, old.end());
    return out;
}


LargeRelease large_release()
{
    Rng rng = {20261218};
    LargeRelease r;
    r.old_exe = random_bytes(EXE_BYTES, &rng);
    r.new_exe = edited_exe(r.old_exe, &rng);
    std::string text;
    for (int i = 0; text.size() < LANGUAGE_BYTES; i++)
        text += "Tekst " + std::to_string(i) + ": zażółć gęślą jaźń\r\n";
    r.language = bytes_of(text);
    r.notes = random_bytes(NOTES_BYTES, &rng);
    r.targets[0] = r.new_exe;
    r.targets[1] = r.targets[2] = r.language;
    r.targets[3] = r.notes;
    r.old_targets[0] = r.old_exe;
    r.old_targets[1] = bytes_of("stary E");
    r.old_targets[2] = bytes_of("stary F");
    r.had_old[0] = r.had_old[1] = r.had_old[2] = true;
    r.had_old[3] = false;
    r.installed = {{TARGETS[0], r.old_targets[0]},
                   {TARGETS[1], r.old_targets[1]},
                   {TARGETS[2], r.old_targets[2]},
                   {UNTOUCHED[0], pattern_bytes(5000, 11)},
                   {UNTOUCHED[1], bytes_of("Vantrell PL 1.0A\r\n")}};
    return r;
}

std::string build_patcher(const std::string &root, const LargeRelease &r, const std::string &out)
{
    std::string built = build_sealed_patcher(windows_path(WYX_TEST_PATCHER), root, r.installed,
                                             target_files(r.targets), out);
    remove_folder(join_path(root, "old"));
    remove_folder(join_path(root, "new"));
    return built;
}

/* Waits until now_ms() reaches t: sleeps while more than 2 ms remain, then
   spins. */
void wait_until(double t)
{
    for (;;) {
        double left = t - now_ms();
        if (left <= 0)
            return;
        if (left > 2)
            Sleep((DWORD)(left - 1.5));
        else
            SwitchToThread();
    }
}


/* An unkilled run: "&Start", every box recorded and dismissed, the verdict
   read, "&Zakończ". With timed, the moments (ms after the process start)
   of the click's return, of every event and of the values set. */
struct TimedRun {
    RunOutcome run;
    double clicked = 0, event[EVENTS] = {}, version_new = 0, patch_new = 0, verdict = 0;
};

/* A patcher started, and its Unix process (0 when not looked up, or not
   found). */
struct Started {
    Program program;
    double at; /* now_ms() when CreateProcess returned */
    long pid;
};

bool start_patcher(const std::string &patcher, const std::string &root, Started *s)
{
    s->program = Program();
    s->pid = 0;
    bool ok = start_program(patcher, root, &s->program);
    s->at = now_ms();
    EXPECT_TRUE(ok) << "cannot start " << patcher;
    return ok;
}

TimedRun finish_started(Started *s, const Watch &w, bool timed)
{
    TimedRun o;
    Program &program = s->program;
    double started = s->at;
    HWND dialog = open_dialog(&program, &o.run);
    if (!dialog)
        return o;
    click(dialog, IDC_ACTION);
    o.clicked = now_ms() - started;
    /* Each event's first sighting; one missed between two polls stays 0. */
    for (double end = now_ms() + 60000; timed && now_ms() < end && !o.event[EV_NOTES_IN]; Sleep(1)) {
        for (int e = EVENTS - 1; e >= 0 && !o.event[e]; e--)
            if (reached(w, (Event)e))
                o.event[e] = now_ms() - started;
        if (WaitForSingleObject(program.process, 0) == WAIT_OBJECT_0)
            break;
    }
    for (double end = now_ms() + 60000; timed && now_ms() < end && !o.patch_new; Sleep(1)) {
        double t = now_ms() - started;
        if (!o.version_new && value_state("VERSION", "1.1") == VALUE_NEW)
            o.version_new = t;
        if (value_state("PATCH", "Łatka PL") == VALUE_NEW)
            o.patch_new = t;
    }
    await_verdict(program, dialog, &o.run, 60000);
    o.verdict = now_ms() - started;
    close_run(&program, dialog, &o.run);
    return o;
}

TimedRun finish_run(const std::string &patcher, const std::string &root, const Watch &w, bool timed)
{
    Started s;
    return start_patcher(patcher, root, &s) ? finish_started(&s, w, timed) : TimedRun();
}

/* Where a kill is aimed: a delay after an anchor. */
enum Anchor { AT_START, AT_CLICK, AT_TEMP_FULL, AT_EXE_GONE, AT_EXE_NEW, AT_NOTES_IN, ANCHORS };
const char *const ANCHOR_NAMES[] = {"start", "click", "temp-full", "exe-gone", "exe-new", "notes-in"};

struct Moment {
    Anchor anchor;
    double delay; /* ms */
};

/* From the reference run, ms: the process start to the click's return, the
   click to the verdict, the temporary file full to the executable replaced
   (its flush to the disk, its check, the replacement), that to the notes
   in place (the extraction stage), that to the verdict (the registry stage
   and the verdict). */
struct Reference {
    double startup, run, replacing, extraction, tail;
};

/* The shares of the anchors, in percent, and their delays: uniform up to
   the reference duration they cover, a little beyond it. */
Moment draw_moment(Rng *rng, const Reference &ref)
{
    double u = rng_unit(rng) * 100, v = rng_unit(rng);
    if (u < 6)
        return {AT_START, v * ref.startup};
    if (u < 48)
        return {AT_CLICK, v * 1.05 * ref.run};
    if (u < 58)
        return {AT_TEMP_FULL, v * 1.5 * ref.replacing};
    if (u < 64)
        return {AT_EXE_GONE, 0};
    if (u < 82)
        return {AT_EXE_NEW, v * 1.2 * ref.extraction};
    return {AT_NOTES_IN, v * 1.25 * ref.tail};
}

/* The run of the started patcher s killed at moment m. Returns false (after
   a failure) when the kill could not be made; *clicked tells whether
   "&Start" was pressed before the kill, *sent_ms when the kill was sent (ms
   after the process start). */
bool kill_started(Started *s, const std::string &marker, const Watch &w, Helper *helper, const Moment &m,
                  bool *clicked, double *sent_ms, bool *saw_missing)
{
    *clicked = false;
    *saw_missing = false;
    bool killed = false;
    Program &program = s->program;
    double started = s->at;
    long pid = s->pid ? s->pid : helper_find(helper, marker);
    bool ok = pid != 0;
    EXPECT_NE(pid, 0) << "the patcher's Unix process is not found";
    if (ok && m.anchor == AT_START) {
        wait_until(started + m.delay);
    } else if (ok) {
        HWND dialog = wait_dialog(program.process_id);
        ok = dialog != nullptr;
        EXPECT_TRUE(ok) << "no dialog";
        if (ok) {
            click(dialog, IDC_ACTION);
            *clicked = true;
            static const Event events[] = {EVENTS, EVENTS, EV_TEMP_FULL, EV_TEMP_FULL, EV_EXE_NEW, EV_NOTES_IN};
            if (m.anchor != AT_CLICK)
                wait_event(w, events[m.anchor], program.process);
            if (m.anchor == AT_EXE_GONE) {
                /* The helper watches the executable itself, within
                   microseconds. */
                std::string answer =
                    helper_kill_when(helper, pid, w.new_exe_size, marker, unix_path(join_path(w.folder, TARGETS[EXE])));
                killed = answer.compare(0, 7, "killed ") == 0;
                *saw_missing = answer == "killed missing";
            }
            wait_until(now_ms() + m.delay);
        }
    }
    *sent_ms = now_ms() - started;
    if (pid && !killed) {
        bool sent = helper_kill(helper, pid, marker) != 0;
        EXPECT_TRUE(sent) << "the patcher was gone before its kill";
        ok = ok && sent;
    }
    /* Until Wine's server has seen the process end, its mutex and its
       files are still its own. */
    if (WaitForSingleObject(program.process, 15000) != WAIT_OBJECT_0) {
        ADD_FAILURE() << "the killed patcher did not end";
        TerminateProcess(program.process, 99);
        ok = false;
    }
    CloseHandle(program.process);
    return ok;
}

struct StageCount {
    int kills = 0, with_leftovers = 0, held = 0, second_runs = 0, second_runs_ok = 0;
};

std::string describe(int k, const Moment &m, Stage stage)
{
    char b[160];
    snprintf(b, sizeof b, "kill %d (%s + %.1f ms, %s)", k, ANCHOR_NAMES[m.anchor], m.delay, STAGE_NAMES[stage]);
    return b;
}

TEST(Kill, AtRandomMomentsOfALargeUpdateEveryFileAndValueStaysOldOrNew)
{
    uint64_t seed = kill_seed();
    int kills = env_int("WYX_KILLS", DEFAULT_KILLS);
    const char *second_text = getenv("WYX_KILL_SECOND_RUNS");
    int second_percent = second_text && !strcmp(second_text, "all")
                             ? 100
                             : env_int("WYX_KILL_SECOND_RUNS", DEFAULT_SECOND_RUN_PERCENT);
    bool verbose = getenv("WYX_KILL_VERBOSE") != nullptr;
    printf("kill test: seed %llu (WYX_KILL_SEED repeats the draws), %d kills (WYX_KILLS), second runs after "
           "%d%% of them drawn, the first %d of each stage and the last (WYX_KILL_SECOND_RUNS)\n",
           (unsigned long long)seed, kills, second_percent, SECOND_RUNS_PER_STAGE);
    fflush(stdout);

    double t0 = now_ms();
    std::string root = scratch_folder(), folder = join_path(root, "Gry\\Vantrell Łódź");
    LargeRelease r = large_release();
    ASSERT_NE(r.new_exe.size(), r.old_exe.size()) << "the replacement shows in the size";
    std::string marker = patcher_marker(MARKER_PREFIX);
    std::string patcher = build_patcher(root, r, join_path(root, marker + ".exe"));
    ASSERT_FALSE(patcher.empty());
    WIN32_FILE_ATTRIBUTE_DATA built = {};
    GetFileAttributesExA(patcher.c_str(), GetFileExInfoStandard, &built);
    printf("built in %.1f s: patch of %u bytes; executable %u bytes old, %u new\n", (now_ms() - t0) / 1000,
           (unsigned)built.nFileSizeLow, (unsigned)r.old_exe.size(), (unsigned)r.new_exe.size());

    write_installation(folder, r.installed);
    std::string pristine = join_path(root, "old-exe.bin");
    write_file(pristine, r.old_exe);
    unregister_installation();
    register_installation(folder);
    Helper helper;
    std::string why;
    ASSERT_TRUE(helper_start(&helper, root, WYX_KILL_HELPER, MARKER_PREFIX, &why)) << why;
    Watch w = {folder, r.new_exe.size(), {}};

    /* Three unkilled runs, timed; each duration of the reference is the
       median of the three (the first run's cold start is outvoted). */
    std::vector<TimedRun> timed;
    for (int i = 0; i < 3; i++) {
        TimedRun o = finish_run(patcher, root, w, true);
        ASSERT_TRUE(o.run.boxes.empty()) << o.run.boxes[0];
        ASSERT_EQ(o.run.status, SUCCEEDED);
        ASSERT_EQ(o.run.log, run_log(folder, STEPS, false));
        State done = observe(folder, r);
        ASSERT_EQ(stage_of(done, true), STAGE_AFTER_END);
        ASSERT_TRUE(done.problems.empty()) << done.problems[0];
        ASSERT_TRUE(done.temps.empty());
        for (int e = 0; e < EVENTS; e++)
            ASSERT_TRUE(e == EV_EXE_GONE ? o.event[e] == 0 : o.event[e] > 0)
                << "event " << e << (e == EV_EXE_GONE ? " was seen: the executable went missing" : " was not seen");
        reset(folder, r, done, pristine);
        timed.push_back(o);
    }
    auto median = [&](double (*of)(const TimedRun &)) {
        double v[3] = {of(timed[0]), of(timed[1]), of(timed[2])};
        std::sort(v, v + 3);
        return v[1];
    };
    Reference ref = {median([](const TimedRun &o) { return o.clicked; }),
                     median([](const TimedRun &o) { return o.verdict - o.clicked; }),
                     median([](const TimedRun &o) { return o.event[EV_EXE_NEW] - o.event[EV_TEMP_FULL]; }),
                     median([](const TimedRun &o) { return o.event[EV_NOTES_IN] - o.event[EV_EXE_NEW]; }),
                     median([](const TimedRun &o) { return o.verdict - o.event[EV_NOTES_IN]; })};
    for (const TimedRun &o : timed)
        printf("unkilled run, ms after the process start: click %.0f; difference stage: temporary file made %.0f, "
               "full %.0f, executable replaced %.0f; extraction stage: notes in place %.0f; registry stage: "
               "VERSION %.0f, PATCH %.0f; verdict seen %.0f\n",
               o.clicked, o.event[EV_TEMP_MADE], o.event[EV_TEMP_FULL], o.event[EV_EXE_NEW], o.event[EV_NOTES_IN],
               o.version_new, o.patch_new, o.verdict);
    printf("reference (medians), ms: start-up to the click %.0f, the run %.0f; temporary file full to the "
           "executable replaced %.0f, extraction %.0f, registry and verdict %.0f\n",
           ref.startup, ref.run, ref.replacing, ref.extraction, ref.tail);
    fflush(stdout);

    Rng rng = {seed};
    StageCount counts[STAGES];
    int held = 0, second_runs = 0, second_ok = 0, left = 0, removed = 0;
    int difference_temp[3] = {}; /* difference-stage kills: no fresh temporary file, a partial one, a full one */
    int watched = 0, missing = 0;  /* exe-gone kills, and those that found the executable missing */
    std::vector<Temp> before = temps_below(folder);
    double seconds = 0;

    /* A killed run whose outcome is not checked yet. */
    struct Pending {
        int k;
        Moment m;
        bool drawn, clicked, ran, saw_missing;
        double sent;
    };
    /* Checks what kill p left and, when it is to have one, gives it its
       second run; then the old installation again. When next is given, it
       is a patcher that started after the kill and has not been clicked
       (its start-up touches neither the installation nor the values): it is
       the second run, and another is started in its place. */
    auto settle = [&](const Pending &p, Started *next, bool last) {
        State st = observe(folder, r);
        Stage stage = stage_of(st, p.clicked);
        StageCount &c = counts[stage];
        c.kills++;
        std::vector<Temp> fresh = fresh_temps(st.temps, before);
        removed += (int)(before.size() - (st.temps.size() - fresh.size()));
        c.with_leftovers += !fresh.empty();
        left += (int)fresh.size();
        if (stage == STAGE_DIFFERENCE) {
            int kind = 0;
            for (const Temp &f : fresh)
                kind = std::max(kind, f.size == r.new_exe.size() ? 2 : 1);
            difference_temp[kind]++;
        }
        watched += p.m.anchor == AT_EXE_GONE;
        missing += p.saw_missing;
        if (p.saw_missing)
            st.problems.push_back("the executable was missing when the kill came");
        if (stage == STAGE_BEFORE_START && (!all_old(st) || !fresh.empty()))
            st.problems.push_back("a kill before the click changed the installation");
        for (const std::string &problem : cleanup_problems(st, before, fresh, folder))
            st.problems.push_back(problem);
        EXPECT_TRUE(st.problems.empty()) << describe(p.k, p.m, stage) << ": " << st.problems[0];
        bool ok = p.ran && st.problems.empty();
        if (verbose)
            printf("  %s: sent %.0f ms after the start, %u fresh wyx*.tmp\n", describe(p.k, p.m, stage).c_str(),
                   p.sent, (unsigned)fresh.size());

        if (p.drawn || c.kills <= SECOND_RUNS_PER_STAGE || last) {
            double t = now_ms();
            TimedRun second;
            if (next) {
                second = finish_started(next, w, false);
                start_patcher(patcher, root, next);
            } else {
                second = finish_run(patcher, root, w, false);
            }
            const RunOutcome &o = second.run;
            State after = observe(folder, r);
            seconds += now_ms() - t;
            removed += (int)st.temps.size() - (int)after.temps.size();
            bool good = o.boxes.empty() && o.status == SUCCEEDED && o.log == run_log(folder, STEPS, false) &&
                        o.exit_code == 0 && after.problems.empty() && stage_of(after, true) == STAGE_AFTER_END && after.temps.empty();
            EXPECT_TRUE(good) << "the second run after " << describe(p.k, p.m, stage) << ": "
                              << (o.boxes.empty() ? "" : "box \"" + o.boxes[0] + "\"; ") << "status \"" << o.status
                              << "\", exit " << o.exit_code << ", " << after.temps.size() << " wyx*.tmp"
                              << (after.problems.empty() ? "" : ", " + after.problems[0]);
            second_runs++;
            second_ok += good;
            c.second_runs++;
            c.second_runs_ok += good;
            ok = ok && good;
            st = after;
        }
        c.held += ok;
        held += ok;
        before = st.temps;
        if (!last)
            reset(folder, r, st, pristine);
    };

    /* Each kill's patcher starts as soon as the previous one has ended, and
       the previous kill is checked while it starts; but a kill aimed at the
       start-up has its patcher started after that check. */
    double loop_start = now_ms();
    bool pending = false;
    Pending previous = {};
    for (int k = 0; k < kills; k++) {
        Moment m = draw_moment(&rng, ref);
        bool drawn = (int)rng_below(&rng, 100) < second_percent;
        if (pending && m.anchor == AT_START) {
            settle(previous, nullptr, false);
            pending = false;
        }
        Started next;
        bool started = start_patcher(patcher, root, &next);
        if (started)
            next.pid = helper_find(&helper, marker);
        if (pending)
            settle(previous, &next, false);
        w.before = before;
        Pending p = {k, m, drawn, false, false, false, 0};
        /* Without its Unix process found, kill_started fails and ends it. */
        p.ran = started && kill_started(&next, marker, w, &helper, m, &p.clicked, &p.sent, &p.saw_missing);
        previous = p;
        pending = true;
        if ((k + 1) % 50 == 0 && k + 1 < kills) {
            printf("  %d kills, %d checked and held, %.0f s\n", k + 1, held, (now_ms() - t0) / 1000);
            fflush(stdout);
        }
    }
    if (pending)
        settle(previous, nullptr, true);
    double loop = now_ms() - loop_start;

    printf("%-13s %6s %16s %6s %20s\n", "stage", "kills", "with leftovers", "held", "second runs ok");
    for (int i = 0; i < STAGES; i++)
        printf("%-13s %6d %16d %6d %13d of %d\n", STAGE_NAMES[i], counts[i].kills, counts[i].with_leftovers,
               counts[i].held, counts[i].second_runs_ok, counts[i].second_runs);
    printf("difference-stage kills: %d before the step's temporary file, %d while it was written, %d with it "
           "full (flushed, checked, replacing)\n",
           difference_temp[0], difference_temp[1], difference_temp[2]);
    printf("exe-gone kills: %d, %d of them with the executable missing, the others right after its replacement\n",
           watched, missing);
    printf("leftovers: %d wyx*.tmp left by the kills, %d removed by later runs, %u at the end\n", left, removed,
           (unsigned)before.size());
    printf("time: %.0f s in all; a killed run and its check %.0f ms on average, a second run and its check %.0f ms\n",
           (now_ms() - t0) / 1000, (loop - seconds) / std::max(kills, 1), seconds / std::max(second_runs, 1));
    printf("KILL SUMMARY: seed=%llu kills=%d held=%d second_runs=%d/%d before-start=%d difference=%d extraction=%d "
           "registry=%d after-end=%d leftovers=%d\n",
           (unsigned long long)seed, kills, held, second_ok, second_runs, counts[0].kills, counts[1].kills,
           counts[2].kills, counts[3].kills, counts[4].kills, left);
    helper_stop(&helper);
    EXPECT_EQ(held, kills);
    EXPECT_TRUE(before.empty()) << "no wyx*.tmp after the last second run";
    if (!HasFailure())
        remove_folder(root);
}

} // namespace
