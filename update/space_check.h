#ifndef WYX_UPDATE_SPACE_CHECK_H
#define WYX_UPDATE_SPACE_CHECK_H

#include "payload/seal.h"
#include "update/manifest_view.h"
#include "update/target_check.h"

/* The check of the disk's room before the run's first write, with a sealed
   payload, once check_targets (update/target_check.h) has found every
   target ready: the run writes nothing unless every volume it writes on
   has the room it needs there (update/space_need.h).

   Each file step that found is not STEP_DONE writes its new content (the
   seal's size) beside the bytes its target holds as the step meets it
   (found's target_sizes), on the volume of its target's folder: the
   nearest folder on the target's path that exists, for one the run makes
   (GetVolumePathNameW, so that a folder that is the mount point of another
   volume counts on that volume). Each volume's free bytes
   (GetDiskFreeSpaceExW, as this user may use them) are held against what
   the run needs there, in clusters of GetDiskFreeSpaceW's size (4096 when
   it cannot be had). A volume whose free space cannot be had refuses
   nothing: its steps say what fails. The steps' loop yields once a step
   (payload/step_yield.h); once the yield point stops it, nothing is
   judged: the result is 1 and step_stopped tells.

   Returns 1 when every volume has room; 0 after one box:
     MSG_OUT_OF_MEMORY   the volumes' table cannot be allocated
     MSG_DISK_SPACE      the first volume, by its first step in run order,
                         without room: its name, the megabytes needed and
                         those free */
int space_ready(const Seal *seal, const ManifestView *view, const TargetFindings *found);

#endif
