#ifndef WYX_TESTS_DIFF_WRITER_H
#define WYX_TESTS_DIFF_WRITER_H

#include <stdint.h>

#include "tests/support/chain_writer.h"

/* The tests' difference-stream writer: appends commands to a stream held in
   memory, which then goes into a chunk (add_stored, add_compressed). Any
   word can be written, also those that a correct generator never would. */

/* Command word length (a copy when positive as a signed word), then offset. */
void diff_copy(Bytes *stream, uint32_t length, uint32_t offset);

/* Command word -size, then the bytes. */
void diff_literal(Bytes *stream, const Bytes &data);

/* The end command. */
void diff_end(Bytes *stream);

#endif
