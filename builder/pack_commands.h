#ifndef WYX_BUILDER_PACK_COMMANDS_H
#define WYX_BUILDER_PACK_COMMANDS_H

#include <stdio.h>

#include "builder/pack_manifest.h"

/* The inspecting and proving commands of wyxpack. Each returns nonzero on
   success and 0 after its messages (pack_report.h); g_pack_status then holds
   the exit code. */

/* wyxpack list: walks the chain of patch back from its end to the end of
   its PE image (to the start of the file when it is no PE executable) and
   writes one table row per chunk to out: index, file position of the
   payload, stored or compressed, payload size, output size, whether it
   reads and inflates whole, and the steps of manifest that use it. A chunk
   reads whole when the patcher's reader delivers its whole output; a
   compressed one also needs its zlib stream to end, checksum included,
   exactly at the end of its payload. Fails (PACK_BAD_INPUT) when a chunk
   does not read whole, when the chain does not end exactly at the end of
   the image, or when it lacks a chunk the manifest names. */
int pack_list(const ManifestView *manifest, const char *patch, FILE *out);

/* wyxpack verify: replays every file step of manifest in the patcher's
   order with the patcher's chunk reader and apply_diff, starting from
   old_dir's files (only read; results go into a scratch folder, removed
   afterwards), and compares each step's result with new_dir's file. Writes
   one line per step to out, then a summary. Fails with PACK_MISMATCH when a
   result differs or cannot be produced, PACK_BAD_INPUT when the patch
   cannot be opened. */
int pack_verify(const ManifestView *manifest, const char *patch, const char *old_dir,
                const char *new_dir, FILE *out);

/* Which of verify's lines go to its table stream: one for every step
   (VERIFY_EVERY_STEP, the default), or only those of steps that do not
   match (VERIFY_DIFFERING: wyxpack verify without --verbose, with a progress
   line on a terminal instead); the lines naming each old folder, the
   counts and the changes no step writes go there either way. */
enum VerifyLines { VERIFY_EVERY_STEP, VERIFY_DIFFERING };
extern int g_verify_lines;

/* When not null, every line of verify, one for every step included, also
   goes to this stream (wyxpack verify --log FILE). */
extern FILE *g_verify_log;

/* pack_verify on each of old_count old folders in turn (the manifest's
   sources count them), as the patcher runs on each: a difference step
   finds its target already new (nothing to do) or takes the first source
   whose file holds its listed content (an absent file the empty content)
   and applies that source's chunk to it; a removal's file, when there,
   must hold one of its sources' contents. With more than one folder each
   folder's lines follow a line naming it, and a failure names the folder
   and the first file whose result differs from new_dir's. Without a seal
   every step takes its implied source. Before any replay it fails
   (PACK_BAD_INPUT) when an old folder lacks a file the difference steps
   read from it (manifest_check_old_files: folders out of build's order). */
int pack_verify_folders(const ManifestView *manifest, const char *patch, const char *const *old_dirs,
                        uint32_t old_count, const char *new_dir, FILE *out);

/* wyxpack verify --installation: what the patcher would do on one
   player's installation dir (only read), as it decides it. The seal is
   checked as its start-up does; then its own check before the first write
   (update/target_check.h) runs on dir's files, through g_target_paths
   (update/manifest.h), which must have a slot for each of manifest's file
   names, as the manifest linked in has, and is left null. When it refuses
   files: one line per refused file, saying why, as the patcher's log does,
   and the failure (PACK_MISMATCH) naming the first; dir's steps are not
   looked at further. Otherwise one line per file step (already new, write,
   or rebuild from which of its old contents) and one per removal step (as
   the patcher's removal decision takes it: remove, nothing to remove, keep
   and why), and the verdict: dir already new, or made the new version.
   With new_dir (else null) each file step is also replayed from dir into a
   scratch folder with the patcher's chunk reader and difference applier,
   as pack_verify_folders does, and compared with new_dir's file, and every
   file of new_dir that no step writes is compared with dir's: one that
   differs fails (PACK_MISMATCH) after the lines, and so does a removal's
   file that new_dir has. Fails (PACK_BAD_INPUT) when dir or new_dir is no
   folder, new_dir cannot be read, the patch is not whole as the patcher's
   start-up reads it, or it has no seal; (PACK_IO_FAILED) when memory or the
   scratch folder cannot be had. */
int pack_check_installation(const ManifestView *manifest, const char *patch, const char *dir, const char *new_dir,
                            FILE *out);

/* wyxpack diff: writes the difference stream of kind (a DiffKind, of
   generator/diff_generate.h) from old_path to new_path into stream_path
   (through stream_path.part), checked with diff_check. */
int pack_diff(const char *old_path, const char *new_path, const char *stream_path, int level, int kind);

/* wyxpack apply: rebuilds new_path (through new_path.part) from old_path
   and the difference stream in stream_path, with the patcher's apply_diff
   reading the stream as a stored chunk. Fails (PACK_BAD_INPUT) when the
   stream is damaged or does not fit old_path. */
int pack_apply(const char *old_path, const char *stream_path, const char *new_path);

#endif
