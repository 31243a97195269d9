/* The empty payload record in the patcher's image, which wyxpack build fills
   (payload/own_payload.h). */
#include "payload/own_payload.h"

/* The patcher's record: empty as built. wyxpack build finds its magic in
   the image and fills it in the patch it writes. */
const volatile unsigned char PAYLOAD_RECORD[SEAL_RECORD_SIZE] = SEAL_RECORD_MAGIC;
