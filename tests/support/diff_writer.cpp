/*
 * Encodes difference-stream commands as little-endian words, followed by the raw bytes a command
 * carries. Nothing is checked, so the caller keeps the order and writes the end.
 */
#include "tests/support/diff_writer.h"

void diff_copy(Bytes *stream, uint32_t length, uint32_t offset)
{
    put_word(stream, length);
    put_word(stream, offset);
}

void diff_literal(Bytes *stream, const Bytes &data)
{
    // Three bytes give 0xFFFFFFFD; empty data gives 0, the same word as diff_end.
    put_word(stream, 0u - (uint32_t)data.size());
    stream->insert(stream->end(), data.begin(), data.end());
}

void diff_end(Bytes *stream)
{
    put_word(stream, 0);
}

void diff_add_mark(Bytes *stream)
{
    put_word(stream, 0x41585957u);
    put_word(stream, 0xFFFFFFFFu);
}

void diff_add(Bytes *stream, int32_t seek, const Bytes &difference, const Bytes &literal)
{
    put_word(stream, (uint32_t)difference.size());
    put_word(stream, (uint32_t)literal.size());
    put_word(stream, (uint32_t)seek);
    stream->insert(stream->end(), difference.begin(), difference.end());
    stream->insert(stream->end(), literal.begin(), literal.end());
}

void diff_add_end(Bytes *stream)
{
    // No seek word follows, unlike in diff_add.
    put_word(stream, 0);
    put_word(stream, 0);
}
