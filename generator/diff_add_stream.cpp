/* diff_add_stream.cpp -- the add stream (payload/diff_patch.h, the second
   kind) written from the commands of a parse: copies at one delta joined
   across the short changed stretches between them, and across short copies
   at other deltas when taking their bytes at that delta costs less than
   the commands they need; each stretch of copies extended into the
   literal bytes around it while the old bytes there line up closely
   enough, the lengths chosen by a cost estimate. */
#include "generator/diff_parts.h"

#include "base/little_endian.h"
#include "payload/diff_patch.h"

namespace {

/* The estimated cost after compression, in 1/4 bit, of a byte of the new
   file sent as a literal, and as a difference from the old byte it lines up
   with: nothing changed, a small change (a shifted address, a
   displacement), any other. */
const int64_t COST_LITERAL = 24;
const int64_t COST_SAME = 4;
const int64_t COST_NEAR = 20;
const int64_t COST_FAR = 36;
/* The estimated cost of one more command: its three words. */
const int64_t COST_COMMAND = 144;
/* A difference this close to 0 (modulo 256) counts as near. */
const int NEAR = 16;
/* A region is joined across at most this many copies at other deltas, and
   this many new bytes (join_target). */
const size_t JOIN_COPIES = 64;
const uint32_t JOIN_REACH = 1u << 14;
/* What a byte of such a copy in between is estimated to cost: hardly less
   than a literal. A short copy at another delta inside a stretch that
   lines up costs about its command's words and those of the command that
   comes back, whatever its bytes; counted nearly free (COST_SAME), too few
   joins are made, and the executables' add streams measured under LZMA
   came out 1-16 % larger. */
const int64_t COST_COPIED = 20;

/* A stretch of the new file taken as old bytes plus a difference: new
   [start, end) against old [start - delta, end - delta). */
struct AddRegion {
    uint32_t start, end;
    int32_t delta;
};

/* What the writer holds between commands. */
struct AddWriter {
    const unsigned char *old_data;
    uint32_t old_size;
    const unsigned char *nw;
    AddSink *sink;
    uint32_t old_at; /* the old position p after the last add */
};

} // namespace

/* The cost of new byte n sent as a difference from old byte o, less its
   cost as a literal: negative where the difference is cheaper. */
static int64_t add_cost(unsigned char n, unsigned char o)
{
    unsigned char d = (unsigned char)(n - o);
    if (d == 0)
        return COST_SAME - COST_LITERAL;
    if (d <= NEAR || d >= 256 - NEAR)
        return COST_NEAR - COST_LITERAL;
    return COST_FAR - COST_LITERAL;
}

/* How many of the new bytes from `from` on (at most limit), taken against
   the old ones at delta, save the most against literals (0 when none
   saves): forward = 1 grows a region's end, forward = 0 its start
   (counting back from `from`, exclusive). */
static uint32_t best_extension(const AddWriter *w, uint32_t from, uint32_t limit, int32_t delta, int forward)
{
    int64_t sum = 0, best = 0;
    uint32_t best_k = 0;
    for (uint32_t k = 1; k <= limit; k++) {
        uint32_t n = forward ? from + k - 1 : from - k;
        sum -= add_cost(w->nw[n], w->old_data[(int64_t)n - delta]);
        if (sum > best) {
            best = sum;
            best_k = k;
        }
    }
    return best_k;
}

/* How far forward region r may grow into new [r.end, to): within the old
   file. */
static uint32_t forward_room(const AddWriter *w, const AddRegion &r, uint32_t to)
{
    int64_t old_left = (int64_t)w->old_size - ((int64_t)r.end - r.delta);
    int64_t room = (int64_t)to - r.end;
    return (uint32_t)(room < old_left ? (room > 0 ? room : 0) : (old_left > 0 ? old_left : 0));
}

/* The cost of new [from, to) taken against the old bytes at delta, less
   its cost as literals; counting stops once it exceeds cap. */
static int64_t join_cost(const AddWriter *w, uint32_t from, uint32_t to, int32_t delta, int64_t cap)
{
    int64_t sum = 0;
    for (uint32_t n = from; n < to && sum <= cap; n++)
        sum += add_cost(w->nw[n], w->old_data[(int64_t)n - delta]);
    return sum;
}

/* The copy that region cur, ending before copies[j], should be joined up
   to: the first of copies[j ..] at cur's delta, within JOIN_COPIES copies
   and JOIN_REACH bytes, when taking every byte up to it at that delta costs
   no more than the copies in between as commands of their own (each a
   command, its bytes nearly free) and the command that comes back to cur's
   delta after them. Returns its index, or SIZE_MAX for none. */
static size_t join_target(const AddWriter *w, const std::vector<AddRegion> &copies, size_t j,
                          const AddRegion &cur)
{
    int64_t apart = COST_COMMAND;
    for (size_t k = j; k < copies.size() && k - j < JOIN_COPIES && copies[k].start - cur.end <= JOIN_REACH;
         k++) {
        if (copies[k].delta == cur.delta)
            return join_cost(w, cur.end, copies[k].start, cur.delta, apart) <= apart ? k : SIZE_MAX;
        apart += COST_COMMAND - (int64_t)(copies[k].end - copies[k].start) * (COST_LITERAL - COST_COPIED);
    }
    return SIZE_MAX;
}

