/* The check of a sealed payload as a whole (payload/seal_check.h). */
#include "payload/seal_check.h"

#include <string.h>

#include <zlib.h>

#include "messages/heap.h"
#include "payload/chunk_reader.h"
#include "payload/pe_fields.h"

/* Largest seal read: a million steps' entries; a larger size word is
   damage, not a seal. */
const uint32_t SEAL_SIZE_LIMIT = 16u << 20;

static SealCheck damaged(SealFindings *found, SealProblem problem)
{
    found->result = SEAL_CHECK_DAMAGED;
    found->problem = problem;
    return found->result;
}

static SealCheck failed(SealFindings *found, SealCheck result)
{
    found->result = result;
    return result;
}

/* Reads length bytes from where stream stands through buffer and gives
   their CRC-32, the signing fields of fields blanked when image is set
   (offset is where the stream stands). */
static int crc_run(FILE *stream, uint32_t offset, uint32_t length, const PeSigningFields *fields,
                   unsigned char *buffer, uint32_t *crc)
{
    *crc = (uint32_t)crc32(0L, Z_NULL, 0);
    while (length) {
        uint32_t block = length < CHUNK_BLOCK ? length : CHUNK_BLOCK;
        if (fread(buffer, 1, block, stream) != block)
            return 0;
        if (fields)
            seal_blank_signing_fields(buffer, offset, block, fields);
        *crc = (uint32_t)crc32(*crc, buffer, block);
        offset += block;
        length -= block;
    }
    return 1;
}

SealCounts expected_counts(const SealExpect *expect, uint32_t chunk_count)
{
    SealCounts counts = {chunk_count,          expect->diff_count,        expect->extract_count,
                         expect->removal_count, expect->diff_source_count, expect->removal_source_count};
    return counts;
}

/* Reads and parses the seal chunk found by the walk. */
static SealCheck read_seal(FILE *stream, const SealExpect *expect, SealFindings *found)
{
    const ChainLink *link = &found->walk.links[found->record.seal_index];
    /* Check: a stored chunk no larger than any seal can be; its own header
       then tells its counts, which must be the manifest's. */
    if (size_word_compressed(link->size_word) || link->size_word > SEAL_SIZE_LIMIT)
        return damaged(found, SEAL_PROBLEM_SEAL);
    unsigned char *bytes = static_cast<unsigned char *>(heap_alloc(link->size_word));
    if (!bytes)
        return failed(found, SEAL_CHECK_NO_MEMORY);
    SealCheck result = SEAL_CHECK_INTACT;
    if (fseek(stream, (long)link->position, SEEK_SET) != 0 ||
        fread(bytes, 1, link->size_word, stream) != link->size_word) {
        result = failed(found, SEAL_CHECK_READ_FAILED);
    } else {
        SealParse parse = seal_parse(bytes, link->size_word, &found->seal);
        if (parse == SEAL_NO_MEMORY)
            result = failed(found, SEAL_CHECK_NO_MEMORY);
        else if (parse != SEAL_PARSED)
            result = damaged(found, SEAL_PROBLEM_SEAL);
        else if (found->seal->chunk_count != found->record.seal_index ||
                 found->seal->diff_count != expect->diff_count ||
                 found->seal->extract_count != expect->extract_count ||
                 found->seal->removal_count != expect->removal_count ||
                 found->seal->diff_source_count != expect->diff_source_count ||
                 found->seal->removal_source_count != expect->removal_source_count ||
                 found->seal->manifest_crc != expect->manifest_crc)
            result = damaged(found, SEAL_PROBLEM_MANIFEST);
    }
    heap_free(bytes);
    return result;
}

/* Reads the image (its signing fields blanked) and every chunk in file
   order and compares their CRCs with the seal's. */
