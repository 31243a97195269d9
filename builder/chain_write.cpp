/* The payload container written behind a patcher image
   (builder/chain_write.h): each chunk stored, zlib or LZMA, whichever is
   smallest. */
#include "builder/chain_write.h"

#include <stdint.h>

#include "base/little_endian.h"
#include "builder/deflate_encode.h"
#include "builder/lzma_encode.h"
#include "builder/pack_report.h"
#include "payload/chunk_reader.h"

/* Bytes of a size word, and of the output-size word of a compressed chunk. */
const uint32_t WORD = 4;

static int write_word(ChainOutput *out, uint32_t word)
{
    unsigned char bytes[WORD];
    store_le32(bytes, word);
    if (fwrite(bytes, 1, WORD, out->stream) != WORD)
        return pack_fail(PACK_IO_FAILED, out->name, "cannot write to the file");
    return 1;
}

/* Copies size bytes of file (from its start) to the output. */
static int copy_stream(ChainOutput *out, FILE *file, const char *file_name, uint32_t size)
{
    static unsigned char block[65536];
    if (fseek(file, 0, SEEK_SET) != 0)
        return pack_fail(PACK_IO_FAILED, file_name, "cannot read the file");
    uint32_t done = 0;
    while (done < size) {
        uint32_t count = size - done < sizeof block ? size - done : (uint32_t)sizeof block;
        if (fread(block, 1, count, file) != count)
            return pack_fail(PACK_IO_FAILED, file_name, "cannot read the file");
        if (fwrite(block, 1, count, out->stream) != count)
            return pack_fail(PACK_IO_FAILED, out->name, "cannot write to the file");
        done += count;
    }
    return 1;
}

void chain_start_at(ChainOutput *out, FILE *stream, const char *name, int level, uint32_t origin)
{
    out->stream = stream;
    out->name = name;
    out->size = origin;
    out->origin = origin;
    out->level = level;
}

/* Writes source as a stored chunk at the current end. */
static int add_stored(ChainOutput *out, const ChunkSource *source)
{
    if (source->file) {
        if (!copy_stream(out, source->file, source->name, source->size))
            return 0;
    } else if (fwrite(source->data, 1, source->size, out->stream) != source->size) {
        return pack_fail(PACK_IO_FAILED, out->name, "cannot write to the file");
    }
    if (!write_word(out, size_word_make(source->size, 0)))
        return 0;
    out->size += source->size + WORD;
    return 1;
}

/* Writes the zlib stream of source at level at the output's position,
   within limit bytes: sets *size to its length, or to 0 when it would
   exceed limit. Returns 0 after a message when it cannot be made. */
static int zlib_try(ChainOutput *out, const ChunkSource *source, int level, uint32_t limit, uint32_t *size)
{
    uint32_t stream_size = 0;
    DeflateResult result = deflate_encode(source, out->stream, level, DEFLATE_SEGMENT, limit, &stream_size);
    progress_end();
    *size = result == DEFLATE_DONE ? stream_size : 0;
    if (result == DEFLATE_READ_FAILED)
        return pack_fail(PACK_IO_FAILED, source->name, "cannot read the file");
    if (result == DEFLATE_WRITE_FAILED)
        return pack_fail(PACK_IO_FAILED, out->name, "cannot write to the file");
    if (result == DEFLATE_NO_MEMORY)
        return pack_fail(PACK_IO_FAILED, source->name, "out of memory while compressing it");
    return 1;
}

static int seek_output(ChainOutput *out, uint32_t position)
{
    if (fseek(out->stream, (long)(position - out->origin), SEEK_SET) != 0)
        return pack_fail(PACK_IO_FAILED, out->name, "cannot write to the file");
    return 1;
}

/* The same for the LZMA stream of source. */
static int lzma_try(ChainOutput *out, const ChunkSource *source, uint32_t limit, uint32_t *size)
{
    uint32_t stream_size = 0;
    LzmaEncodeResult result = lzma_encode(source, out->stream, limit, &stream_size);
    progress_end();
    *size = result == LZMA_ENCODE_DONE ? stream_size : 0;
    if (result == LZMA_ENCODE_READ_FAILED)
        return pack_fail(PACK_IO_FAILED, source->name, "cannot read the file");
    if (result == LZMA_ENCODE_WRITE_FAILED)
        return pack_fail(PACK_IO_FAILED, out->name, "cannot write to the file");
    if (result == LZMA_ENCODE_NO_MEMORY)
        return pack_fail(PACK_IO_FAILED, source->name, "out of memory while compressing it");
    return 1;
}

