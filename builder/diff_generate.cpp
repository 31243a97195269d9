/* diff_generate.cpp -- choosing difference-stream commands by their cost
   after zlib.

   Outline:
   1. The old file's suffix array gives, at a new position, the longest match
      anywhere in the old file. A scan like bsdiff's collects candidate
      matches (searching after each mismatch, extending each match backwards)
      as (start in new, delta = new position - old position).
   2. A shortest-path parse over the new file picks the commands. States at a
      byte boundary are "in a literal run" and "in a copy with delta d" for
      every candidate delta still matching; continuing a run costs only its
      bytes (literals) or nothing (copies), starting a run costs a command.
      A copy whose offset lies near the previous copy's offset is cheaper: its
      high offset bytes repeat and zlib finds them. Deltas used recently are
      retried after a mismatch, which is what a changed pointer inside a long
      match needs (copy, a few literal bytes, copy again at the same delta).
   3. Several cost settings are parsed and the stream that is smallest after
      zlib -9 wins, as does the single-literal stream when nothing beats it.
   All costs are integers (1/16 bit), so every platform parses alike. */
#include "diff_generate.h"
#include "suffix_array.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <cstdlib>

namespace {

const int32_t LIT = INT32_MIN; /* delta value marking a literal run */
const int64_t INF_COST = INT64_MAX / 4;

/* One candidate match: new[start .. start + len) == old[start - delta ..). */
struct Candidate {
    uint32_t start;
    uint32_t len;
    int32_t delta;
};

/* One chosen command: len bytes, literal (delta == LIT) or copied at delta. */
struct Command {
    uint32_t len;
    int32_t delta;
};

/* Cost settings of one parse, in 1/16 bit. */
struct CostModel {
    int32_t lit_byte[256]; /* each literal byte */
    int32_t lit_head;      /* a literal command word */
    int32_t copy_far;      /* copy whose offset is far from the previous one */
    int32_t copy_near;     /* copy within 64 KiB of the previous offset */
    int32_t copy_close;    /* copy within 256 bytes of the previous offset */
};

/* A parse state at a byte boundary. */
struct State {
    int64_t cost;
    uint32_t start;    /* where the current run began */
    int32_t delta;     /* LIT or the copy's delta */
    uint32_t last_off; /* offset word of the last copy on this path */
};

/* Back pointer of the best state at a boundary. */
struct Back {
    uint32_t start;
    int32_t delta;
};

const int MAX_STATES = 24;
const int RECENT = 4;             /* deltas retried after a mismatch */
const uint32_t MIN_CANDIDATE = 6; /* shortest suffix-array match kept */
const uint32_t MIN_RESUME = 3;    /* bytes a retried delta must match */
const uint32_t BACK_LIMIT = 1u << 16;
const uint32_t BLOCK = 1u << 20;  /* parse window between commits */

void progress_line(FILE *f, const char *what, uint64_t done, uint64_t total)
{
    if (!f)
        return;
    unsigned pct = total ? (unsigned)(done * 100 / total) : 100;
    fprintf(f, "diff: %s %u%%\n", what, pct);
    fflush(f);
}

/* Length of the common prefix of a[0 .. an) and b[0 .. bn). */
uint32_t common_prefix(const unsigned char *a, uint32_t an,
                       const unsigned char *b, uint32_t bn)
{
    uint32_t n = an < bn ? an : bn;
    uint32_t i = 0;
    while (i + 8 <= n) {
        uint64_t x, y;
        memcpy(&x, a + i, 8);
        memcpy(&y, b + i, 8);
        if (x != y)
            break;
        i += 8;
    }
    while (i < n && a[i] == b[i])
        i++;
    return i;
}

/* Longest prefix of key[0 .. key_len) occurring in old (sa its suffix array,
   old_size > 0). Writes its old position to *pos and returns its length;
   among equally long matches the one sorting first wins. */
uint32_t longest_match(const unsigned char *old, uint32_t old_size,
                       const int32_t *sa, const unsigned char *key,
                       uint32_t key_len, uint32_t *pos)
{
    uint32_t lo = 0, hi = old_size - 1;
    uint32_t llo = common_prefix(old + sa[lo], old_size - sa[lo], key, key_len);
    uint32_t lhi = common_prefix(old + sa[hi], old_size - sa[hi], key, key_len);
    while (hi - lo > 1) {
        uint32_t mid = lo + (hi - lo) / 2;
        uint32_t k = llo < lhi ? llo : lhi;
        uint32_t p = (uint32_t)sa[mid];
        uint32_t l = k + common_prefix(old + p + k, old_size - p - k, key + k,
                                       key_len - k);
        bool less;
        if (l == key_len)
            less = false;
        else if (p + l == old_size)
            less = true;
        else
            less = old[p + l] < key[l];
        if (less) {
            lo = mid;
            llo = l;
        } else {
            hi = mid;
            lhi = l;
        }
    }
    if (llo >= lhi) {
        *pos = (uint32_t)sa[lo];
        return llo;
    }
    *pos = (uint32_t)sa[hi];
    return lhi;
}

/* Collects candidate matches of new against old into *out, ordered by start
   (ties in the order found). */
void find_candidates(const unsigned char *old, uint32_t old_size,
                     const int32_t *sa, const unsigned char *nw,
                     uint32_t new_size, std::vector<Candidate> *out,
                     FILE *progress)
{
    out->clear();
    if (old_size == 0)
        return;
    uint32_t j = 0;
    uint32_t next_report = 1u << 24;
    int32_t last_delta = LIT;
    uint32_t last_end = 0;
    while (j < new_size) {
        if (j >= next_report) {
            progress_line(progress, "matching", j, new_size);
            next_report = j + (1u << 24);
        }
        uint32_t pos;
        uint32_t len = longest_match(old, old_size, sa, nw + j, new_size - j,
                                     &pos);
        if (len < MIN_CANDIDATE) {
            j++;
            continue;
        }
        uint32_t b = 0;
        while (b < BACK_LIMIT && b < j && b < pos &&
               old[pos - b - 1] == nw[j - b - 1])
            b++;
        int32_t delta = (int32_t)((int64_t)j - (int64_t)pos);
        uint32_t start = j - b;
        /* A match continuing the previous one at the same delta adds
           nothing: the parse follows a delta for as long as it matches. */
        if (!(delta == last_delta && start <= last_end)) {
            Candidate c = {start, len + b, delta};
            /* Check: keep the list ordered by start (a backward extension
               can reach before earlier candidates). */
            if (!out->empty() && out->back().start > start) {
                size_t k = out->size();
                out->push_back(c);
                while (k > 0 && (*out)[k - 1].start > start) {
                    (*out)[k] = (*out)[k - 1];
                    k--;
                }
                (*out)[k] = c;
            } else {
                out->push_back(c);
            }
        }
        last_delta = delta;
        last_end = j + len;
        j += len;
    }
}

/* Cost of a copy with offset off after a path whose last copy had offset
   last_off. */
inline int32_t copy_cost(const CostModel *cm, uint32_t off, uint32_t last_off)
{
    uint32_t d = off > last_off ? off - last_off : last_off - off;
    if (d < 256)
        return cm->copy_close;
    if (d < 65536)
        return cm->copy_near;
    return cm->copy_far;
}

/* Appends cmd to *cmds, merging it into the last command when both are
   literal, or both copy at the same delta (they are then contiguous). */
void push_command(std::vector<Command> *cmds, Command cmd)
{
    if (cmd.len == 0)
        return;
    if (!cmds->empty() && cmds->back().delta == cmd.delta) {
        cmds->back().len += cmd.len;
        return;
    }
    cmds->push_back(cmd);
}

/* Parses new into *cmds with cost model cm (see the outline at the top). */
void parse(const unsigned char *old, uint32_t old_size,
           const unsigned char *nw, uint32_t new_size,
           const std::vector<Candidate> &cands, const CostModel *cm,
           std::vector<Command> *cmds, FILE *progress)
{
    cmds->clear();
    std::vector<Back> back(BLOCK + 1);
    std::vector<Command> rev;
    State states[MAX_STATES + RECENT + 1];
    int nstates = 0;
    State lit = {INF_COST, 0, LIT, 0};
    State best = {0, 0, LIT, 0};
    int32_t recent[RECENT];
    int nrecent = 0;
    size_t ci = 0;
    uint32_t next_report = 1u << 24;

    for (uint32_t blk = 0; blk < new_size; blk += BLOCK) {
        uint32_t blk_end = new_size - blk > BLOCK ? blk + BLOCK : new_size;
        /* The best state carries over as the only one, restarted at the
           block start so that the back pointers stop there. */
        best.start = blk;
        if (best.delta == LIT) {
            lit = best;
            nstates = 0;
        } else {
            lit.cost = INF_COST;
            states[0] = best;
            nstates = 1;
        }
        back[0].start = blk;
        back[0].delta = best.delta;

        for (uint32_t j = blk; j < blk_end; j++) {
            if (j >= next_report) {
                progress_line(progress, "choosing", j, new_size);
                next_report = j + (1u << 24);
            }
            /* Runs may start here: a literal, any live copy again, the
               candidates starting here, recent deltas matching here. */
            if (best.cost + cm->lit_head < lit.cost) {
                lit.cost = best.cost + cm->lit_head;
                lit.start = j;
                lit.last_off = best.last_off;
            }
            for (int s = 0; s < nstates; s++) {
                uint32_t off = (uint32_t)((int64_t)j - states[s].delta);
                int64_t c = best.cost + copy_cost(cm, off, best.last_off);
                if (c < states[s].cost) {
                    states[s].cost = c;
                    states[s].start = j;
                    states[s].last_off = off;
                }
            }
            while (ci < cands.size() && cands[ci].start <= j) {
                const Candidate &cd = cands[ci++];
                /* Check: a candidate behind the parse (reordered by its
                   backward extension into an earlier block) is skipped. */
                if (cd.start < j)
                    continue;
                int s = 0;
                while (s < nstates && states[s].delta != cd.delta)
                    s++;
                uint32_t off = (uint32_t)((int64_t)j - cd.delta);
                int64_t c = best.cost + copy_cost(cm, off, best.last_off);
                if (s == nstates) {
                    if (nstates == MAX_STATES) {
                        /* Full: replace the costliest state. */
                        int w = 0;
                        for (int k = 1; k < nstates; k++)
                            if (states[k].cost > states[w].cost)
                                w = k;
                        if (states[w].cost <= c)
                            continue;
                        s = w;
                    } else {
                        nstates++;
                    }
                    states[s].cost = c;
                    states[s].start = j;
                    states[s].delta = cd.delta;
                    states[s].last_off = off;
                } else if (c < states[s].cost) {
                    states[s].cost = c;
                    states[s].start = j;
                    states[s].last_off = off;
                }
                /* Remember the delta for retrying after mismatches. */
                int r = 0;
                while (r < nrecent && recent[r] != cd.delta)
                    r++;
                if (r == nrecent && nrecent < RECENT)
                    nrecent++;
                if (r == nrecent)
                    r = nrecent - 1;
                for (; r > 0; r--)
                    recent[r] = recent[r - 1];
                recent[0] = cd.delta;
            }
            for (int r = 0; r < nrecent; r++) {
                int32_t d = recent[r];
                int64_t p = (int64_t)j - d;
                /* Check: the retried delta's old range must be inside old. */
                if (p < 0 || p + MIN_RESUME > old_size ||
                    j + MIN_RESUME > new_size)
                    continue;
                int s = 0;
                while (s < nstates && states[s].delta != d)
                    s++;
                if (s < nstates || nstates >= MAX_STATES + RECENT)
                    continue;
                if (memcmp(old + p, nw + j, MIN_RESUME) != 0)
                    continue;
                uint32_t off = (uint32_t)p;
                states[nstates].cost =
                    best.cost + copy_cost(cm, off, best.last_off);
                states[nstates].start = j;
                states[nstates].delta = d;
                states[nstates].last_off = off;
                nstates++;
            }

            /* Consume byte j. */
            unsigned char ch = nw[j];
            lit.cost += cm->lit_byte[ch];
            int live = 0;
            for (int s = 0; s < nstates; s++) {
                int64_t p = (int64_t)j - states[s].delta;
                /* Check: the copy's old byte must exist. */
                if (p >= 0 && p < (int64_t)old_size && old[p] == ch)
                    states[live++] = states[s];
            }
            nstates = live;

            best = lit;
            for (int s = 0; s < nstates; s++)
                if (states[s].cost < best.cost)
                    best = states[s];
            back[j + 1 - blk].start = best.start;
            back[j + 1 - blk].delta = best.delta;
        }

        /* Commit the block: follow the back pointers from its end. */
        rev.clear();
        uint32_t end = blk_end;
        while (end > blk) {
            Back bk = back[end - blk];
            Command c = {end - bk.start, bk.delta};
            rev.push_back(c);
            end = bk.start;
        }
        for (size_t k = rev.size(); k-- > 0;)
            push_command(cmds, rev[k]);
    }
}

void put_word(std::vector<unsigned char> *out, int32_t w)
{
    uint32_t u = (uint32_t)w;
    unsigned char b[4] = {(unsigned char)u, (unsigned char)(u >> 8),
                          (unsigned char)(u >> 16), (unsigned char)(u >> 24)};
    out->insert(out->end(), b, b + 4);
}

/* Writes the commands (covering new[0 .. new_size)) as a stream. */
void emit(const unsigned char *nw, const std::vector<Command> &cmds,
          std::vector<unsigned char> *out)
{
    out->clear();
    uint32_t pos = 0;
    for (const Command &c : cmds) {
        if (c.delta == LIT) {
            put_word(out, (int32_t)(0u - c.len));
            out->insert(out->end(), nw + pos, nw + pos + c.len);
        } else {
            put_word(out, (int32_t)c.len);
            put_word(out, (int32_t)((int64_t)pos - c.delta));
        }
        pos += c.len;
    }
    put_word(out, 0);
}

/* Size of data after zlib -9 (memLevel 9); SIZE_MAX when zlib fails. */
size_t zlib_size(const std::vector<unsigned char> &data)
{
    z_stream z;
    memset(&z, 0, sizeof z);
    if (deflateInit2(&z, 9, Z_DEFLATED, 15, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        return SIZE_MAX;
    unsigned char buf[1 << 16];
    size_t total = 0;
    size_t done = 0;
    int rc;
    do {
        size_t chunk = data.size() - done;
        if (chunk > (1u << 30))
            chunk = 1u << 30;
        z.next_in = (Bytef *)(data.data() + done);
        z.avail_in = (uInt)chunk;
        done += chunk;
        int flush = done == data.size() ? Z_FINISH : Z_NO_FLUSH;
        do {
            z.next_out = buf;
            z.avail_out = sizeof buf;
            rc = deflate(&z, flush);
            total += sizeof buf - z.avail_out;
        } while (z.avail_out == 0);
    } while (done < data.size());
    deflateEnd(&z);
    return rc == Z_STREAM_END ? total : SIZE_MAX;
}

/* 16 x log2(total / count), fractional part by repeated squaring. */
int32_t bits_16(uint64_t total, uint64_t count)
{
    if (count == 0)
        count = 1;
    /* Fixed point: q = total / count in 16.16. */
    uint64_t q = (total << 16) / count;
    if (q < 65536)
        return 0;
    int32_t ip = 0;
    while (q >= 131072) {
        q >>= 1;
        ip++;
    }
    int32_t frac = 0;
    for (int bit = 8; bit >= 1; bit >>= 1) {
        q = (q * q) >> 16;
        if (q >= 131072) {
            q >>= 1;
            frac += bit;
        }
    }
    return ip * 16 + frac;
}

/* Literal byte costs from the byte histogram of the literal runs of cmds,
   blended with the new file's own histogram. */
void literal_costs(const unsigned char *nw, uint32_t new_size,
                   const std::vector<Command> *cmds, CostModel *cm,
                   int32_t floor16, int32_t cap16)
{
    uint64_t hist[256];
    for (int i = 0; i < 256; i++)
        hist[i] = 1;
    uint64_t total = 256;
    if (cmds) {
        uint32_t pos = 0;
        for (const Command &c : *cmds) {
            if (c.delta == LIT)
                for (uint32_t k = 0; k < c.len; k++)
                    hist[nw[pos + k]] += 4;
            if (c.delta == LIT)
                total += 4ull * c.len;
            pos += c.len;
        }
    }
    for (uint32_t k = 0; k < new_size; k++)
        hist[nw[k]]++;
    total += new_size;
    for (int i = 0; i < 256; i++) {
        int32_t b = bits_16(total, hist[i]);
        cm->lit_byte[i] = b < floor16 ? floor16 : (b > cap16 ? cap16 : b);
    }
}

} // namespace

void diff_options_init(DiffOptions *options)
{
    options->level = 9;
    options->progress = NULL;
}

int diff_generate(const unsigned char *old_data, uint32_t old_size,
                  const unsigned char *new_data, uint32_t new_size,
                  std::vector<unsigned char> *stream,
                  const DiffOptions *options)
{
    stream->clear();
    /* Check: the format's offsets and lengths are 31-bit. */
    if ((uint64_t)old_size + new_size > DIFF_MAX_TOTAL)
        return 0;
    /* Check: a NULL buffer is only allowed for an empty file. */
    if ((!old_data && old_size) || (!new_data && new_size))
        return 0;
    DiffOptions defaults;
    diff_options_init(&defaults);
    if (!options)
        options = &defaults;
    int level = options->level < 1 ? 1 : (options->level > 9 ? 9 : options->level);
    FILE *progress = options->progress;

    /* The single-literal stream is the fallback and the bound. */
    std::vector<Command> cmds;
    if (new_size) {
        Command all = {new_size, LIT};
        cmds.push_back(all);
    }
    emit(new_data, cmds, stream);
    if (new_size == 0 || old_size == 0)
        return 1;
    size_t best_size = zlib_size(*stream);

    progress_line(progress, "sorting old file", 0, 1);
    std::vector<int32_t> sa(old_size);
    if (!suffix_array_build(old_data, old_size, sa.data()))
        return 0;
    std::vector<Candidate> cands;
    find_candidates(old_data, old_size, sa.data(), new_data, new_size, &cands,
                    progress);
    std::vector<int32_t>().swap(sa);

    /* Cost settings tried, in 1/16 bit: copy far / near / close, literal
       head, literal byte floor and cap (cap 0: no adaptive costs). */
    static const int32_t settings[][6] = {
        {640, 480, 384, 224, 64, 128},
        {512, 384, 320, 192, 48, 128},
        {800, 560, 448, 256, 64, 128},
        {640, 480, 384, 224, 16, 160},
    };
    int nsettings = level >= 9 ? 4 : (level >= 5 ? 2 : 1);
    int32_t (*tab)[6] = (int32_t (*)[6])settings;
    static int32_t envset[1][6];
    if (getenv("DIFF_SETTINGS")) { /* EXPERIMENT */
        sscanf(getenv("DIFF_SETTINGS"), "%d,%d,%d,%d,%d,%d", &envset[0][0], &envset[0][1], &envset[0][2], &envset[0][3], &envset[0][4], &envset[0][5]);
        tab = envset; nsettings = 1;
    }
    std::vector<unsigned char> trial;
    std::vector<Command> prev;
    for (int v = 0; v < nsettings; v++) {
        CostModel cm;
        cm.copy_far = tab[v][0];
        cm.copy_near = tab[v][1];
        cm.copy_close = tab[v][2];
        cm.lit_head = tab[v][3];
        /* First pass: costs from the new file's histogram; second: from the
           literals the first pass chose. */
        literal_costs(new_data, new_size, NULL, &cm, tab[v][4],
                      tab[v][5]);
        parse(old_data, old_size, new_data, new_size, cands, &cm, &prev,
              progress);
        literal_costs(new_data, new_size, &prev, &cm, tab[v][4],
                      tab[v][5]);
        parse(old_data, old_size, new_data, new_size, cands, &cm, &cmds,
              progress);
        emit(new_data, cmds, &trial);
        size_t z = zlib_size(trial);
        if (progress)
            fprintf(progress, "diff: setting %d: %zu commands, %zu bytes after zlib\n",
                    v, cmds.size(), z);
        if (z < best_size) {
            best_size = z;
            stream->swap(trial);
        }
    }
    progress_line(progress, "done", 1, 1);
    return 1;
}

int diff_check(const unsigned char *old_data, uint32_t old_size,
               const unsigned char *new_data, uint32_t new_size,
               const unsigned char *stream, size_t stream_size)
{
    size_t in = 0;
    uint64_t out = 0;
    for (;;) {
        /* Check: a command word must be complete. */
        if (stream_size - in < 4)
            return 0;
        uint32_t w = (uint32_t)stream[in] | ((uint32_t)stream[in + 1] << 8) |
                     ((uint32_t)stream[in + 2] << 16) |
                     ((uint32_t)stream[in + 3] << 24);
        in += 4;
        if (w == 0)
            return out == new_size;
        if (w < 0x80000000u) {
            /* Check: the offset word must be complete. */
            if (stream_size - in < 4)
                return 0;
            uint32_t off = (uint32_t)stream[in] |
                           ((uint32_t)stream[in + 1] << 8) |
                           ((uint32_t)stream[in + 2] << 16) |
                           ((uint32_t)stream[in + 3] << 24);
            in += 4;
            /* Check: offsets are non-negative 32-bit values. */
            if (off >= 0x80000000u)
                return 0;
            /* Check: the copy must lie inside the old file. */
            if ((uint64_t)off + w > old_size)
                return 0;
            /* Check: the output must not pass the new file's end. */
            if (out + w > new_size)
                return 0;
            if (memcmp(old_data + off, new_data + out, w) != 0)
                return 0;
            out += w;
        } else {
            uint32_t n = 0u - w; /* 0x80000000 stays 2^31 */
            /* Check: the literal bytes must be present. */
            if (stream_size - in < n)
                return 0;
            /* Check: the output must not pass the new file's end. */
            if (out + n > new_size)
                return 0;
            if (memcmp(stream + in, new_data + out, n) != 0)
                return 0;
            in += n;
            out += n;
        }
    }
}
