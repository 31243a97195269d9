#ifndef WYX_UPDATE_REMOVAL_H
#define WYX_UPDATE_REMOVAL_H

#include "payload/own_payload.h"
#include "payload/seal.h"

/* Removal steps: a file the new version no longer has goes, but only when
   it holds the content the release was built from. A file the player
   changed stays, and so does every file of a payload without a seal (what
   it held cannot be known). A folder the removals leave empty goes too. */

enum RemovalDecision {
    REMOVAL_DELETE, /* the file holds the listed old content: it goes */
    REMOVAL_ABSENT, /* the file is not there: the step is done */
    REMOVAL_KEEP    /* the file holds something else, or it cannot be told:
                       it stays */
};

/* The decision for a file that is there (present nonzero) or not, read as
   state (with PATH_SUM_READ holding *held), against listed, the seal's old
   content of the step (null without a seal). */
RemovalDecision removal_decision(int present, PathSum state, const SealSum *held, const SealSum *listed);

/* Performs the removal of target (an absolute path), whose name below the
   install folder is name, against listed (as removal_decision): a file to
   be removed goes in one call, then each folder of name, deepest first,
   that is left empty; an absent file has its empty folders removed too,
   so that a second run finishes what a killed one began. *kept is set to
   1 for a file that stays, else 0. Returns 0 after one box: the delete
   failure text, naming target. */
int remove_target(char *target, const char *name, const SealSum *listed, int *kept);

#endif