int chain_add(ChainOutput *out, const ChunkSource *source, ChunkWritten *written)
{
    uint32_t start = out->size;
    /* Check: a payload and its size word still fit below 2 GiB. */
    int64_t room = (int64_t)PACK_FILE_LIMIT - start - WORD;
    int stored_fits = source->size != 0 && source->size <= room;
    /* A compressed payload is the output-size word and the stream; it wins
       only when strictly smaller than the stored payload, and must fit. */
    int64_t limit = room - WORD;
    if (source->size != 0 && (int64_t)source->size - WORD - 1 < limit)
        limit = (int64_t)source->size - WORD - 1;

    /* The LZMA stream is tried first at the chunk's place. The zlib stream
       is then tried after it (at the chunk's place when there is none),
       within its size (zlib wins a tie), at out->level only when the
       estimate says it may win: the stream at ZLIB_ESTIMATE_LEVEL, given
       up beyond the LZMA stream's size x 100 / ZLIB_ESTIMATE_PERCENT.
       When zlib wins over an LZMA stream it is made again at the chunk's
       place (the same bytes). What a try left after the winner lies beyond the
       chain's end and is never copied into the patch. */
    ChunkCoder coder = CHUNK_STORED;
    uint32_t stream_size = 0;
    int ok = 1;
    if (limit > 0)
        ok = write_word(out, source->size);
    if (ok && limit >= (int64_t)(CHUNK_LZMA_MIN - WORD)) {
        ok = lzma_try(out, source, (uint32_t)limit, &stream_size);
        if (ok && stream_size != 0)
            coder = CHUNK_LZMA;
    }
    int64_t zlib_limit = coder == CHUNK_LZMA ? (int64_t)stream_size : limit;
    uint32_t zlib_at = start + WORD + (coder == CHUNK_LZMA ? stream_size : 0);
    int zlib_wanted = ok && zlib_limit > 0;
    if (zlib_wanted && coder == CHUNK_LZMA && out->level > ZLIB_ESTIMATE_LEVEL) {
        uint32_t estimate = 0;
        uint64_t bound = (uint64_t)zlib_limit * 100 / ZLIB_ESTIMATE_PERCENT;
        ok = seek_output(out, zlib_at) &&
             zlib_try(out, source, ZLIB_ESTIMATE_LEVEL, bound < PACK_FILE_LIMIT ? (uint32_t)bound : PACK_FILE_LIMIT,
                      &estimate);
        zlib_wanted = ok && estimate != 0;
    }
    uint32_t zlib_size = 0;
    if (zlib_wanted)
        ok = seek_output(out, zlib_at) && zlib_try(out, source, out->level, (uint32_t)zlib_limit, &zlib_size);
    if (ok && zlib_size != 0) {
        if (coder == CHUNK_LZMA)
            ok = seek_output(out, start + WORD) && zlib_try(out, source, out->level, (uint32_t)zlib_limit, &zlib_size);
        coder = CHUNK_ZLIB;
        stream_size = zlib_size;
    }
    if (!ok)
        return 0;
    int compressed = coder != CHUNK_STORED;

    if (compressed) {
        uint32_t payload = WORD + stream_size;
        if (!seek_output(out, start + payload) || !write_word(out, size_word_make(payload, 1)))
            return 0;
        out->size = start + payload + WORD;
    } else {
        if (!stored_fits)
            return pack_fail(PACK_BAD_INPUT, out->name,
                             "the patch would reach 2 GiB with %s (%u bytes); the payload format "
                             "allows less", source->name, (unsigned)source->size);
        if (!seek_output(out, start) || !add_stored(out, source))
            return 0;
    }
    if (written) {
        written->position = start;
        written->compressed = compressed;
        written->coder = coder;
        written->payload_size = out->size - start - WORD;
    }
    return 1;
}

int chain_add_filler(ChainOutput *out, ChunkWritten *written)
{
    static const unsigned char zero = 0;
    ChunkSource filler = {nullptr, &zero, 1, "an unused chunk"};
    uint32_t start = out->size;
    /* Check: the filler still fits below 2 GiB. */
    if (PACK_FILE_LIMIT - start < 1 + WORD)
        return pack_fail(PACK_BAD_INPUT, out->name, "the patch would reach 2 GiB; the payload "
                         "format allows less");
    if (!add_stored(out, &filler))
        return 0;
    if (written) {
        written->position = start;
        written->compressed = 0;
        written->coder = CHUNK_STORED;
        written->payload_size = 1;
    }
    return 1;
}

int chain_finish(ChainOutput *out)
{
    if (fflush(out->stream) != 0)
        return pack_fail(PACK_IO_FAILED, out->name, "cannot write to the file");
    return 1;
}
