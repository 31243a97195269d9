#ifndef WYX_UPDATE_ACCESS_CHECK_H
#define WYX_UPDATE_ACCESS_CHECK_H

#include <stdint.h>

#include "update/manifest_view.h"
#include "update/target_check.h"

/* The checks, with a sealed payload, that follow the check of every
   target's content (update/target_check.h) before the run's first write:
   that no file the run replaces or removes is held by another program, and
   that every folder the run writes in takes a new file. They read what
   check_targets found, write nothing and show nothing but the out-of-memory
   box; the run writes nothing unless both pass. Both call the yield point
   (payload/step_yield.h) once per file: when it stops them they return 1
   with what they had found so far, which the caller then drops. */

/* What the checks found. */
struct AccessFindings {
    uint32_t *held;         /* the files in use (indices of the file-name
                               table), each once, in run order */
    uint32_t held_count;
    char **folders;         /* the folders that take no new file (heap
                               strings, absolute paths), each once, in run
                               order */
    uint32_t folder_count;
};

/* The files the run replaces or removes, in run order: the target of each
   difference step found STEP_REBUILD and of each extraction step found
   STEP_WRITE, where a file stands; the file of each removal step, where one
   stands (also when its step will keep it, whose content is read only
   then). Each is tried once as path_in_use (base/wide_path.h) tries it, and
   closed at once; held, it goes into access->held. Returns 1 (held_count 0:
   the run may go on); 0 after the out-of-memory box, with nothing held. */
int check_files_in_use(const ManifestView *view, const TargetFindings *found, AccessFindings *access);

/* The folders the run writes in, in run order: the folder of each file
   above (a file step's new file is made beside its target, a removal
   deletes in its folder). A folder that is not there yet, which the step
   makes (update/make_path_dirs.h), counts as its nearest ancestor that is:
   the first folder the run makes is made there. Each folder is tried once,
   with a temporary file of the run's own ("wyx", GetTempFileNameW), removed
   at once; a folder where that file cannot be made for want of access
   (access denied, write protected) goes into access->folders. Other
   failures (a full disk or file table) are the steps' to report, as
   before. Returns 1 (folder_count 0: the run may go on); 0 after the
   out-of-memory box, with nothing held. */
int check_folders_writable(const ManifestView *view, const TargetFindings *found, AccessFindings *access);

/* Releases what the checks filled; a zeroed record is released too. */
void release_access(AccessFindings *access);

#endif
