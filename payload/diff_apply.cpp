/* The difference stream's applier (payload/diff_patch.h): copy and literal
   commands, or the add stream's add and literal commands, from the old file
   and the chunk to the new one. */
#include "payload/diff_patch.h"

#include "base/disk_full.h"
#include "base/little_endian.h"
#include "messages/catalogue.h"
#include "messages/error_box.h"
#include "payload/chunk_copy.h"
#include "payload/step_yield.h"

/* Reads one little-endian word of the stream. Reports nothing. */
static int read_stream_word(ChunkReader *reader, uint32_t *word)
{
    unsigned char b[4];
    if (chunk_read(b, 4, 1, reader) != 1)
        return 0;
    *word = load_le32(b);
    return 1;
}

namespace {

/* Where old_file stands: known once a copy has read it, at the end of that
   copy. stdio costs a system call per seek even inside its buffer, and in a
   stream of a patched executable most copies start a few bytes after the
   previous one ended (the bytes between were changed and come as literals).
   Never known when old_file is also the chunk's stream, which the reader
   moves between copies. */
struct OldCursor {
    int trusted;               /* old_file is not the chunk's stream */
    int known;
    uint32_t offset;
};

} // namespace

/* Brings old_file to offset for the next read: through a gap of at most one
   block ahead of where it stands, else by one seek. Reports a failed seek or
   read (naming old_name). */
static int seek_old(FILE *old_file, uint32_t offset, unsigned char *buffer, const OldCursor *cursor,
                    const char *old_name)
{
    uint32_t gap = offset - cursor->offset;
    if (cursor->known && offset >= cursor->offset && gap <= CHUNK_BLOCK) {
        if (gap && fread(buffer, 1, gap, old_file) != gap)
            return show_error_s(MSG_READ_FAILED, old_name);
    } else if (fseek(old_file, (long)offset, SEEK_SET) != 0) {
        return show_error_s(MSG_READ_FAILED, old_name);
    }
    return 1;
}

/* Appends length bytes of old_file from offset to output through buffer.
   A copy starting at most one block ahead of where the stream stands reads
   through the gap instead of seeking; that reaches the same bytes, and a gap
   running past the end fails as the read after a seek would.
   Reports a failed seek or read (naming old_name) or write (temp_name). */
static int copy_old(FILE *old_file, FILE *output, uint32_t offset, uint32_t length,
                    unsigned char *buffer, OldCursor *cursor, const char *old_name,
                    const char *temp_name)
{
    /* Check: an offset with its top bit set is negative: before the file. */
    if (offset > 0x7FFFFFFFu)
        return show_error_s(MSG_READ_FAILED, old_name);
    /* Check: the empty file holds no byte to copy. */
    if (!old_file)
        return show_error_s(MSG_READ_FAILED, old_name);
    if (!seek_old(old_file, offset, buffer, cursor, old_name))
        return 0;
    /* Unknown again until this copy has read all it asks for. */
    cursor->known = 0;
    uint32_t left = length;
    while (left) {
        /* A window asked to close meanwhile ends the step here, silently. */
        if (!step_yield())
            return 0;
        uint32_t block = left < CHUNK_BLOCK ? left : CHUNK_BLOCK;
        if (fread(buffer, 1, block, old_file) != block)
            return show_error_s(MSG_READ_FAILED, old_name);
        if (fwrite(buffer, 1, block, output) != block)
            return show_write_failure(MSG_WRITE_FAILED, temp_name);
        left -= block;
    }
    /* Check: offset and length are both below 2^31, so the end fits. */
    cursor->known = cursor->trusted;
    cursor->offset = offset + length;
    return 1;
}

/* Appends length bytes, each old_file's byte from offset on plus the
   chunk's next difference byte, through old_block and diff_block. When
   old_file is the chunk's stream, every block seeks it again. Reports a
   failed seek or read of old_file (old_name), a short chunk (exe_name) or a
   failed write (temp_name). */
