#include "tests/support/payload_record_stub.h"

#include "payload/seal.h"

/* The code under test reads this as the patcher's own, read-only record
   (payload/own_payload.h); here it is writable, so that a test can fill it
   as the builder fills the record of a patch. */
extern volatile unsigned char PAYLOAD_RECORD[SEAL_RECORD_SIZE];
volatile unsigned char PAYLOAD_RECORD[SEAL_RECORD_SIZE] = SEAL_RECORD_MAGIC;

void set_payload_record(const std::vector<unsigned char> &record)
{
    for (uint32_t i = 0; i < SEAL_RECORD_SIZE && i < record.size(); i++)
        PAYLOAD_RECORD[i] = record[i];
}

void clear_payload_record()
{
    for (uint32_t i = 16; i < SEAL_RECORD_SIZE; i++)
        PAYLOAD_RECORD[i] = 0;
}
