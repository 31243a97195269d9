#ifndef WYX_TESTS_E2E_KILL_STATE_H
#define WYX_TESTS_E2E_KILL_STATE_H

#include <windows.h>

#include <stdint.h>

#include <string>
#include <vector>

#include "tests/e2e/fixture.h"
#include "tests/e2e/sealed_build.h"

/* What the kill test reads from outside a patcher of the test manifest,
   without a word to it: the installation and the game's values after a
   kill, held against the promise that each is old or new, the patcher's
   temporary files, the run's progress as the files show it; and the old
   installation brought back after each check. */

/* The large update as files. */
struct LargeRelease {
    Bytes old_exe, new_exe, language, notes;
    std::vector<InstalledFile> installed; /* the old installation */
    Bytes targets[FILE_STEPS];            /* the new content */
    Bytes old_targets[FILE_STEPS];        /* the old (empty for none) */
    bool had_old[FILE_STEPS];
};

/* The executable's and the notes' places in TARGETS, and the files of the
   installation that no step writes. */
const size_t EXE = 0, NOTES = 3;
extern const char *const UNTOUCHED[2];

/* A patcher's temporary file: its path, size and last write. */
struct Temp {
    std::string path;
    uint64_t size;
    FILETIME written;
};

/* Every temporary file of the patcher below folder. */
std::vector<Temp> temps_below(const std::string &folder);

/* The temporary files of now that were not there (as they are) before. */
std::vector<Temp> fresh_temps(const std::vector<Temp> &now, const std::vector<Temp> &before);

/* What a value of the game's key holds: absent (its old state), the new
   data, other data. */
enum ValueState { VALUE_ABSENT, VALUE_NEW, VALUE_OTHER };

ValueState value_state(const char *name, const char *new_data);

enum Stage { STAGE_BEFORE_START, STAGE_DIFFERENCE, STAGE_EXTRACTION, STAGE_REGISTRY, STAGE_AFTER_END, STAGES };
extern const char *const STAGE_NAMES[STAGES];

/* What the installation holds, against the invariant. */
struct State {
    int target[FILE_STEPS]; /* 0 old, 1 new, -1 neither */
    ValueState version, patch;
    std::vector<std::string> problems; /* each a broken part of the invariant */
    std::vector<Temp> temps;
};

/* The installation in folder and the game's key, read against r: every
   target old or new, the untouched files as they were, every value absent
   or new and no other value, nothing in the installation but its files,
   the notes' folder and temporary files in the folders of targets. */
State observe(const std::string &folder, const LargeRelease &r);

/* What the kill's state says about the leftovers: each step removes those
   of earlier runs in its target's folder before it makes its own temporary
   file, and renames that file into its target. So once a target is new,
   its folder holds no leftover that was there before the run, nor (for
   the difference step, the only writer in its folder) one of this run; once
   every target is new, no temporary file of this run is left anywhere. */
std::vector<std::string> cleanup_problems(const State &s, const std::vector<Temp> &before,
                                          const std::vector<Temp> &fresh, const std::string &folder);

/* Every target and value old. */
bool all_old(const State &s);

/* The stage a kill landed in, from what it left: before-start (the kill
   came before the click), difference (the executable is not new),
   extraction (an extracted file is not new), registry (a value is not),
   after-end (everything new). */
Stage stage_of(const State &s, bool clicked);

/* The old installation again (targets and values), the patcher's
   temporary files kept where they are. The old executable comes back as a
   hard link to a copy beside the installation (pristine), which costs
   nothing: the patcher only reads the executable and replaces it by a
   rename, so the copy stays as it is (and were it ever written, the next
   check would find an executable neither old nor new). */
void reset(const std::string &folder, const LargeRelease &r, const State &s, const std::string &pristine);

/* A run's progress as the installation's files show it, seen from outside
   without a word to the patcher: a temporary file of the difference step
   (one that was not there before the run) made, then grown to the new
   executable's size; the executable missing (never, with one rename in
   its place; a patcher that deletes it and then renames would show it); the
   executable replaced (its size is the new one); the notes, the last
   extracted file, in place. */
enum Event { EV_TEMP_MADE, EV_TEMP_FULL, EV_EXE_GONE, EV_EXE_NEW, EV_NOTES_IN, EVENTS };

struct Watch {
    std::string folder;
    size_t new_exe_size;
    std::vector<Temp> before; /* the leftovers there when the run began */
};

/* Milliseconds of the performance counter: the clock the kill tests time
   their moments by. */
double now_ms();

/* The seed of a kill test's draws: WYX_KILL_SEED when it is set, else one
   from the clock and the process id. */
uint64_t kill_seed();

/* The whole number in the environment variable name; fallback when it is
   unset or empty. */
int env_int(const char *name, int fallback);

/* Whether the run watched by w has reached e. */
bool reached(const Watch &w, Event e);

/* Polls each millisecond until e or a later event is reached (so that an
   event missed between two polls stops no wait), the process ends or a
   minute passes; true when e or a later one was reached. */
bool wait_event(const Watch &w, Event e, HANDLE process);

/* The kill test of moves and removals (a patcher of the sources manifest,
   tests/support/sources_manifest.cpp): a file its update changes, by its
   name below the install folder, with its old content (had_old false: the
   old version has none) and its new one (has_new false: the update removes
   it). */
struct FileChange {
    std::string name;
    bool had_old;
    Bytes old_content;
    bool has_new;
    Bytes new_content;
};

/* What the installation below a folder holds against changes: per change,
   in order, 0 old (absent, where the old version had none), 1 new (absent,
   where the update removes it), -1 neither; the entries that are neither a
   change's file nor one of kept (the files no step touches), nor a folder
   of one of those, nor a patcher's temporary file, and each kept file that
   is missing or changed ("NAME (missing)"); and the temporary files. */
struct ChangeState {
    std::vector<int> files;
    std::vector<std::string> unexpected;
    std::vector<Temp> temps;
};

ChangeState observe_changes(const std::string &folder, const std::vector<FileChange> &changes,
                            const std::vector<InstalledFile> &kept);

#endif
