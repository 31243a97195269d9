/* The walk of the chunk chain back from its end (payload/chain_walk.h). */
#include "payload/chain_walk.h"

#include "base/little_endian.h"
#include "messages/heap.h"
#include "payload/chunk_reader.h"

ChainStep chain_step(FILE *stream, uint32_t start, uint32_t *position, uint32_t *size_word)
{
    unsigned char b[4];
    *size_word = 0;
    /* Check: a size word fits between start and position. */
    if (*position < start || *position - start < 4)
        return CHAIN_STEP_NO_WORD;
    uint32_t word_at = *position - 4;
    if (fseek(stream, (long)word_at, SEEK_SET) != 0 || fread(b, 1, 4, stream) != 4)
        return CHAIN_STEP_READ_FAILED;
    *size_word = load_le32(b);
    if (*size_word == 0)
        return CHAIN_STEP_ZERO_WORD;
    /* Check: the payload lies between start and its size word. */
    if (size_word_magnitude(*size_word) > word_at - start)
        return CHAIN_STEP_PAST_START;
    uint32_t payload = word_at - size_word_magnitude(*size_word);
    if (fseek(stream, (long)payload, SEEK_SET) != 0)
        return CHAIN_STEP_READ_FAILED;
    *position = payload;
    return CHAIN_STEP_OK;
}

/* Links are kept in a block that doubles as it fills. */
const uint32_t FIRST_LINKS = 16;

int chain_walk(FILE *stream, uint32_t start, uint32_t end, ChainWalk *walk)
{
    walk->result = CHAIN_STEP_OK;
    walk->links = nullptr;
    walk->count = 0;
    walk->stopped = end;
    walk->bad_word = 0;
    walk->out_of_memory = 0;
    uint32_t capacity = 0;
    uint32_t position = end;
    while (position != start) {
        uint32_t word;
        ChainStep step = chain_step(stream, start, &position, &word);
        if (step != CHAIN_STEP_OK) {
            walk->result = step;
            walk->bad_word = word;
            break;
        }
        if (walk->count == capacity) {
            /* Check: every chunk takes 5 bytes of a file below 2 GiB, so the
               count stays far below the size that would wrap. */
            uint32_t grown = capacity ? capacity * 2 : FIRST_LINKS;
            ChainLink *links = static_cast<ChainLink *>(heap_resize(walk->links, grown * sizeof(ChainLink)));
            if (!links) {
                walk->out_of_memory = 1;
                break;
            }
            walk->links = links;
            capacity = grown;
        }
        walk->links[walk->count].position = position;
        walk->links[walk->count].size_word = word;
        walk->count++;
        walk->stopped = position;
    }
    return walk->result == CHAIN_STEP_OK && !walk->out_of_memory;
}

void chain_walk_free(ChainWalk *walk)
{
    heap_free(walk->links);
    walk->links = nullptr;
    walk->count = 0;
}