static int add_old(FILE *old_file, FILE *output, ChunkReader *reader, uint32_t offset, uint32_t length,
                   unsigned char *old_block, unsigned char *diff_block, OldCursor *cursor,
                   const char *old_name, const char *temp_name, const char *exe_name)
{
    /* Check: the empty file holds no byte to add to. */
    if (length && !old_file)
        return show_error_s(MSG_READ_FAILED, old_name);
    if (length && !seek_old(old_file, offset, old_block, cursor, old_name))
        return 0;
    if (length)
        cursor->known = 0;
    uint32_t done = 0;
    while (done < length) {
        /* A window asked to close meanwhile ends the step here, silently. */
        if (!step_yield())
            return 0;
        uint32_t left = length - done;
        uint32_t block = left < CHUNK_BLOCK ? left : CHUNK_BLOCK;
        if (!cursor->trusted && done && fseek(old_file, (long)(offset + done), SEEK_SET) != 0)
            return show_error_s(MSG_READ_FAILED, old_name);
        if (fread(old_block, 1, block, old_file) != block)
            return show_error_s(MSG_READ_FAILED, old_name);
        if (chunk_read(diff_block, block, 1, reader) != 1)
            return show_error_s(MSG_READ_FAILED, exe_name);
        for (uint32_t i = 0; i < block; i++)
            old_block[i] = (unsigned char)(old_block[i] + diff_block[i]);
        if (fwrite(old_block, 1, block, output) != block)
            return show_error_s(MSG_WRITE_FAILED, temp_name);
        done += block;
    }
    if (length) {
        cursor->known = cursor->trusted;
        cursor->offset = offset + length;
    }
    return 1;
}

/* Applies the add stream's commands, after its two first words (as
   apply_diff does, with the same boxes). */
static int apply_add_stream(FILE *old_file, FILE *output, ChunkReader *reader, unsigned char *buffer,
                            OldCursor *cursor, const char *old_name, const char *temp_name,
                            const char *exe_name)
{
    unsigned char diff_block[CHUNK_BLOCK];
    /* The old position: below 2^31 between commands. */
    uint32_t position = 0;
    for (;;) {
        uint32_t add, literal, seek;
        if (!read_stream_word(reader, &add) || !read_stream_word(reader, &literal))
            return show_error_s(MSG_READ_FAILED, exe_name);
        /* Check: both lengths are below 2^31. */
        if ((add | literal) & 0x80000000u)
            return show_error_s(MSG_READ_FAILED, exe_name);
        if (add == 0 && literal == 0)
            return 1;
        if (!read_stream_word(reader, &seek))
            return show_error_s(MSG_READ_FAILED, exe_name);
        int64_t at = (int64_t)position + (int32_t)seek;
        /* Check: the old position stays in 0 .. 2^31 - 1, and so does the
           end of the add. */
        if (at < 0 || at + add > 0x7FFFFFFF)
            return show_error_s(MSG_READ_FAILED, old_name);
        position = (uint32_t)at;
        if (!add_old(old_file, output, reader, position, add, buffer, diff_block, cursor, old_name, temp_name,
                     exe_name))
            return 0;
        position += add;
        if (!copy_chunk_bytes(reader, output, literal, buffer, exe_name, temp_name))
            return 0;
    }
}

int apply_diff(FILE *old_file, FILE *output, ChunkReader *reader, const char *old_name,
               const char *temp_name, const char *exe_name)
{
    unsigned char buffer[CHUNK_BLOCK];
    OldCursor cursor = {old_file != reader->stream, 0, 0};
    for (int first = 1;; first = 0) {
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
            /* The add stream's mark: the rest is the second kind. */
            if (first && word == DIFF_ADD_MARK && offset == DIFF_ADD_OFFSET)
                return apply_add_stream(old_file, output, reader, buffer, &cursor, old_name, temp_name,
                                        exe_name);
            ok = copy_old(old_file, output, offset, word, buffer, &cursor, old_name, temp_name);
        } else {
            /* The magnitude in unsigned arithmetic: 0x80000000 stays 2^31. */
            ok = copy_chunk_bytes(reader, output, 0u - word, buffer, exe_name, temp_name);
        }
        if (!ok)
            return 0;
    }
}
