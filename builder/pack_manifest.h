#ifndef WYX_BUILDER_PACK_MANIFEST_H
#define WYX_BUILDER_PACK_MANIFEST_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "builder/release_limits.h"
#include "update/manifest_view.h"

/* What the builder asks of a manifest beyond its view (update/
   manifest_view.h): wyxpack passes the view of the shipped tables
   (generated from the release file by scripts/release_gen.py); the tests
   pass views of tables of their own. */

/* Chunk indices a manifest may name (release_limits.h). */
const uint32_t PACK_CHUNK_INDEX_LIMIT = RELEASE_CHUNK_INDEX_LIMIT;

/* Number of chunks the payload needs: one more than the highest chunk index
   of any file step or listed source, 0 when there is none. */
uint32_t manifest_chunk_count(const ManifestView *manifest);

/* Checks the invariants the patcher relies on: every target index below
   file_name_count, each step table present when its count is not 0, and of
   the listed sources (update/manifest.h, OldSource): each one's step below
   its table's count, the entries grouped by step in ascending order, each
   file_index below file_name_count, a difference step's first source's
   chunk its own chunk, a removal's sources its own target with chunk 0, and
   a source read under another name than its step's target written by no
   earlier file step. Returns nonzero when they hold; 0 after a message. */
int manifest_check(const ManifestView *manifest);

/* Checks that every listed source of manifest reads an old folder below
   old_count, the number of old folders given (an implied one reads the
   first). Returns nonzero
   when they do; 0 after a message naming the first that does not. */
int manifest_check_old_folders(const ManifestView *manifest, uint32_t old_count);

/* Checks, before any work, that each of the old_count old_dirs holds the
   files the steps read from it there, which only the folders plan was
   given, in its order, are sure to: for each difference step the file its
   implied source reads (its target in the first old folder, unless an
   earlier file step writes it) and each listed source's file when it is
   another than the step's target (a moved file; a listed target that is
   absent is the empty content); with removals, also each removal step's
   implied source (its target in the first old folder). Returns nonzero
   when every one is there; 0 after one message naming the first that is
   not, its old folder, and the order the steps file lists. */
int manifest_check_old_files(const ManifestView *manifest, const char *const *old_dirs, uint32_t old_count,
                             int removals);

/* The number of the first file step, in run order, that writes each file of
   the file-name table, or UINT32_MAX for a file no step writes; *first has
   file_name_count entries. */
void first_writers(const ManifestView *manifest, std::vector<uint32_t> *first);

/* Writes into text (capacity bytes, always terminated) the steps that use
   chunk: "diff 0 (NAME)", "extract 1 (NAME)", joined by ", ", where NAME is
   the step's file name as the platform spells it (native_name); "none" when no step uses it. */
void chunk_users(const ManifestView *manifest, uint32_t chunk, char *text, size_t capacity);

#endif