static SealCheck compare_contents(FILE *stream, const PeSigningFields *fields, SealFindings *found)
{
    unsigned char buffer[CHUNK_BLOCK];
    uint32_t crc;
    if (fseek(stream, 0, SEEK_SET) != 0 ||
        !crc_run(stream, 0, found->record.chain_start, fields, buffer, &crc))
        return failed(found, SEAL_CHECK_READ_FAILED);
    if (crc != found->seal->image_crc)
        return damaged(found, SEAL_PROBLEM_IMAGE);
    for (uint32_t k = found->seal->chunk_count; k > 0; k--) {
        const ChainLink *link = &found->walk.links[k - 1];
        const SealChunk *entry = &found->seal->chunks[k - 1];
        found->chunk = k - 1;
        if (link->size_word != entry->size_word)
            return damaged(found, SEAL_PROBLEM_CHUNK);
        uint32_t length = size_word_magnitude(link->size_word);
        if (fseek(stream, (long)link->position, SEEK_SET) != 0 ||
            !crc_run(stream, link->position, length, nullptr, buffer, &crc))
            return failed(found, SEAL_CHECK_READ_FAILED);
        if (crc != entry->crc)
            return damaged(found, SEAL_PROBLEM_CHUNK);
    }
    return SEAL_CHECK_INTACT;
}

SealCheck seal_check(FILE *stream, const unsigned char *record_bytes, const SealExpect *expect,
                     SealFindings *found)
{
    memset(found, 0, sizeof *found);
    found->problem = SEAL_PROBLEM_NONE;
    found->result = SEAL_CHECK_INTACT;
    SealRecordState state = seal_record_read(record_bytes, &found->record);
    if (state == SEAL_RECORD_EMPTY)
        return failed(found, SEAL_CHECK_ABSENT);
    if (state == SEAL_RECORD_DAMAGED)
        return damaged(found, SEAL_PROBLEM_RECORD);

    if (fseek(stream, 0, SEEK_END) != 0)
        return failed(found, SEAL_CHECK_READ_FAILED);
    long size = ftell(stream);
    if (size < 0)
        return failed(found, SEAL_CHECK_READ_FAILED);
    /* Check: the file and the container the record gives stay below 2 GiB. */
    uint64_t chain_end = (uint64_t)found->record.chain_start + found->record.chain_length;
    found->file_size = size > 0x7FFFFFFFL ? 0x7FFFFFFFu : (uint32_t)size;
    if (size > 0x7FFFFFFFL || chain_end > (uint64_t)size)
        return damaged(found, SEAL_PROBLEM_LENGTH);
    PeSigningFields fields;
    if (!pe_signing_fields(stream, found->file_size, &fields))
        return failed(found, SEAL_CHECK_READ_FAILED);
    /* Check: only a certificate table that ends the file may follow. */
    if (chain_end != (uint64_t)size && container_end(&fields, found->file_size) != chain_end)
        return damaged(found, SEAL_PROBLEM_LENGTH);

    if (!chain_walk(stream, found->record.chain_start, (uint32_t)chain_end, &found->walk)) {
        if (found->walk.out_of_memory)
            return failed(found, SEAL_CHECK_NO_MEMORY);
        if (found->walk.result == CHAIN_STEP_READ_FAILED)
            return failed(found, SEAL_CHECK_READ_FAILED);
        return damaged(found, SEAL_PROBLEM_CHAIN);
    }
    /* Check: the seal is the chunk that begins the chain. */
    if (found->walk.count != (uint64_t)found->record.seal_index + 1)
        return damaged(found, SEAL_PROBLEM_CHAIN);
    SealCheck result = read_seal(stream, expect, found);
    if (result != SEAL_CHECK_INTACT)
        return result;
    result = compare_contents(stream, &fields, found);
    if (result == SEAL_CHECK_INTACT)
        found->chunk = 0;
    return result;
}

void seal_findings_free(SealFindings *found)
{
    chain_walk_free(&found->walk);
    heap_free(found->seal);
    found->seal = nullptr;
}

