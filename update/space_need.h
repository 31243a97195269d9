#ifndef WYX_UPDATE_SPACE_NEED_H
#define WYX_UPDATE_SPACE_NEED_H

#include <stdint.h>

/* How much room an update run needs on one volume: the most it holds there
   at once, met in run order, with a margin for the file system's own use.
   Each file step writes its new file beside its target's old one (both
   step kinds, update/step_commit.h) and the new one then takes the old
   one's place, so that while a step writes, the volume holds both, and
   after it the old one's room is free again for the steps after. A file
   rebuilt from another name (a moved file) is written in full beside the
   file it is read from, which stays; removals come after every file is
   written and free nothing before the run's end; a step found done writes
   nothing and is not counted.

   Every file takes whole clusters: a file of n bytes ceil(n / cluster)
   of them, an empty one none (NTFS keeps a small file's bytes in its
   record). The margin is one cluster for each file written (the file's
   record in the file table and its entry in its folder's index, which
   grow by clusters) and SPACE_MARGIN_BYTES besides (the folders a run
   makes, the file system's log and what the drive's other programs write
   while the run lasts). */

const uint64_t SPACE_MARGIN_BYTES = 64 * 1024;
const uint64_t SPACE_MEGABYTE = 1024 * 1024;

/* The room a run takes on one volume, followed step by step. */
struct SpaceNeed {
    uint64_t cluster; /* the volume's cluster size in bytes, above 0 */
    int64_t held;     /* bytes taken now more than before the run (less
                         when replaces freed more than they took) */
    uint64_t peak;    /* the most held at any moment, 0 at least */
    uint32_t files;   /* the files written */
};

/* A volume's record before its first step: nothing held, cluster bytes per
   cluster (0 taken as 4096). */
SpaceNeed space_need_start(uint64_t cluster);

/* The room of size bytes in whole clusters of need's volume. */
uint64_t space_clusters(const SpaceNeed *need, uint64_t size);

/* One file step on need's volume: a new file of new_size bytes written
   beside old_size bytes of its target (0: no file stood there, or a file
   that stays, read under another name), which then go. */
void space_need_add(SpaceNeed *need, uint64_t new_size, uint64_t old_size);

/* The free bytes the volume must have for the run: peak and the margin;
   SPACE_MARGIN_BYTES alone for a volume no step writes on. */
uint64_t space_needed(const SpaceNeed *need);

/* Bytes as whole megabytes (SPACE_MEGABYTE) for a box: what is needed
   rounded up, what is free rounded down, so that a volume short of room
   never shows as many free as needed; at most 0xFFFFFFFF. */
uint32_t megabytes_up(uint64_t bytes);
uint32_t megabytes_down(uint64_t bytes);

#endif
