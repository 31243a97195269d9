#ifndef WYX_TESTS_E2E_SEALED_BUILD_H
#define WYX_TESTS_E2E_SEALED_BUILD_H

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "tests/e2e/fixture.h"

/* Sealed patchers of the test manifest, built by wyxpack's own build code,
   the logs and verdicts their runs show, and installations compared as
   whole trees: what the tests of faults around a sealed run share. The
   logs are made of the texts of tests/support/expected_texts.h. */

/* The test manifest's targets (tests/support/test_manifest.cpp), in the
   order of its file-name table, which is also the order of its file steps;
   its two registry steps (VERSION, PATCH) follow them. */
extern const char *const TARGETS[];
const size_t FILE_STEPS = 4;
const size_t STEPS = 6;

/* The log line of step: a file step names its target below folder. */
std::string step_line(const std::string &folder, size_t step);

/* The log of a run whose first done steps succeeded, and whose next step
   failed when failed is set. */
std::string run_log(const std::string &folder, size_t done, bool failed);

/* Writes installed below root\old and new_files below root\new, builds the
   sealed patcher of the test manifest from them with stub (the test
   manifest's patcher) and writes it to out. Returns out, or the empty text
   after a failure (wyxpack's message is on standard error). The two
   folders stay. */
std::string build_sealed_patcher(const std::string &stub, const std::string &root,
                                 const std::vector<InstalledFile> &installed,
                                 const std::vector<InstalledFile> &new_files, const std::string &out);

/* Writes each of old_versions below root\oldK (K counted from 1) and
   new_files below root\new, builds the sealed patcher of the linked
   manifest, whose sources count those folders from 0 in that order, with
   stub (that manifest's patcher) and writes it to out. Returns out, or the
   empty text after a failure (wyxpack's message is on standard error).
   The folders stay. */
std::string build_sealed_patcher_from(const std::string &stub, const std::string &root,
                                      const std::vector<std::vector<InstalledFile>> &old_versions,
                                      const std::vector<InstalledFile> &new_files, const std::string &out);

/* The files below a folder by their paths below it; a folder is an entry
   whose name ends with a backslash and holds nothing. */
typedef std::map<std::string, Bytes> Tree;

Tree tree_of(const std::string &folder);

/* The last-write time of every file below a folder, by its path below it:
   a refusal before the first write leaves them all as they were. */
typedef std::map<std::string, uint64_t> FileTimes;

FileTimes file_times(const std::string &folder);

/* Sets the last-write time of every file below folder back to 2001, so
   that any later write shows, and sets *times to the times as read back.
   Returns 0 when a file's time could not be set. */
int set_back_times(const std::string &folder, FileTimes *times);

/* The names whose entries differ between the trees (" missing NAME;",
   " changed NAME;", " added NAME;"), or the empty text. */
std::string tree_difference(const Tree &expected, const Tree &actual);

/* The update that the tests of faults run through the test manifest, as
   files: the old installation and the new content of every target (in the
   order of TARGETS). */
struct Release {
    std::vector<InstalledFile> installed;
    Bytes targets[FILE_STEPS];
};

/* The update of the installed executable old_exe: the new one is old_exe
   with a run of bytes at a third of it replaced by longer ones, so that
   the difference stream copies most of it; both language files become a
   text that compresses well (so their chunk is compressed), the notes
   patterned bytes that do not (so theirs is stored). The old installation
   holds old_exe, the two old language files, then untouched (files no
   step touches). */
Release test_manifest_release(const Bytes &old_exe, const std::vector<InstalledFile> &untouched);

/* The test manifest's targets with the contents of targets: the new files
   to build its sealed patcher from. */
std::vector<InstalledFile> target_files(const Bytes targets[FILE_STEPS]);

/* The installation of r after a run whose first done file steps made their
   targets new: the rest as installed. The notes' folder exists once the
   notes' step has begun (it makes the folder before it writes). */
Tree tree_after(const Release &r, size_t done);

/* What the run set in the game's key: 0 nothing, 2 both values new, 1 one
   of them, -1 a value that is neither absent nor new. */
int values_set();

#endif
