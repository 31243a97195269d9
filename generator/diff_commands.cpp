/* diff_commands.cpp -- the commands of a parse, held compactly in the order
   they were chosen and read back in that order (diff_generate.h). */
#include "generator/diff_generate.h"

/* Bytes of one block of encoded commands; a command takes at most 10. */
const size_t COMMAND_BLOCK = 1u << 20;
const size_t COMMAND_MAX_BYTES = 10;

static size_t raw_bytes(DiffCommand c)
{
    return c.delta == DIFF_LITERAL ? 4 + (size_t)c.len : 8;
}

static void put_varint(std::vector<unsigned char> *b, uint64_t v)
{
    while (v >= 0x80) {
        b->push_back((unsigned char)(v | 0x80));
        v >>= 7;
    }
    b->push_back((unsigned char)v);
}

static uint64_t get_varint(const unsigned char *p, size_t *at)
{
    uint64_t v = 0;
    for (int shift = 0;; shift += 7) {
        unsigned char c = p[(*at)++];
        v |= (uint64_t)(c & 0x7f) << shift;
        if (c < 0x80)
            return v;
    }
}

void diff_commands_clear(DiffCommands *cmds)
{
    std::vector<std::vector<unsigned char> >().swap(cmds->blocks);
    cmds->count = 0;
    cmds->last.len = 0;
    cmds->last.delta = DIFF_LITERAL;
    cmds->last_copy = 0;
    cmds->raw = 0;
}

/* Encodes c after the commands already encoded: a varint of len * 2 + 1
   for a copy (len * 2 for a literal), then for a copy a varint of the
   zigzagged difference between its delta and the last copy's. */
static void encode(DiffCommands *cmds, DiffCommand c)
{
    if (cmds->blocks.empty() ||
        COMMAND_BLOCK - cmds->blocks.back().size() < COMMAND_MAX_BYTES) {
        cmds->blocks.emplace_back();
        cmds->blocks.back().reserve(COMMAND_BLOCK);
    }
    std::vector<unsigned char> *b = &cmds->blocks.back();
    bool copy = c.delta != DIFF_LITERAL;
    put_varint(b, (uint64_t)c.len * 2 + (copy ? 1 : 0));
    if (copy) {
        int64_t d = (int64_t)c.delta - cmds->last_copy;
        put_varint(b, d < 0 ? ((uint64_t)(-d) << 1) - 1 : (uint64_t)d << 1);
        cmds->last_copy = c.delta;
    }
    cmds->raw += raw_bytes(c);
}

void diff_commands_push(DiffCommands *cmds, DiffCommand c)
{
    if (c.len == 0)
        return;
    if (cmds->count > 0 && cmds->last.delta == c.delta) {
        cmds->last.len += c.len;
        return;
    }
    if (cmds->count > 0)
        encode(cmds, cmds->last);
    cmds->last = c;
    cmds->count++;
}

void diff_commands_trim(DiffCommands *cmds)
{
    if (!cmds->blocks.empty())
        cmds->blocks.back().shrink_to_fit();
}

size_t diff_commands_stream_size(const DiffCommands *cmds)
{
    return 4 + (size_t)cmds->raw + (cmds->count > 0 ? raw_bytes(cmds->last) : 0);
}

void diff_reader_start(DiffCommandReader *r)
{
    r->block = 0;
    r->at = 0;
    r->index = 0;
    r->last_copy = 0;
}

int diff_reader_next(DiffCommandReader *r, const DiffCommands *cmds, DiffCommand *c)
{
    if (r->index >= cmds->count)
        return 0;
    r->index++;
    if (r->index == cmds->count) {
        *c = cmds->last;
        return 1;
    }
    if (r->at == cmds->blocks[r->block].size()) {
        r->block++;
        r->at = 0;
    }
    const unsigned char *p = cmds->blocks[r->block].data();
    uint64_t head = get_varint(p, &r->at);
    c->len = (uint32_t)(head >> 1);
    if (head & 1) {
        uint64_t z = get_varint(p, &r->at);
        int64_t d = (z & 1) ? -(int64_t)((z + 1) >> 1) : (int64_t)(z >> 1);
        c->delta = (int32_t)(r->last_copy + d);
        r->last_copy = c->delta;
    } else {
        c->delta = DIFF_LITERAL;
    }
    return 1;
}
