/* The compressor of chunks (builder/deflate_encode.h): libdeflate in
   segments on several threads, joined into one zlib stream. */
#include "builder/deflate_encode.h"

#include <string.h>

#include <atomic>

#include <libdeflate.h>
#include <zlib.h>

#include "messages/heap.h"
#include "payload/chunk_reader.h"
#include "builder/pack_report.h"
#include "generator/run_threads.h"

/* zlib header of a stream with a 32 KiB window made at the highest level. */
static const unsigned char ZLIB_HEADER[2] = {0x78, 0xda};

/* An empty stored block, not final, from the byte after its 3 header bits:
   LEN 0, NLEN 0xffff. */
static const unsigned char EMPTY_STORED_TAIL[4] = {0x00, 0x00, 0xff, 0xff};

/* Bits of inflate's data_type: the unused bits, the last-block flag, the
   flag of a stop at a block boundary. */
const int DATA_TYPE_BITS = 63;
const int DATA_TYPE_LAST = 64;
const int DATA_TYPE_BOUNDARY = 128;

/* Finds, in the raw deflate data packed[0 .. size), the bit offset of the
   final block's header and the bit length of the data up to the end of the
   final block. Nonzero on success. */
static int find_final_block(const unsigned char *packed, size_t size, unsigned char *scratch,
                            uint32_t scratch_size, uint64_t *final_header, uint64_t *end)
{
    z_stream z;
    memset(&z, 0, sizeof z);
    if (inflateInit2(&z, -15) != Z_OK)
        return 0;
    z.next_in = const_cast<unsigned char *>(packed);
    z.avail_in = (uInt)size;
    *final_header = 0;
    int found = 0;
    for (;;) {
        z.next_out = scratch;
        z.avail_out = scratch_size;
        int code = inflate(&z, Z_BLOCK);
        uint64_t position = (uint64_t)z.total_in * 8 - (uint64_t)(z.data_type & DATA_TYPE_BITS);
        if ((z.data_type & DATA_TYPE_BOUNDARY) && (z.data_type & DATA_TYPE_LAST)) {
            *end = position;
            found = 1;
            break;
        }
        if (code != Z_OK)
            break;
        if (z.data_type & DATA_TYPE_BOUNDARY)
            *final_header = position;
    }
    inflateEnd(&z);
    return found;
}

/* Writes length bytes unless the stream would then exceed limit. */
static DeflateResult put_bytes(FILE *output, const unsigned char *bytes, size_t length, uint64_t *total,
                               uint32_t limit)
{
    *total += length;
    /* Check: the stream stays within the caller's limit. */
    if (*total > limit)
        return DEFLATE_TOO_LARGE;
    if (length != 0 && fwrite(bytes, 1, length, output) != length)
        return DEFLATE_WRITE_FAILED;
    return DEFLATE_DONE;
}

namespace {

/* One segment, compressed by a worker and spliced in order. */
struct Segment {
    const unsigned char *bytes; /* its input */
    uint32_t length;
    int last;                   /* it ends the stream */
    unsigned char *input;       /* the worker's input buffer (a file source) */
    unsigned char *packed;      /* its raw deflate data */
    size_t size;                /* bytes of packed; 0 when compression failed */
    uint64_t final_header;      /* bit offset of the final block's header */
    uint64_t end;               /* bits up to the end of the final block */
    int found;                  /* the final block was found */
    libdeflate_compressor *compressor;
    unsigned char *scratch;     /* CHUNK_BLOCK bytes for find_final_block */
};

} // namespace

/* Compresses segment *g (bytes and length set) and finds its final block.
   Touches only *g's own buffers, so segments compress in parallel. */
static void compress_segment(Segment *g, size_t packed_size)
{
    g->size = libdeflate_deflate_compress(g->compressor, g->bytes, g->length, g->packed, packed_size);
    g->found = g->size != 0 &&
               find_final_block(g->packed, g->size, g->scratch, CHUNK_BLOCK, &g->final_header, &g->end);
}

/* Appends the blocks of compressed segment *g to the stream: the final
   block's flag cleared and an empty stored block after it unless *g ends
   the stream. */
static DeflateResult put_segment(Segment *g, FILE *output, uint64_t *total, uint32_t limit)
{
    if (!g->found)
        return DEFLATE_WRITE_FAILED;
    unsigned char *packed = g->packed;
    size_t bytes = (size_t)((g->end + 7) / 8);
    unsigned used = (unsigned)(g->end % 8);
    /* The bits after the final block's end belong to what follows. */
    if (used != 0)
        packed[bytes - 1] &= (unsigned char)((1u << used) - 1);
    if (g->last)
        return put_bytes(output, packed, bytes, total, limit);
    packed[g->final_header / 8] &= (unsigned char)~(1u << (g->final_header % 8));
    DeflateResult result = put_bytes(output, packed, bytes, total, limit);
    /* The empty stored block's 3 header bits (all 0) fit the last byte's
       free bits, or take a byte of their own; its LEN starts at the next
       byte boundary. */
    static const unsigned char zero = 0;
    if (result == DEFLATE_DONE && (used == 0 || used > 5))
        result = put_bytes(output, &zero, 1, total, limit);
    if (result == DEFLATE_DONE)
        result = put_bytes(output, EMPTY_STORED_TAIL, sizeof EMPTY_STORED_TAIL, total, limit);
    return result;
}

