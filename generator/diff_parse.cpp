/* diff_parse.cpp -- the cost-driven parse: a shortest path over the new
   file through literal runs and copies at the candidates' deltas, with
   the costs of one setting (see diff_parts.h for the states it keeps). */
#include "generator/diff_parts.h"
#include "generator/recent_deltas.h"
#include "generator/run_threads.h"

const int64_t INF_COST = INT64_MAX / 4;

/* A parse state at a byte boundary. */
struct State {
    int64_t cost;
    uint32_t start;    /* where the current run began */
    int32_t delta;     /* LIT or the copy's delta */
    uint32_t last_off; /* offset word of the last copy on this path */
    uint32_t len1;     /* lengths of the last two copies on this path, */
    uint32_t len2;     /* before the current run */
    uint32_t litlen;   /* length of the last literal run before it */
    uint32_t known;    /* a copy's delta matches up to here (exclusive), */
    bool exact;        /* and no further (else: unknown past it) */
};

/* A run starting after best inherits best's path record. */
static inline void inherit(State *s, const State &best)
{
    s->len1 = best.len1;
    s->len2 = best.len2;
    s->litlen = best.litlen;
}

/* Back pointer of the best state at a boundary. */
struct Back {
    uint32_t start;
    int32_t delta;
};

const int MAX_STATES = 24;        /* copy states kept at one boundary */
const int RECENT = 4;             /* deltas retried after a mismatch */
static_assert(RECENT <= RECENT_DELTAS_MAX, "a RecentDeltas holds them");
const uint32_t MIN_RESUME = 3;    /* bytes a retried delta must match */
const uint32_t MULTI_SKIP = 64;   /* bytes several copy states skip at once */
const uint32_t BLOCK = 1u << 15;  /* parse window between commits */

/* Cost of a copy with offset off after a path whose last copy had offset
   last_off. */
static inline int32_t copy_cost(const CostModel *cm, uint32_t off, uint32_t last_off)
{
    uint32_t d = off > last_off ? off - last_off : last_off - off;
    if (d < 256)
        return cm->copy_close;
    if (d < 65536)
        return cm->copy_near;
    return cm->copy_far;
}

/* Candidates whose extents are measured by one job, and the bytes it
   compares at most: twice the new bytes its candidates' starts span, and
   EXTENT_ROOM more. */
const size_t EXTENT_JOB = 4096;
const uint64_t EXTENT_ROOM = 1u << 20;

void candidate_extents(const unsigned char *old, uint32_t old_size, const unsigned char *nw,
                       uint32_t new_size, const CandidateList &cands,
                       std::vector<uint32_t> *ext, int workers)
{
    ext->assign(cands.count, 0);
    size_t jobs = (cands.count + EXTENT_JOB - 1) / EXTENT_JOB;
    std::atomic<size_t> next(0);
    auto worker = [&]() {
        for (size_t k; (k = next.fetch_add(1)) < jobs;) {
            size_t from = k * EXTENT_JOB;
            size_t to = cands.count - from > EXTENT_JOB ? from + EXTENT_JOB : cands.count;
            uint64_t room = 2 * (uint64_t)(candidate_at(cands, to - 1).start -
                                           candidate_at(cands, from).start) + EXTENT_ROOM;
            for (size_t i = from; i < to; i++) {
                const Candidate &c = candidate_at(cands, i);
                int64_t p = (int64_t)c.start - c.delta;
                /* Check: a candidate's old position lies inside old. */
                if (p < 0 || p >= (int64_t)old_size)
                    continue;
                uint64_t whole = old_size - (uint64_t)p < new_size - (uint64_t)c.start
                                     ? old_size - (uint64_t)p : new_size - (uint64_t)c.start;
                uint32_t cap = (uint32_t)(whole < room ? whole : room);
                cap = cap < EXTENT_LENGTH ? cap : EXTENT_LENGTH;
                uint32_t l = common_prefix(old + p, cap, nw + c.start, cap);
                room -= l;
                /* Check: a match cut short by the cap says nothing past it. */
                (*ext)[i] = l < cap || cap == whole ? (l | EXTENT_EXACT) : l;
            }
        }
    };
    run_threads(workers < (int)jobs ? workers : (int)jobs, worker);
}

/* *out = cmds with every copy shorter than k bytes made a literal. */
void merge_short_copies(const DiffCommands &cmds, uint32_t k,
                        DiffCommands *out)
{
    diff_commands_clear(out);
    DiffCommandReader r;
    diff_reader_start(&r);
    Command c;
    while (diff_reader_next(&r, &cmds, &c)) {
        if (c.delta != LIT && c.len < k)
            c.delta = LIT;
        diff_commands_push(out, c);
    }
}

