/* The folder of difference streams that plan hands to build
   (builder/stream_store.h). */
#include "builder/stream_store.h"

#include <stdio.h>
#include <string.h>

#include <zlib.h>

#include "base/little_endian.h"
#include "generator/diff_generate.h"
#include "builder/pack_files.h"
#include "builder/pack_output.h"
#include "builder/pack_report.h"

// Makes the two simple kinds of difference stream, decides when the literal kind is taken, and
// keeps streams as files in a folder. A stream's file name is computed from the contents of both
// files, so stream_store_put and stream_store_get find the same path without any index. Writing
// goes through a part file, and reading ends with a full check against both files. The functions
// share no state beyond the folder itself, and the caller owns each vector.
static uint32_t crc_of(const unsigned char *data, uint32_t size)
{
    // The inner call with Z_NULL returns zlib's starting value; data of size 0 therefore has the
    // CRC 0.
    return (uint32_t)crc32(crc32(0L, Z_NULL, 0), data, (uInt)size);
}

void copy_stream(uint32_t size, std::vector<unsigned char> *stream)
{
    DiffCommands cmds;
    diff_commands_clear(&cmds);
    DiffCommand copy = {size, 0};
    diff_commands_push(&cmds, copy);
    // The buffer gets its size first, since diff_stream_next writes straight into it. The cursor
    // yields the stream in pieces until it returns 0, and the final resize keeps just the bytes
    // written.
    stream->assign(diff_commands_stream_size(&cmds), 0);
    DiffStreamCursor at;
    diff_stream_begin(&at, &cmds);
    size_t done = 0;
    for (size_t n; (n = diff_stream_next(&at, &cmds, nullptr, stream->data() + done, stream->size() - done)) > 0;)
        done += n;
    stream->resize(done);
}

void literal_stream(const unsigned char *data, uint32_t size, std::vector<unsigned char> *stream)
{
    // Command word, data and end word take size + 8 bytes; an empty file has the end word only.
    // The zero fill already writes that end word, so nothing is stored for it below.
    stream->assign(size ? (size_t)size + 8 : 4, 0);
    if (size) {
        // A literal's length is stored negated: for 5 bytes the word is 0xFFFFFFFB, in the file FB
        // FF FF FF. The subtraction is unsigned, so it wraps by definition.
        store_le32(stream->data(), (uint32_t)0 - size);
        memcpy(stream->data() + 4, data, size);
    }
}

int literal_needed(const std::vector<unsigned char> &stream, uint32_t new_size)
{
    // A tie counts as needed: for a new file of 1000 bytes a plan size of 1000 gives 1, and 999
    // gives 0.
    return diff_plan_size(stream.data(), stream.size()) >= new_size;
}

std::string stream_store_path(const char *folder, const unsigned char *old_data, uint32_t old_size,
                              const unsigned char *new_data, uint32_t new_size, int level)
{
    char name[64];
    snprintf(name, sizeof name, "%08x-%08x-%08x-%08x-%d-g%d.diff", (unsigned)old_size,
             (unsigned)crc_of(old_data, old_size), (unsigned)new_size, (unsigned)crc_of(new_data, new_size),
             level, DIFF_GENERATOR_REVISION);
    return std::string(folder) + "/" + name;
}

int stream_store_put(const char *folder, const unsigned char *old_data, uint32_t old_size,
                     const unsigned char *new_data, uint32_t new_size, int level,
                     const std::vector<unsigned char> &stream)
{
    std::string path = stream_store_path(folder, old_data, old_size, new_data, new_size, level);
    return stream_store_write(path.c_str(), stream);
}

int stream_store_write(const char *path, const std::vector<unsigned char> &stream)
{
    PartFile out = {nullptr, nullptr, path};
    int ok = part_create(&out, path, ".part", "wb");
    // A short write turns ok to 0, and part_finish is called either way with that result, so it
    // also ends the part file of a failed write.
    if (ok && fwrite(stream.data(), 1, stream.size(), out.stream) != stream.size())
        ok = pack_fail(PACK_IO_FAILED, out.part, "cannot write to the file");
    return part_finish(&out, ok);
}

int stream_store_get(const char *folder, const unsigned char *old_data, uint32_t old_size,
                     const unsigned char *new_data, uint32_t new_size, int level,
                     std::vector<unsigned char> *stream)
{
    std::string path = stream_store_path(folder, old_data, old_size, new_data, new_size, level);
    stream->clear();
    FILE *file = fopen(path.c_str(), "rb");
    if (!file)
        return 0;
    unsigned char block[65536];
    size_t got;
    /* Check: a stream no longer than the files give it cause to be (an
       add stream's command takes 12 bytes and at least one new byte). */
    uint64_t limit = (uint64_t)new_size * 13 + 4096;
    // The size is tested before each block is added, so the vector can pass the limit by at most
    // one block before reading stops. For a new file of 1000 bytes the limit is 17096.
    while ((got = fread(block, 1, sizeof block, file)) > 0 && stream->size() <= limit)
        stream->insert(stream->end(), block, block + got);
    int ok = !ferror(file) && stream->size() <= limit;
    fclose(file);
    // The name matches on sizes and CRCs only, which different contents can share, so the stream
    // must still prove itself on the real bytes. A failed or overlong read skips this check.
    ok = ok && diff_check(old_data, old_size, new_data, new_size, stream->data(), stream->size());
    if (!ok)
        stream->clear();
    /* A stream taken is marked as used now, so that what no run uses any
       longer can be told apart (scripts/make-patch.sh clears it). */
    if (ok)
        touch_file(path.c_str());
    return ok;
}
