/* diff_parse.cpp -- the cost-driven parse: a shortest path over the new
   file through literal runs and copies at the candidates' deltas, with
   the costs of one setting (see diff_parts.h for the states it keeps). */
#include "generator/diff_parts.h"
#include "generator/recent_deltas.h"
#include "generator/run_threads.h"

const int64_t INF_COST = INT64_MAX / 4;

namespace {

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
inline void inherit(State *s, const State &best)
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

} // namespace

const int MAX_STATES = 24;        /* copy states kept at one boundary */
const int RECENT = 4;             /* deltas retried after a mismatch */
static_assert(RECENT <= RECENT_DELTAS_MAX, "a RecentDeltas holds them");
const uint32_t MIN_RESUME = 3;    /* bytes a retried delta must match */
const uint32_t MULTI_SKIP = 64;   /* bytes several copy states skip at once */
const uint32_t BLOCK = 1u << 15;  /* parse window between commits */

/* Cost of a copy with offset off after a path whose last copy had offset
   last_off. */
static inline int32_t copy_cost(const DiffCostModel *cm, uint32_t off, uint32_t last_off)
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
                       uint32_t new_size, const DiffCandidateList &cands,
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
                const DiffCandidate &c = candidate_at(cands, i);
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
    DiffCommand c;
    while (diff_reader_next(&r, &cmds, &c)) {
        if (c.delta != LIT && c.len < k)
            c.delta = LIT;
        diff_commands_push(out, c);
    }
}

