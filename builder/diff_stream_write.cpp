/* diff_stream_write.cpp -- the commands written as a difference stream:
   whole (the result) or piece by piece (what the zlib measure reads). */
#include "diff_parts.h"

#include "base/little_endian.h"

/* Appends the little-endian word w to *out. */
static void put_word(std::vector<unsigned char> *out, uint32_t w)
{
    unsigned char b[4];
    store_le32(b, w);
    out->insert(out->end(), b, b + 4);
}

/* Size of the stream the commands make. */
size_t command_stream_size(const std::vector<Command> &cmds)
{
    size_t n = 4;
    for (const Command &c : cmds)
        n += c.delta == LIT ? 4 + (size_t)c.len : 8;
    return n;
}

/* Writes the commands (covering new[0 .. new_size)) as a stream. */
void emit_stream(const unsigned char *nw, const std::vector<Command> &cmds,
                 std::vector<unsigned char> *out)
{
    out->clear();
    out->reserve(command_stream_size(cmds));
    uint32_t pos = 0;
    for (const Command &c : cmds) {
        if (c.delta == LIT) {
            put_word(out, 0u - c.len);
            out->insert(out->end(), nw + pos, nw + pos + c.len);
        } else {
            put_word(out, c.len);
            put_word(out, (uint32_t)((int64_t)pos - c.delta));
        }
        pos += c.len;
    }
    put_word(out, 0);
}

/* Appends the next n bytes of the stream (fewer at its end) from *at to
   *out, moving *at past them. */
void stream_piece(const unsigned char *nw, const std::vector<Command> &cmds,
                  StreamCursor *at, size_t n, std::vector<unsigned char> *out)
{
    unsigned char head[8];
    while (n > 0 && at->cmd <= cmds.size()) {
        uint32_t head_len = 4, body_len = 0;
        if (at->cmd == cmds.size()) {
            store_le32(head, 0);
        } else {
            const Command &c = cmds[at->cmd];
            uint32_t w = c.delta == LIT ? 0u - c.len : c.len;
            uint32_t o = (uint32_t)((int64_t)at->pos - c.delta);
            store_le32(head, w);
            store_le32(head + 4, o);
            if (c.delta == LIT)
                body_len = c.len;
            else
                head_len = 8;
        }
        if (at->into < head_len) {
            uint32_t k = head_len - at->into;
            /* Check: no more than the n bytes asked for. */
            if (k > n)
                k = (uint32_t)n;
            out->insert(out->end(), head + at->into, head + at->into + k);
            at->into += k;
            n -= k;
        }
        if (n > 0 && at->into < head_len + body_len) {
            uint32_t done = at->into - head_len;
            uint32_t k = body_len - done;
            /* Check: no more than the n bytes asked for. */
            if (k > n)
                k = (uint32_t)n;
            out->insert(out->end(), nw + at->pos + done, nw + at->pos + done + k);
            at->into += k;
            n -= k;
        }
        if (at->into == head_len + body_len) {
            if (at->cmd < cmds.size())
                at->pos += cmds[at->cmd].len;
            at->cmd++;
            at->into = 0;
        }
    }
}

