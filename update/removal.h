#ifndef WYX_UPDATE_REMOVAL_H
#define WYX_UPDATE_REMOVAL_H

#include "payload/own_payload.h"
#include "payload/seal.h"
#include "update/manifest_view.h"

/* Removal steps: a file the new version no longer has goes, but only when
   it holds one of the contents the release was built from (the step's
   sources, update/manifest_view.h: step_sources; one per old version that
   had it). A file the player
   changed stays, and so does every file of a payload without a seal (what
   it held cannot be known). A folder the removals leave empty goes too. */

enum RemovalDecision {
    REMOVAL_DELETE, /* the file holds one of the listed old contents: it goes */
    REMOVAL_ABSENT, /* the file is not there: the step is done */
    REMOVAL_KEEP,   /* the file holds something else, or it cannot be told:
                       it stays */
    REMOVAL_LINKED  /* the file, or a folder on its path below the install
                       folder, is a link (a reparse point: a symbolic link,
                       a junction): what it reaches may lie outside the
                       install folder, so the file stays */
};

/* The decision for a file that is there (present nonzero) or not, read as
   state (with PATH_SUM_READ holding *held), against the contents seal
   gives for sources, the sources of its removal step (seal null: a
   payload without a seal). */
RemovalDecision removal_decision(int present, PathSum state, const SealSum *held, const Seal *seal,
                                 const StepSources *sources);

/* Performs the removal of target (an absolute path, UTF-8), whose name
   below the install folder is name (code page 1250, as the manifest holds
   it), against seal and sources (as removal_decision;
   the file is read only with a seal): first the file and each folder of
   name on target's path are looked at, and when one of them is a reparse
   point nothing is deleted and no folder removed (a file that is there is
   REMOVAL_LINKED, unread; one that is not, REMOVAL_ABSENT); else a file to
   be removed goes in one call, then each folder of name, deepest first,
   that is left empty; an absent file has its empty folders removed too,
   so that a second run finishes what a killed one began. *decided is set
   to the decision taken (REMOVAL_KEEP, REMOVAL_LINKED: the file stays;
   REMOVAL_ABSENT: there was nothing to remove). Returns 0 after one box:
   the delete failure text, naming target. */
int remove_target(char *target, const char *name, const Seal *seal, const StepSources *sources,
                  RemovalDecision *decided);

#endif
