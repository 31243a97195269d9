#ifndef WYX_BUILDER_RELEASE_LIMITS_H
#define WYX_BUILDER_RELEASE_LIMITS_H

/* The limits a release's file steps must keep, said once for the builder and
   for the release generator: scripts/release_gen.py reads the lines of the
   form "const uint32_t NAME = DIGITS;" below, so keep them in that form. */

#include <stdint.h>

/* Longest install folder a patch is planned for: a file name must fit
   MAX_PATH (260 with its terminator) behind an install folder of this many
   characters and a backslash. */
const uint32_t RELEASE_INSTALL_FOLDER = 100;

/* Chunk indices a manifest may name: every chunk takes at least 5 bytes of
   the chain and 8 bytes of the seal in a patch below 2 GiB
   (0x7fffffff / 13). */
const uint32_t RELEASE_CHUNK_INDEX_LIMIT = 165191049;

/* Old folders one release may be built from (wyxpack's --old, the steps
   file's "old" numbers count from 1 to this). */
const uint32_t RELEASE_OLD_FOLDER_LIMIT = 32;

static_assert(RELEASE_CHUNK_INDEX_LIMIT == 0x7fffffffu / 13, "the chunk index limit follows the file limit");

#endif
