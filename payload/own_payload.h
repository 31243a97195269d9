#ifndef WYX_PAYLOAD_OWN_PAYLOAD_H
#define WYX_PAYLOAD_OWN_PAYLOAD_H

#include <stdint.h>

#include "payload/seal.h"

/* The patcher's own payload as this layer sees it: the record in its image
   and the check of a file just written from it. The seal that the start-up
   check finds and the run consults is update/own_seal.h's. */

/* The patcher's own record, in its image: payload/payload_record.cpp in the
   patcher, a stand-in in the unit tests. Read through a volatile lvalue so
   that the compiler never folds the bytes the builder fills in later. */
extern const volatile unsigned char PAYLOAD_RECORD[SEAL_RECORD_SIZE];

/* Reads the file path, just written, and compares its size and CRC with
   expected. Returns 1 when they match; 0 after one box: the read-failure
   text naming path when it cannot be read, the damaged-patcher text naming
   the patcher's executable when it differs (what the payload gave is not
   what the seal promised), the out-of-memory text when the executable's
   path cannot be had for that box; 0 without a box when the yield point
   stopped the read (payload/step_yield.h). */
int check_written_file(const char *path, const SealSum *expected);

#endif
