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

/* The add stream (the second kind): its two first words, written as
   numbers here ("WYXA", then -1), not taken from the drawing. */
void diff_add_mark(Bytes *stream);

/* An add command: words difference.size(), literal.size() and seek, then the difference and literal bytes. */
void diff_add(Bytes *stream, int32_t seek, const Bytes &difference, const Bytes &literal);

/* The add stream's end: two zero words. */
void diff_add_end(Bytes *stream);

#endif
