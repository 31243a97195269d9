#ifndef WYX_UPDATE_OWN_SEAL_H
#define WYX_UPDATE_OWN_SEAL_H

#include <stdint.h>

#include "payload/seal.h"
#include "update/manifest_view.h"

/* The patcher's own seal: checked once at start-up, before anything is
   touched, against the manifest the patcher was built with, and consulted
   by every file step of the run. */

/* The seal of the patcher's own payload, checked at start-up; null when its
   record (PAYLOAD_RECORD, payload/own_payload.h) is empty (no seal) and
   after release_own_payload. */
extern Seal *g_own_seal;

/* The start-up check: when the patcher's own record is filled, opens the
   patcher's executable (own_exe_path) and checks it with seal_check against
   view, the manifest it was built with. Returns 1 to go on: no seal
   (g_own_seal null, the file not even opened), or an intact one (g_own_seal
   set, and g_own_chain the chain it walked). Returns 0 after one box:
     out-of-memory text      no memory for the path, the walk or the seal
     open-failure text       the executable cannot be opened (names it)
     read-failure text       it cannot be read (names it)
     damaged-patcher text    it is damaged or incomplete (names it)
   Nothing is held then. */
int check_own_payload(const ManifestView *view);

/* The checks of file step step of view, from g_own_seal; null when there is
   none. */
const StepCheck *own_step_check(const ManifestView *view, const RunStep *step, StepCheck *check);

/* Frees g_own_seal and sets it to null; empties g_own_chain
   (payload/own_payload.h), which an intact check fills with its walk. */
void release_own_payload(void);

#endif
