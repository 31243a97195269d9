#ifndef WYX_BUILDER_PACK_MANIFEST_H
#define WYX_BUILDER_PACK_MANIFEST_H

#include <stddef.h>
#include <stdint.h>

#include "builder/release_limits.h"
#include "update/manifest.h"

/* The manifest as the builder sees it: the step tables the patcher was
   built with and their file-name table. wyxpack passes the shipped tables
   (generated from the release file by scripts/release_gen.py); the tests
   pass tables of their own. */
struct PackManifest {
    const PatchManifest *steps;
    const char *const *file_names;
    uint32_t file_name_count;
};

/* Chunk indices a manifest may name (release_limits.h). */
const uint32_t PACK_CHUNK_INDEX_LIMIT = RELEASE_CHUNK_INDEX_LIMIT;

/* The file steps in the patcher's run order (update/run_order.h): all
   difference steps, then all extraction steps. */
uint32_t file_step_count(const PackManifest *manifest);
const FileStep *file_step(const PackManifest *manifest, uint32_t i, int *is_diff);
/* The place of file step i in its own kind's table: "diff N", "extract N". */
uint32_t file_step_number(const PackManifest *manifest, uint32_t i);

/* Number of chunks the payload needs: one more than the highest chunk index
   of any file step, 0 when there is no file step. */
uint32_t manifest_chunk_count(const PackManifest *manifest);

/* Checks the invariants the patcher relies on: every target index below
   file_name_count, each step table present when its count is not 0.
   Returns nonzero when they hold; 0 after a message. */
int manifest_check(const PackManifest *manifest);

/* Writes into text (capacity bytes, always terminated) the steps that use
   chunk: "diff 0 (NAME)", "extract 1 (NAME)", joined by ", ", where NAME is
   the step's file name as the platform spells it (native_name); "none" when no step uses it. */
void chunk_users(const PackManifest *manifest, uint32_t chunk, char *text, size_t capacity);

#endif