namespace {

/* A parse under way: what it reads, and its states at the boundary before
   the byte it is at. */
struct Parse {
    const unsigned char *old;
    uint32_t old_size;
    const unsigned char *nw;
    uint32_t new_size;
    const DiffCandidateList *cands;
    const uint32_t *ext;
    const DiffCostModel *cm;
    State states[MAX_STATES + RECENT + 1]; /* the copy states, nstates of them */
    int nstates;
    State lit;            /* the literal state (cost INF_COST: none) */
    State best;           /* the best state at the last boundary closed */
    RecentDeltas recent;  /* deltas retried after a mismatch */
    size_t ci;            /* the next candidate to start */
    std::vector<Back> back; /* the block's back pointers, by boundary from its start */
};

/* The best way to end a run at boundary jb: each live state closed, a
   repeated length made cheaper (zlib finds the repeated words). */
State close_best(const Parse &p, uint32_t jb)
{
    State b = p.lit;
    if (p.lit.cost < INF_COST) {
        uint32_t l = jb - p.lit.start;
        if (l == p.lit.litlen)
            b.cost -= p.cm->lit_rep;
        b.litlen = l;
    }
    for (int s = 0; s < p.nstates; s++) {
        uint32_t l = jb - p.states[s].start;
        int64_t c = p.states[s].cost;
        if (l == p.states[s].len1 || l == p.states[s].len2)
            c -= p.cm->copy_rep;
        if (c < b.cost) {
            b = p.states[s];
            b.cost = c;
            b.len2 = p.states[s].len1;
            b.len1 = l;
        }
    }
    return b;
}

/* Closes boundary jb of the block starting at blk: its best state, and
   the back pointer to where that state's run began. */
void close_boundary(Parse *p, uint32_t jb, uint32_t blk)
{
    p->best = close_best(*p, jb);
    p->back[jb - blk].start = p->best.start;
    p->back[jb - blk].delta = p->best.delta;
}

/* Starts the block at blk: the best state carries over as the only one,
   restarted at the block start so that the back pointers stop there. */
void start_block(Parse *p, uint32_t blk)
{
    p->best.start = blk;
    if (p->best.delta == LIT) {
        p->lit = p->best;
        p->nstates = 0;
    } else {
        p->lit.cost = INF_COST;
        p->states[0] = p->best;
        p->nstates = 1;
    }
    p->back[0].start = blk;
    p->back[0].delta = p->best.delta;
}

/* Runs starting at j after the best state: a literal, and any live copy
   again, where that costs less than the run it has. */
void restart_runs(Parse *p, uint32_t j)
{
    const State &best = p->best;
    if (best.cost + p->cm->lit_head < p->lit.cost) {
        p->lit.cost = best.cost + p->cm->lit_head;
        p->lit.start = j;
        p->lit.last_off = best.last_off;
        inherit(&p->lit, best);
    }
    for (int s = 0; s < p->nstates; s++) {
        State *st = &p->states[s];
        uint32_t off = (uint32_t)((int64_t)j - st->delta);
        int64_t c = best.cost + copy_cost(p->cm, off, best.last_off);
        if (c < st->cost) {
            st->cost = c;
            st->start = j;
            st->last_off = off;
            inherit(st, best);
        }
    }
}

/* The candidates starting at j start copy runs there: a state of their
   delta (a new one, in place of the costliest when the states are full
   and it costs more), or a cheaper start of the state that has it; what
   each candidate's extent tells is kept in its state, and its delta is
   remembered for retrying. */
void start_candidates(Parse *p, uint32_t j)
{
    const State &best = p->best;
    while (p->ci < p->cands->count && candidate_at(*p->cands, p->ci).start <= j) {
        const DiffCandidate &cd = candidate_at(*p->cands, p->ci++);
        /* Check: a candidate behind the parse (reordered by its
           backward extension into an earlier block) is skipped. */
        if (cd.start < j)
            continue;
        int s = 0;
        while (s < p->nstates && p->states[s].delta != cd.delta)
            s++;
        uint32_t off = (uint32_t)((int64_t)j - cd.delta);
        int64_t c = best.cost + copy_cost(p->cm, off, best.last_off);
        if (s == p->nstates) {
            if (p->nstates == MAX_STATES) {
                /* Full: replace the costliest state. */
                int w = 0;
                for (int k = 1; k < p->nstates; k++)
                    if (p->states[k].cost > p->states[w].cost)
                        w = k;
                if (p->states[w].cost <= c)
                    continue;
                s = w;
            } else {
                p->nstates++;
            }
            p->states[s].cost = c;
            p->states[s].start = j;
            p->states[s].delta = cd.delta;
            p->states[s].last_off = off;
            p->states[s].known = 0;
            p->states[s].exact = false;
            inherit(&p->states[s], best);
        } else if (c < p->states[s].cost) {
            p->states[s].cost = c;
            p->states[s].start = j;
            p->states[s].last_off = off;
            inherit(&p->states[s], best);
        }
        /* What the candidate's extent tells of its delta from j on, when
           it tells more than the state knew. */
        uint32_t e = p->ext[p->ci - 1];
        uint32_t upto = j + (e & EXTENT_LENGTH);
        if (upto > p->states[s].known) {
            p->states[s].known = upto;
            p->states[s].exact = (e & EXTENT_EXACT) != 0;
        }
        /* Remember the delta for retrying after mismatches. */
        recent_deltas_push(&p->recent, cd.delta);
    }
}

/* The recent deltas that no state follows and that match MIN_RESUME bytes
   at j start copy runs there, while the states have room. */
void retry_recent(Parse *p, uint32_t j)
{
    const State &best = p->best;
    for (int r = 0; r < p->recent.count; r++) {
        int32_t d = p->recent.delta[r];
        int64_t q = (int64_t)j - d;
        /* Check: the retried delta's old range must be inside old. */
        if (q < 0 || q + MIN_RESUME > p->old_size || j + MIN_RESUME > p->new_size)
            continue;
        int s = 0;
        while (s < p->nstates && p->states[s].delta != d)
            s++;
        if (s < p->nstates || p->nstates >= MAX_STATES + RECENT)
            continue;
        if (memcmp(p->old + q, p->nw + j, MIN_RESUME) != 0)
            continue;
        uint32_t off = (uint32_t)q;
        State *st = &p->states[p->nstates];
        st->cost = best.cost + copy_cost(p->cm, off, best.last_off);
        st->start = j;
        st->delta = d;
        st->last_off = off;
        st->known = 0;
        st->exact = false;
        inherit(st, best);
        p->nstates++;
    }
}

/* Consumes byte j: the literal state pays for it, and the copy states
   whose old byte differs end. */
void consume_byte(Parse *p, uint32_t j)
{
    unsigned char ch = p->nw[j];
    p->lit.cost += p->cm->lit_byte[ch];
    int live = 0;
    for (int s = 0; s < p->nstates; s++) {
        int64_t q = (int64_t)j - p->states[s].delta;
        /* Check: the copy's old byte must exist. */
        if (q >= 0 && q < (int64_t)p->old_size && p->old[q] == ch)
            p->states[live++] = p->states[s];
    }
    p->nstates = live;
}

/* While the best state is a copy, the states only change where one of
   them mismatches or a candidate starts: the bytes after j up to there
   (within the block ending at blk_end) can be skipped, keeping the literal
   state's cost exact. A lone state skips any distance; several skip only
   runs of MULTI_SKIP bytes or more (periodic data keeps many deltas
   matching at once), and the restarts of costlier states inside such a run
   are given up. Returns the bytes to skip (0: none), with the literal
   state's cost brought past them. */
uint32_t skip_matched(Parse *p, uint32_t j, uint32_t blk_end)
{
    if (p->nstates < 1 || p->best.delta == LIT)
        return 0;
    uint32_t next = j + 1;
    uint32_t lim = blk_end;
    if (p->ci < p->cands->count && candidate_at(*p->cands, p->ci).start < lim)
        lim = candidate_at(*p->cands, p->ci).start;
    uint32_t m = lim > next ? lim - next : 0;
    for (int s = 0; s < p->nstates && m > 0; s++) {
        const State &st = p->states[s];
        int64_t q = (int64_t)next - st.delta;
        /* Check: the continuation must start inside old. */
        if (q < 0 || q >= (int64_t)p->old_size) {
            m = 0;
            break;
        }
        /* What the state knows of its delta saves comparing those bytes:
           the same m either way. */
        uint32_t sure = st.known > next ? st.known - next : 0;
        if (sure >= m)
            continue;
        if (st.exact && st.known >= next) {
            m = sure;
            continue;
        }
        m = sure + common_prefix(p->old + q + sure, p->old_size - (uint32_t)q - sure,
                                 p->nw + next + sure, m - sure);
    }
    if (p->nstates > 1 && m < MULTI_SKIP)
        m = 0;
    /* A literal run dearer than this bound is restarted from the best
       state after the skip whatever its exact cost (the best state closes
       at most copy_rep dearer there), so its bytes stop being counted. */
    int64_t bound = p->best.cost + p->cm->lit_head + p->cm->copy_rep;
    for (uint32_t k = next; k < next + m && p->lit.cost < INF_COST; k++) {
        p->lit.cost += p->cm->lit_byte[p->nw[k]];
        if (p->lit.cost > bound)
            p->lit.cost = INF_COST;
    }
    return m;
}

/* Commits the block blk .. blk_end into *cmds: the back pointers followed
   from its end (into *rev, reversed). */
void commit_block(const Parse &p, uint32_t blk, uint32_t blk_end, std::vector<DiffCommand> *rev,
                  DiffCommands *cmds)
{
    rev->clear();
    uint32_t end = blk_end;
    while (end > blk) {
        Back bk = p.back[end - blk];
        DiffCommand c = {end - bk.start, bk.delta};
        rev->push_back(c);
        end = bk.start;
    }
    for (size_t k = rev->size(); k-- > 0;)
        diff_commands_push(cmds, (*rev)[k]);
}

} // namespace

