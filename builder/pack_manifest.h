#ifndef WYX_BUILDER_PACK_MANIFEST_H
#define WYX_BUILDER_PACK_MANIFEST_H

#include <stddef.h>
#include <stdint.h>

#include "builder/release_limits.h"
#include "update/manifest_view.h"

/* What the builder asks of a manifest beyond its view (update/
   manifest_view.h): wyxpack passes the view of the shipped tables
   (generated from the release file by scripts/release_gen.py); the tests
   pass views of tables of their own. */

/* Chunk indices a manifest may name (release_limits.h). */
const uint32_t PACK_CHUNK_INDEX_LIMIT = RELEASE_CHUNK_INDEX_LIMIT;

/* Number of chunks the payload needs: one more than the highest chunk index
   of any file step, 0 when there is no file step. */
uint32_t manifest_chunk_count(const ManifestView *manifest);

/* Checks the invariants the patcher relies on: every target index below
   file_name_count, each step table present when its count is not 0.
   Returns nonzero when they hold; 0 after a message. */
int manifest_check(const ManifestView *manifest);

/* Writes into text (capacity bytes, always terminated) the steps that use
   chunk: "diff 0 (NAME)", "extract 1 (NAME)", joined by ", ", where NAME is
   the step's file name as the platform spells it (native_name); "none" when no step uses it. */
void chunk_users(const ManifestView *manifest, uint32_t chunk, char *text, size_t capacity);

#endif