/* Parses new into *cmds with cost model cm (see the outline at the top). */
void parse(const unsigned char *old, uint32_t old_size,
           const unsigned char *nw, uint32_t new_size,
           const CandidateList &cands, const uint32_t *ext, const CostModel *cm,
           DiffCommands *cmds, FILE *progress)
{
    diff_commands_clear(cmds);
    std::vector<Back> back((new_size < BLOCK ? new_size : BLOCK) + 1);
    std::vector<Command> rev;
    State states[MAX_STATES + RECENT + 1];
    int nstates = 0;
    State lit = {INF_COST, 0, LIT, 0, 0, 0, 0, 0, false};
    State best = {0, 0, LIT, 0, 0, 0, 0, 0, false};

    /* The best way to end a run at boundary jb: each live state closed, a
       repeated length made cheaper (zlib finds the repeated words). */
    auto close_best = [&](uint32_t jb) {
        State b = lit;
        if (lit.cost < INF_COST) {
            uint32_t l = jb - lit.start;
            if (l == lit.litlen)
                b.cost -= cm->lit_rep;
            b.litlen = l;
        }
        for (int s = 0; s < nstates; s++) {
            uint32_t l = jb - states[s].start;
            int64_t c = states[s].cost;
            if (l == states[s].len1 || l == states[s].len2)
                c -= cm->copy_rep;
            if (c < b.cost) {
                b = states[s];
                b.cost = c;
                b.len2 = states[s].len1;
                b.len1 = l;
            }
        }
        return b;
    };
    RecentDeltas recent;
    recent_deltas_init(&recent, RECENT);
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
                inherit(&lit, best);
            }
            for (int s = 0; s < nstates; s++) {
                uint32_t off = (uint32_t)((int64_t)j - states[s].delta);
                int64_t c = best.cost + copy_cost(cm, off, best.last_off);
                if (c < states[s].cost) {
                    states[s].cost = c;
                    states[s].start = j;
                    states[s].last_off = off;
                    inherit(&states[s], best);
                }
            }
            while (ci < cands.count && candidate_at(cands, ci).start <= j) {
                const Candidate &cd = candidate_at(cands, ci++);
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
                    states[s].known = 0;
                    states[s].exact = false;
                    inherit(&states[s], best);
                } else if (c < states[s].cost) {
                    states[s].cost = c;
                    states[s].start = j;
                    states[s].last_off = off;
                    inherit(&states[s], best);
                }
                /* What the candidate's extent tells of its delta from j
                   on, when it tells more than the state knew. */
                uint32_t e = ext[ci - 1];
                uint32_t upto = j + (e & EXTENT_LENGTH);
                if (upto > states[s].known) {
                    states[s].known = upto;
                    states[s].exact = (e & EXTENT_EXACT) != 0;
                }
                /* Remember the delta for retrying after mismatches. */
                recent_deltas_push(&recent, cd.delta);
            }
            for (int r = 0; r < recent.count; r++) {
                int32_t d = recent.delta[r];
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
                states[nstates].known = 0;
                states[nstates].exact = false;
                inherit(&states[nstates], best);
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

            best = close_best(j + 1);
            back[j + 1 - blk].start = best.start;
            back[j + 1 - blk].delta = best.delta;

            /* While the best state is a copy, the states only change where
               one of them mismatches or a candidate starts: skip to there,
               keeping the literal state's cost exact. A lone state skips
               any distance; several skip only runs of MULTI_SKIP bytes or
               more (periodic data keeps many deltas matching at once), and
               the restarts of costlier states inside such a run are given
               up. */
            if (nstates >= 1 && best.delta != LIT) {
                uint32_t next = j + 1;
                uint32_t lim = blk_end;
                if (ci < cands.count && candidate_at(cands, ci).start < lim)
                    lim = candidate_at(cands, ci).start;
                uint32_t m = lim > next ? lim - next : 0;
                for (int s = 0; s < nstates && m > 0; s++) {
                    int64_t p = (int64_t)next - states[s].delta;
                    /* Check: the continuation must start inside old. */
                    if (p < 0 || p >= (int64_t)old_size) {
                        m = 0;
                        break;
                    }
                    /* What the state knows of its delta saves comparing
                       those bytes: the same m either way. */
                    uint32_t sure = states[s].known > next ? states[s].known - next : 0;
                    if (sure >= m)
                        continue;
                    if (states[s].exact && states[s].known >= next) {
                        m = sure;
                        continue;
                    }
                    m = sure + common_prefix(old + p + sure, old_size - (uint32_t)p - sure,
                                             nw + next + sure, m - sure);
                }
                if (nstates > 1 && m < MULTI_SKIP)
                    m = 0;
                if (m > 0) {
                    /* A literal run dearer than this bound is restarted
                       from the best state after the skip whatever its
                       exact cost (the best state closes at most copy_rep
                       dearer there), so its bytes stop being counted. */
                    int64_t bound = best.cost + cm->lit_head + cm->copy_rep;
                    for (uint32_t k = next; k < next + m && lit.cost < INF_COST; k++) {
                        lit.cost += cm->lit_byte[nw[k]];
                        if (lit.cost > bound)
                            lit.cost = INF_COST;
                    }
                    j += m;
                    best = close_best(j + 1);
                    back[j + 1 - blk].start = best.start;
                    back[j + 1 - blk].delta = best.delta;
                }
            }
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
            diff_commands_push(cmds, rev[k]);
    }
}