/* Parses new into *cmds with cost model cm (see the outline at the top):
   block by block, each byte's boundary closed in turn. */
void parse(const unsigned char *old, uint32_t old_size,
           const unsigned char *nw, uint32_t new_size,
           const DiffCandidateList &cands, const uint32_t *ext, const DiffCostModel *cm,
           DiffCommands *cmds, FILE *progress)
{
    diff_commands_clear(cmds);
    Parse p;
    p.old = old;
    p.old_size = old_size;
    p.nw = nw;
    p.new_size = new_size;
    p.cands = &cands;
    p.ext = ext;
    p.cm = cm;
    p.nstates = 0;
    p.lit = {INF_COST, 0, LIT, 0, 0, 0, 0, 0, false};
    p.best = {0, 0, LIT, 0, 0, 0, 0, 0, false};
    recent_deltas_init(&p.recent, RECENT);
    p.ci = 0;
    p.back.resize((new_size < BLOCK ? new_size : BLOCK) + 1);
    std::vector<DiffCommand> rev;
    uint32_t next_report = 1u << 24;

    for (uint32_t blk = 0; blk < new_size; blk += BLOCK) {
        uint32_t blk_end = new_size - blk > BLOCK ? blk + BLOCK : new_size;
        start_block(&p, blk);
        for (uint32_t j = blk; j < blk_end; j++) {
            if (j >= next_report) {
                progress_line(progress, "choosing", j, new_size);
                next_report = j + (1u << 24);
            }
            /* Runs may start here: a literal, any live copy again, the
               candidates starting here, recent deltas matching here. */
            restart_runs(&p, j);
            start_candidates(&p, j);
            retry_recent(&p, j);
            consume_byte(&p, j);
            close_boundary(&p, j + 1, blk);
            uint32_t m = skip_matched(&p, j, blk_end);
            if (m > 0) {
                j += m;
                close_boundary(&p, j + 1, blk);
            }
        }
        commit_block(p, blk, blk_end, &rev, cmds);
    }
}
