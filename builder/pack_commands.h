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

/* pack_verify on each of old_count old folders in turn (the manifest's
   sources count them), as the patcher runs on each: a difference step
   finds its target already new (nothing to do) or takes the first source
   whose file holds its listed content (an absent file the empty content)
   and applies that source's chunk to it; a removal's file, when there,
   must hold one of its sources' contents. With more than one folder each
   folder's lines follow a line naming it, and a failure names the folder
   and the first file whose result differs from new_dir's. Without a seal
   every step takes its implied source. */
int pack_verify_folders(const ManifestView *manifest, const char *patch, const char *const *old_dirs,
                        uint32_t old_count, const char *new_dir, FILE *out);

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
