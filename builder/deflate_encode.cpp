#include "builder/deflate_encode.h"

#include <string.h>

#include <libdeflate.h>
#include <zlib.h>

#include "base/heap.h"
#include "payload/chunk_reader.h"
#include "builder/pack_report.h"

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

/* Compresses one segment and appends its blocks to the stream; last tells
   whether it ends the stream. */
static DeflateResult put_segment(libdeflate_compressor *compressor, const unsigned char *input,
                                 uint32_t length, int last, unsigned char *packed, size_t packed_size,
                                 unsigned char *scratch, FILE *output, uint64_t *total, uint32_t limit)
{
    size_t size = libdeflate_deflate_compress(compressor, input, length, packed, packed_size);
    uint64_t final_header = 0, end = 0;
    if (size == 0 || !find_final_block(packed, size, scratch, CHUNK_BLOCK, &final_header, &end))
        return DEFLATE_WRITE_FAILED;
    size_t bytes = (size_t)((end + 7) / 8);
    unsigned used = (unsigned)(end % 8);
    /* The bits after the final block's end belong to what follows. */
    if (used != 0)
        packed[bytes - 1] &= (unsigned char)((1u << used) - 1);
    if (last)
        return put_bytes(output, packed, bytes, total, limit);
    packed[final_header / 8] &= (unsigned char)~(1u << (final_header % 8));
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
    unsigned char scratch[CHUNK_BLOCK];
    *written = 0;
    libdeflate_compressor *compressor = libdeflate_alloc_compressor(level);
    /* Check: segments are 1 to DEFLATE_SEGMENT bytes. */
    if (segment == 0 || segment > DEFLATE_SEGMENT)
        segment = DEFLATE_SEGMENT;
    size_t packed_size = compressor ? libdeflate_deflate_compress_bound(compressor, segment) : 0;
    unsigned char *packed = compressor ? (unsigned char *)heap_alloc(packed_size) : nullptr;
    unsigned char *input = source->file ? (unsigned char *)heap_alloc(segment) : nullptr;
    DeflateResult result = DEFLATE_DONE;
    if (!compressor || !packed || (source->file && !input))
        result = DEFLATE_NO_MEMORY;
    if (result == DEFLATE_DONE && source->file && fseek(source->file, 0, SEEK_SET) != 0)
        result = DEFLATE_READ_FAILED;

    uint64_t total = 0;
    uLong adler = adler32(0, nullptr, 0);
    if (result == DEFLATE_DONE)
        result = put_bytes(output, ZLIB_HEADER, sizeof ZLIB_HEADER, &total, limit);
    /* Every stream has one segment at least: an empty input gives one
       empty final block. */
    uint32_t done = 0;
    int last = 0;
    while (result == DEFLATE_DONE && !last) {
        uint32_t length = source->size - done < segment ? source->size - done : segment;
        last = done + length == source->size;
        const unsigned char *bytes = source->data + done;
        if (source->file) {
            bytes = input;
            if (fread(input, 1, length, source->file) != length)
                result = DEFLATE_READ_FAILED;
        }
        if (result == DEFLATE_DONE) {
            adler = adler32(adler, bytes, length);
            result = put_segment(compressor, bytes, length, last, packed, packed_size, scratch, output,
                                 &total, limit);
        }
        done += length;
        if (source->size != 0)
            progress_show("compressing %s: %u%%", source->name, (unsigned)((uint64_t)done * 100 / source->size));
    }
    unsigned char trailer[4] = {(unsigned char)(adler >> 24), (unsigned char)(adler >> 16),
                                (unsigned char)(adler >> 8), (unsigned char)adler};
    if (result == DEFLATE_DONE)
        result = put_bytes(output, trailer, sizeof trailer, &total, limit);

    heap_free(input);
    heap_free(packed);
    if (compressor)
        libdeflate_free_compressor(compressor);
    *written = (uint32_t)(total > limit ? limit : total);
    return result;
}