DeflateResult deflate_encode(const ChunkSource *source, FILE *output, int level, uint32_t segment,
                             uint32_t limit, uint32_t *written)
{
    *written = 0;
    /* Check: segments are 1 to DEFLATE_SEGMENT bytes. */
    if (segment == 0 || segment > DEFLATE_SEGMENT)
        segment = DEFLATE_SEGMENT;
    /* Segments compress in parallel, DEFLATE_WORKERS at once when there
       are that many; each worker holds its compressor and buffers. */
    uint32_t count = source->size == 0 ? 1 : (uint32_t)((source->size - 1ull) / segment + 1);
    int workers = count < (uint32_t)DEFLATE_WORKERS ? (int)count : DEFLATE_WORKERS;
    if ((uint64_t)segment * 2 <= DEFLATE_PARALLEL_FROM)
        workers = 1;
    Segment g[DEFLATE_WORKERS];
    memset(g, 0, sizeof g);
    size_t packed_size = 0;
    DeflateResult result = DEFLATE_DONE;
    for (int w = 0; w < workers; w++) {
        g[w].compressor = libdeflate_alloc_compressor(level);
        if (!g[w].compressor) {
            result = DEFLATE_NO_MEMORY;
            break;
        }
        packed_size = libdeflate_deflate_compress_bound(g[w].compressor, segment);
        g[w].packed = (unsigned char *)heap_alloc(packed_size);
        g[w].scratch = (unsigned char *)heap_alloc(CHUNK_BLOCK);
        g[w].input = source->file ? (unsigned char *)heap_alloc(segment) : nullptr;
        if (!g[w].packed || !g[w].scratch || (source->file && !g[w].input))
            result = DEFLATE_NO_MEMORY;
    }
    if (result == DEFLATE_DONE && source->file && fseek(source->file, 0, SEEK_SET) != 0)
        result = DEFLATE_READ_FAILED;

    uint64_t total = 0;
    uLong adler = adler32(0, nullptr, 0);
    if (result == DEFLATE_DONE)
        result = put_bytes(output, ZLIB_HEADER, sizeof ZLIB_HEADER, &total, limit);
    /* Every stream has one segment at least: an empty input gives one
       empty final block. Each round reads up to workers segments,
       compresses them at once and splices them in order. */
    uint32_t done = 0;
    int last = 0;
    while (result == DEFLATE_DONE && !last) {
        int round = 0;
        uint32_t at = done;
        while (round < workers && !last && result == DEFLATE_DONE) {
            Segment *s = &g[round];
            s->length = source->size - at < segment ? source->size - at : segment;
            s->last = last = at + s->length == source->size;
            s->bytes = source->data + at;
            if (source->file) {
                s->bytes = s->input;
                if (fread(s->input, 1, s->length, source->file) != s->length)
                    result = DEFLATE_READ_FAILED;
            }
            at += s->length;
            round++;
        }
        if (result != DEFLATE_DONE)
            break;
        /* One thread per segment of the round, each segment a job with
           its own compressor and buffers. */
        std::atomic<int> next(0);
        auto worker = [&]() {
            for (int w; (w = next.fetch_add(1)) < round;)
                compress_segment(&g[w], packed_size);
        };
        run_threads(round, worker);
        for (int w = 0; w < round && result == DEFLATE_DONE; w++) {
            adler = adler32(adler, g[w].bytes, g[w].length);
            result = put_segment(&g[w], output, &total, limit);
            done += g[w].length;
            if (source->size != 0)
                progress_show("compressing %s: %u%%", source->name,
                              (unsigned)((uint64_t)done * 100 / source->size));
        }
    }
    unsigned char trailer[4] = {(unsigned char)(adler >> 24), (unsigned char)(adler >> 16),
                                (unsigned char)(adler >> 8), (unsigned char)adler};
    if (result == DEFLATE_DONE)
        result = put_bytes(output, trailer, sizeof trailer, &total, limit);

    for (int w = 0; w < DEFLATE_WORKERS; w++) {
        heap_free(g[w].input);
        heap_free(g[w].packed);
        heap_free(g[w].scratch);
        if (g[w].compressor)
            libdeflate_free_compressor(g[w].compressor);
    }
    *written = (uint32_t)(total > limit ? limit : total);
    return result;
}