/* Hands the sink's whole parts on, when it takes them. */
static void pass_parts(AddSink *sink, int all)
{
    if (!sink->take)
        return;
    size_t whole = sink->bytes.size() / sink->part * sink->part;
    if (all)
        whole = sink->bytes.size();
    for (size_t at = 0; at < whole; at += sink->part) {
        size_t n = whole - at < sink->part ? whole - at : sink->part;
        sink->take(sink, sink->bytes.data() + at, n);
    }
    sink->bytes.erase(sink->bytes.begin(), sink->bytes.begin() + whole);
}

static void put_word(AddSink *sink, uint32_t v)
{
    unsigned char b[4];
    store_le32(b, v);
    sink->bytes.insert(sink->bytes.end(), b, b + 4);
}

/* Writes the command of region r (none when add is 0) and the literal of
   new [literal_from, literal_to) after it. */
static void write_command(AddWriter *w, uint32_t add_start, uint32_t add, int32_t delta, uint32_t literal_from,
                          uint32_t literal_to)
{
    uint32_t literal = literal_to - literal_from;
    if (add == 0 && literal == 0)
        return;
    uint32_t old_start = add ? (uint32_t)((int64_t)add_start - delta) : w->old_at;
    AddSink *sink = w->sink;
    put_word(sink, add);
    put_word(sink, literal);
    put_word(sink, (uint32_t)(int32_t)((int64_t)old_start - w->old_at));
    const unsigned char *o = w->old_data + old_start, *n = w->nw + add_start;
    /* In pieces, so that a sink that takes parts holds about one. */
    for (uint32_t done = 0; done < add;) {
        uint32_t k = add - done < (1u << 16) ? add - done : (1u << 16);
        size_t base = sink->bytes.size();
        sink->bytes.resize(base + k);
        unsigned char *to = sink->bytes.data() + base;
        for (uint32_t i = 0; i < k; i++)
            to[i] = (unsigned char)(n[done + i] - o[done + i]);
        done += k;
        pass_parts(sink, 0);
    }
    w->old_at = old_start + add;
    for (uint32_t from = literal_from; from < literal_to;) {
        uint32_t k = literal_to - from < (1u << 16) ? literal_to - from : (1u << 16);
        sink->bytes.insert(sink->bytes.end(), w->nw + from, w->nw + from + k);
        from += k;
        pass_parts(sink, 0);
    }
}

/* The copies of cmds as regions of the new file, in order. */
static void copy_regions(const DiffCommands &cmds, std::vector<AddRegion> *out)
{
    DiffCommandReader reader;
    diff_reader_start(&reader);
    DiffCommand c;
    uint32_t pos = 0;
    while (diff_reader_next(&reader, &cmds, &c)) {
        AddRegion r = {pos, pos + c.len, c.delta};
        if (c.delta != LIT)
            out->push_back(r);
        pos += c.len;
    }
}

void write_add_stream(const unsigned char *old_data, uint32_t old_size, const unsigned char *nw,
                      uint32_t new_size, const DiffCommands &cmds, AddSink *sink)
{
    sink->bytes.clear();
    put_word(sink, DIFF_ADD_MARK);
    put_word(sink, DIFF_ADD_OFFSET);
    AddWriter w = {old_data, old_size, nw, sink, 0};
    std::vector<AddRegion> copies;
    copy_regions(cmds, &copies);
    AddRegion cur = {0, 0, 0};
    bool have = false;
    for (size_t j = 0; j < copies.size(); j++) {
        AddRegion next = copies[j];
        size_t to = have ? join_target(&w, copies, j, cur) : SIZE_MAX;
        if (to != SIZE_MAX) {
            cur.end = copies[to].end;
            j = to;
            continue;
        }
        uint32_t start = next.start;
        uint32_t gap_from = 0;
        if (have) {
            cur.end += best_extension(&w, cur.end, forward_room(&w, cur, start), cur.delta, 1);
            gap_from = cur.end;
        }
        /* Back into the gap, within the old file. */
        int64_t old_before = (int64_t)start - next.delta;
        uint32_t room = start - gap_from;
        if ((int64_t)room > old_before)
            room = (uint32_t)old_before;
        next.start -= best_extension(&w, start, room, next.delta, 0);
        if (have)
            write_command(&w, cur.start, cur.end - cur.start, cur.delta, cur.end, next.start);
        else
            write_command(&w, 0, 0, 0, 0, next.start);
        cur = next;
        have = true;
    }
    if (have) {
        cur.end += best_extension(&w, cur.end, forward_room(&w, cur, new_size), cur.delta, 1);
        write_command(&w, cur.start, cur.end - cur.start, cur.delta, cur.end, new_size);
    } else {
        write_command(&w, 0, 0, 0, 0, new_size);
    }
    put_word(sink, 0);
    put_word(sink, 0);
    pass_parts(sink, 1);
}

void emit_add_stream(const unsigned char *old_data, uint32_t old_size, const unsigned char *nw,
                     uint32_t new_size, const DiffCommands &cmds, std::vector<unsigned char> *out)
{
    AddSink sink;
    sink.take = nullptr;
    sink.part = 0;
    sink.context = nullptr;
    std::swap(sink.bytes, *out);
    write_add_stream(old_data, old_size, nw, new_size, cmds, &sink);
    std::swap(sink.bytes, *out);
}
