#ifndef WYX_PAYLOAD_OWN_PAYLOAD_H
#define WYX_PAYLOAD_OWN_PAYLOAD_H

#include <stdint.h>

#include "payload/seal.h"
#include "update/manifest.h"

/* The patcher's own seal: checked once at start-up, before anything is
   touched, and consulted by every file step of the run. */

/* The patcher's own record, in its image: payload/payload_record.cpp in the
   patcher, a stand-in in the unit tests. Read through a volatile lvalue so
   that the compiler never folds the bytes the builder fills in later. */
extern const volatile unsigned char PAYLOAD_RECORD[SEAL_RECORD_SIZE];

/* The seal of the patcher's own payload, checked at start-up; null when its
   record is empty (no seal) and after release_own_payload. */
extern Seal *own_seal;

/* The start-up check: when the patcher's own record is filled, opens the
   patcher's executable (own_exe_path) and checks it with seal_check against
   the manifest it was built with. Returns 1 to go on: no seal (own_seal
   null, the file not even opened), or an intact one (own_seal set). Returns
   0 after one box:
     out-of-memory text      no memory for the path, the walk or the seal
     open-failure text       the executable cannot be opened (names it)
     read-failure text       it cannot be read (names it)
     damaged-patcher text    it is damaged or incomplete (names it)
   Nothing is held then. */
int check_own_payload(const PatchManifest *manifest, const char *const *file_names,
                      uint32_t file_name_count);

/* The checks of file step i in run order (update/run_order.h) of manifest, from own_seal; null when there is none. */
const StepCheck *own_step_check(const PatchManifest *manifest, uint32_t i, StepCheck *check);

/* Reads the file path, just written, and compares its size and CRC with
   expected. Returns 1 when they match; 0 after one box: the read-failure
   text naming path when it cannot be read, the damaged-patcher text naming
   the patcher's executable when it differs (what the payload gave is not
   what the seal promised), the out-of-memory text when the executable's
   path cannot be had for that box. */
int check_written_file(const char *path, const SealSum *expected);

/* Frees own_seal and sets it to null. */
void release_own_payload(void);

#endif
