#include "tests/support/diff_writer.h"

void diff_copy(Bytes *stream, uint32_t length, uint32_t offset)
{
    put_word(stream, length);
    put_word(stream, offset);
}

void diff_literal(Bytes *stream, const Bytes &data)
{
    put_word(stream, 0u - (uint32_t)data.size());
    stream->insert(stream->end(), data.begin(), data.end());
}

void diff_end(Bytes *stream)
{
    put_word(stream, 0);
}
