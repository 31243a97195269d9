/* diff_stream_write.cpp -- the commands written as a difference stream:
   piece by piece (the result, and what the deflate measure reads) or whole. */
#include "generator/diff_parts.h"

#include "base/little_endian.h"

/* Moves *at to the next command, or to the end word after the last. */
static void next_command(DiffStreamCursor *at, const DiffCommands *cmds)
{
    at->into = 0;
    if (!diff_reader_next(&at->reader, cmds, &at->cmd))
        at->state = 1;
}

void diff_stream_begin(DiffStreamCursor *at, const DiffCommands *cmds)
{
    diff_reader_start(&at->reader);
    at->state = 0;
    at->pos = 0;
    next_command(at, cmds);
}

size_t diff_stream_next(DiffStreamCursor *at, const DiffCommands *cmds,
                        const unsigned char *nw, unsigned char *buf, size_t cap)
{
    unsigned char head[8];
    size_t n = 0;
    while (n < cap && at->state < 2) {
        uint32_t head_len = 4, body_len = 0;
        if (at->state == 1) {
            store_le32(head, 0);
        } else {
            const DiffCommand &c = at->cmd;
            store_le32(head, c.delta == LIT ? 0u - c.len : c.len);
            store_le32(head + 4, (uint32_t)((int64_t)at->pos - c.delta));
            if (c.delta == LIT)
                body_len = c.len;
            else
                head_len = 8;
        }
        if (at->into < head_len) {
            uint32_t k = head_len - at->into;
            /* Check: no more than the cap bytes asked for. */
            if (k > cap - n)
                k = (uint32_t)(cap - n);
            memcpy(buf + n, head + at->into, k);
            at->into += k;
            n += k;
        }
        if (n < cap && at->into < head_len + body_len) {
            uint32_t done = at->into - head_len;
            uint32_t k = body_len - done;
            /* Check: no more than the cap bytes asked for. */
            if (k > cap - n)
                k = (uint32_t)(cap - n);
            memcpy(buf + n, nw + at->pos + done, k);
            at->into += k;
            n += k;
        }
        if (at->into == head_len + body_len) {
            if (at->state == 1) {
                at->state = 2;
            } else {
                at->pos += at->cmd.len;
                next_command(at, cmds);
            }
        }
    }
    return n;
}

void emit_stream(const unsigned char *nw, const DiffCommands &cmds,
                 std::vector<unsigned char> *out)
{
    out->resize(diff_commands_stream_size(&cmds));
    DiffStreamCursor at;
    diff_stream_begin(&at, &cmds);
    size_t n = diff_stream_next(&at, &cmds, nw, out->data(), out->size());
    out->resize(n);
}
