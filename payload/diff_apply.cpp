#include "payload/diff_patch.h"

#include "base/little_endian.h"
#include "payload/chunk_copy.h"
#include "ui/messages.h"

/* Reads one little-endian word of the stream. Reports nothing. */
static int read_stream_word(ChunkReader *reader, uint32_t *word)
{
    unsigned char b[4];
    if (chunk_read(b, 4, 1, reader) != 1)
        return 0;
    *word = load_le32(b);
    return 1;
}

/* Appends length bytes of old_file from offset to output through buffer.
   Reports a failed seek or read (naming old_name) or write (temp_name). */
static int copy_old(FILE *old_file, FILE *output, uint32_t offset, uint32_t length,
                    unsigned char *buffer, const char *old_name, const char *temp_name)
{
    /* Check: an offset with its top bit set is negative: before the file. */
    if (offset > 0x7FFFFFFFu || fseek(old_file, (long)offset, SEEK_SET) != 0)
        return show_error_s(MSG_READ_FAILED, old_name);
    while (length) {
        uint32_t block = length < CHUNK_BLOCK ? length : CHUNK_BLOCK;
        if (fread(buffer, 1, block, old_file) != block)
            return show_error_s(MSG_READ_FAILED, old_name);
        if (fwrite(buffer, 1, block, output) != block)
            return show_error_s(MSG_WRITE_FAILED, temp_name);
        length -= block;
    }
    return 1;
}

int apply_diff(FILE *old_file, FILE *output, ChunkReader *reader, const char *old_name,
               const char *temp_name, const char *exe_name)
{
    unsigned char buffer[CHUNK_BLOCK];
    for (;;) {
        uint32_t word;
        if (!read_stream_word(reader, &word))
            return show_error_s(MSG_READ_FAILED, exe_name);
        if (word == 0)
            return 1;
        int ok;
        if ((word & 0x80000000u) == 0) {
            uint32_t offset;
            if (!read_stream_word(reader, &offset))
                return show_error_s(MSG_READ_FAILED, exe_name);
            ok = copy_old(old_file, output, offset, word, buffer, old_name, temp_name);
        } else {
            /* The magnitude in unsigned arithmetic: 0x80000000 stays 2^31. */
            ok = copy_chunk_bytes(reader, output, 0u - word, buffer, exe_name, temp_name);
        }
        if (!ok)
            return 0;
    }
}
