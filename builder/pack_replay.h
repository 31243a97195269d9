#ifndef WYX_BUILDER_PACK_REPLAY_H
#define WYX_BUILDER_PACK_REPLAY_H

#include <stddef.h>
#include <stdio.h>

#include <vector>

#include "builder/pack_files.h"
#include "payload/chunk_reader.h"
#include "payload/seal.h"
#include "update/manifest_view.h"

/* The replay of file steps with the patcher's own chunk reader and
   difference applier into scratch files, and the comparison of each result
   with NEWDIR's file: what wyxpack verify does on each old folder
   (pack_verify.cpp), and what it does on one player's installation
   (pack_check_install.cpp). None of these reports: each says what went
   wrong in why. */

/* Where a target's content stands during the replay: its file in the
   folder replayed on at first, then the scratch file of the last
   difference step that rebuilt it. */
struct TargetState {
    char *path;      /* heap */
    int scratch;     /* 1 when path is a scratch file to delete */
};

/* The result of one replayed step. */
enum StepVerdict { STEP_MATCHES, STEP_DIFFERS, STEP_FAILED };

/* Compares the output of chunk reader with the open file expected (named
   expected_name in why). */
StepVerdict compare_chunk(ChunkReader *reader, FILE *expected, const char *expected_name, char *why,
                          size_t capacity);

/* Applies the difference stream of reader to state's file into out_path
   and compares the result with expected. */
StepVerdict replay_diff(ChunkReader *reader, const TargetState *state, const char *out_path, FILE *expected,
                        const char *expected_name, const char *patch, char *why, size_t capacity);

/* Compares what the seal gives for file step step with expected, the new
   file. Returns 1 when they agree; 0 with what differs in why. */
int seal_agrees(const Seal *seal, const RunStep *step, FILE *expected, const char *expected_path, char *why,
                size_t capacity);

/* For file, an entry of NEWDIR: 1 when no file step of manifest writes it,
   it is a regular file, and folder lacks a file of its name or holds other
   bytes there (a change the patch leaves out), else 0. *in_folder tells
   whether folder has a file of that name. A file that cannot be read
   counts as differing. */
int left_out_change(const ManifestView *manifest, const char *folder, const TreeFile &file, int *in_folder);

/* The state of every file of the file-name table at the start of a replay
   on folder: its file there. Returns 0 after the out-of-memory line. */
int start_states(const ManifestView *manifest, const char *folder, std::vector<TargetState> *states);

/* Makes the scratch file path (a heap string, taken over) what state's
   target holds from now on, deleting the scratch file it held before. */
void take_scratch(TargetState *state, char *path);

/* Deletes the scratch files of states and frees their paths. */
void release_states(std::vector<TargetState> *states);

#endif
