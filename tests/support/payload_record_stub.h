#ifndef WYX_TESTS_PAYLOAD_RECORD_STUB_H
#define WYX_TESTS_PAYLOAD_RECORD_STUB_H

#include <stdint.h>

#include <vector>

/* The unit tests' payload record: empty (no seal) unless a test sets the
   bytes of a filled one, as wyxpack build writes them into a patch. */
void set_payload_record(const std::vector<unsigned char> &record);
void clear_payload_record();

#endif
