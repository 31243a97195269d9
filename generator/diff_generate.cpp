/* diff_generate.cpp -- the difference generator: the early test, the
   index of the old file, the candidate search, the parses with several
   cost settings and the deflate measure run in turn (diff_parts.h says how
   they meet), and the stream that is smallest after deflate is the result. */
#include "generator/diff_generate.h"
#include "generator/diff_parts.h"
#include "generator/suffix_array.h"

#include "generator/run_threads.h"

#include <utility>

const uint64_t THREADS_FROM = 1u << 20; /* old + new bytes */
/* Above deflate's largest ratio (1032), with room to spare. */
const uint32_t SINGLE_RATIO = 1100;
/* Pieces of the single-literal stream measured at once. */
const int SINGLE_WORKERS = 4;
/* Streams below this many raw bytes get the second round of settings
   (twelve parses more of the whole new file: they paid on streams of a
   few KiB, 3 % on the 90 MB DLL pair's 11 KB and 8 % on a catalogue's,
   and nothing on the 57 KB of a 32 MiB file with an edit every 16 KiB). */
const size_t EXTRA_BELOW = 1u << 14;
/* For small streams the winner is also tried with its copies shorter than
   each of these lengths turned into literals. */
const uint32_t MERGE_BELOW[] = {8, 12, 16, 24, 32, 48};

void progress_line(FILE *f, const char *what, uint64_t done, uint64_t total)
{
    if (!f)
        return;
    unsigned pct = total ? (unsigned)(done * 100 / total) : 100;
    fprintf(f, "diff: %s %u%%\n", what, pct);
    fflush(f);
}

/* Whether a and b hold the same commands. */
static bool same_commands(const DiffCommands &a, const DiffCommands &b)
{
    return a.count == b.count && a.blocks == b.blocks &&
           (a.count == 0 || (a.last.len == b.last.len && a.last.delta == b.last.delta));
}

/* Bytes of the new file counted by one job of new_histogram. */
const uint32_t HISTOGRAM_PIECE = 8u << 20;

/* hist[b] = 1 + the count of byte b in nw[0 .. n), counted in pieces by
   up to workers threads (sums: the same whatever their number). */
static void new_histogram(const unsigned char *nw, uint32_t n, int workers, uint64_t hist[256])
{
    size_t pieces = n / HISTOGRAM_PIECE + 1;
    std::vector<uint64_t> counts(pieces * 256, 0);
    std::atomic<size_t> next(0);
    auto worker = [&]() {
        for (size_t k; (k = next.fetch_add(1)) < pieces;) {
            uint32_t from = (uint32_t)(k * HISTOGRAM_PIECE);
            uint32_t to = n - from > HISTOGRAM_PIECE ? from + HISTOGRAM_PIECE : n;
            /* Four tables, so that runs of one byte value do not wait on
               one counter. */
            uint32_t c[4][256];
            memset(c, 0, sizeof c);
            uint32_t i = from;
            for (; i + 4 <= to; i += 4) {
                c[0][nw[i]]++;
                c[1][nw[i + 1]]++;
                c[2][nw[i + 2]]++;
                c[3][nw[i + 3]]++;
            }
            for (; i < to; i++)
                c[0][nw[i]]++;
            for (int b = 0; b < 256; b++)
                counts[k * 256 + b] = (uint64_t)c[0][b] + c[1][b] + c[2][b] + c[3][b];
        }
    };
    run_threads(workers < (int)pieces ? workers : (int)pieces, worker);
    for (int b = 0; b < 256; b++) {
        hist[b] = 1;
        for (size_t k = 0; k < pieces; k++)
            hist[b] += counts[k * 256 + b];
    }
}

/* *cmds = the single literal command holding the whole new file. */
static void single_literal(uint32_t new_size, DiffCommands *cmds)
{
    diff_commands_clear(cmds);
    DiffCommand all = {new_size, LIT};
    diff_commands_push(cmds, all);
}

namespace {

/* Threads each phase of diff_plan may take. */
struct PlanWorkers {
    int max;   /* the candidate search, the gap search, the histogram */
    int parse; /* the extents, the parses and the measures */
    int index; /* the hash index's builders */
};

/* The threads for old_size + new_size bytes. */
PlanWorkers plan_workers(uint32_t old_size, uint32_t new_size)
{
    PlanWorkers w;
    /* Threads pay off from about a megabyte on; below, everything runs in
       the calling thread. Each worker holds a parse's memory (about 1 MiB
       plus 8 bytes per command), so their number grows with the files: one
       per 256 KiB. The result is the same either way. */
    bool threaded = (uint64_t)old_size + new_size >= THREADS_FROM;
    uint64_t quarters = ((uint64_t)old_size + new_size) >> 18;
    w.max = !threaded ? 1 : (quarters > 64 ? 64 : (int)quarters);
    /* The parses and the measures hold about 1.3 MiB per thread each
       (libdeflate's state and its parts, a parse's window), while the
       candidates are kept: one thread per 8 MiB of both files, two at
       least. */
    uint64_t eighths = ((uint64_t)old_size + new_size) >> 23;
    w.parse = eighths < 2 ? 2 : (eighths > 64 ? 64 : (int)eighths);
    if (w.parse > w.max)
        w.parse = w.max;
    /* Each index builder hashes the whole old file: 2 of them at most
       (more save little time and cost more work: 8 made the 512 MiB pairs
       up to 0.7 s faster for 23 to 44 % more processor time). */
    w.index = w.max < 2 ? w.max : 2;
    return w;
}

/* The candidates of new against old found through old's suffix array, as
   find_all_candidates gives them; none when the array cannot be built.
   The array is gone when it returns. */
void suffix_array_candidates(const unsigned char *old_data, uint32_t old_size,
                             const unsigned char *new_data, uint32_t new_size, int workers,
                             FILE *progress, std::vector<DiffCandidateList> *found,
                             std::vector<std::vector<uint32_t> > *gaps)
{
    progress_line(progress, "sorting old file", 0, 1);
    std::vector<int32_t> sa((size_t)old_size + 1);
    if (!suffix_array_build(old_data, old_size, sa.data()))
        return;
    DiffMatchSource src;
    /* sa[0] is the empty suffix; the search wants the others. */
    src.sa = sa.data() + 1;
    src.hash = nullptr;
    /* The prefix index pays for its 256 KiB on larger files only. */
    if (old_size >= PREFIX_INDEX_FROM)
        prefix_index(old_data, old_size, src.sa, &src.first);
    find_all_candidates(old_data, old_size, src, new_data, new_size, found, gaps, workers,
                        progress);
}

/* The candidates of new against old found through old's hash index, as
   find_all_candidates gives them. The index is gone when it returns. */
void hash_index_candidates(const unsigned char *old_data, uint32_t old_size,
                           const unsigned char *new_data, uint32_t new_size,
                           const PlanWorkers &workers, FILE *progress,
                           std::vector<DiffCandidateList> *found,
                           std::vector<std::vector<uint32_t> > *gaps)
{
    progress_line(progress, "indexing old file", 0, 1);
    DiffHashIndex ix;
    hash_index_build(old_data, old_size, &ix, workers.index);
    DiffMatchSource src;
    src.sa = nullptr;
    src.hash = &ix;
    find_all_candidates(old_data, old_size, src, new_data, new_size, found, gaps, workers.max,
                        progress);
}

/* The candidate matches of new against old (both not empty) into *cands,
   ordered by start: through the suffix array (hashed false), or the walk
   of nearly equal files and, where it gives up, the hash index; then the
   gap search adds the longest matches of the positions left over. */
void find_matches(const unsigned char *old_data, uint32_t old_size,
                  const unsigned char *new_data, uint32_t new_size, bool hashed,
                  const PlanWorkers &workers, FILE *progress, DiffCandidateList *cands)
{
    std::vector<DiffCandidateList> found;
    std::vector<std::vector<uint32_t> > gaps;
    cands->blocks.clear();
    cands->count = 0;
    bool walked = false;
    if (!hashed) {
        suffix_array_candidates(old_data, old_size, new_data, new_size, workers.max, progress,
                                &found, &gaps);
    } else {
        /* Nearly equal files are matched without an index: the walk
           follows the deltas it has seen, and the gap search finds the
           rest (diff_walk.cpp). */
        gaps.resize(1);
        walked = walk_candidates(old_data, old_size, new_data, new_size, cands, &gaps[0]);
        if (walked)
            progress_line(progress, "nearly equal files: walked", 1, 1);
    }
    if (hashed && !walked) {
        gaps.clear();
        hash_index_candidates(old_data, old_size, new_data, new_size, workers, progress, &found,
                              &gaps);
    }
    /* The index is gone by now. */
    if (!walked)
        join_candidates(&found, cands);
    gap_match(old_data, old_size, new_data, new_size, &gaps, cands, workers.max);
}

/* What every parse of diff_plan reads. */
struct ParseInputs {
    const unsigned char *old_data;
    uint32_t old_size;
    const unsigned char *new_data;
    uint32_t new_size;
    const DiffCandidateList *cands;
    const uint32_t *ext;  /* the candidates' extents */
    const uint64_t *hist; /* the new file's byte histogram (256 counts) */
    int workers;
    FILE *progress;
};

/* The parses of the cost settings tried, and what they measure. */
struct Trials {
    std::vector<DiffCommands> cmds; /* by setting */
    std::vector<size_t> sizes;      /* after deflate, by setting; SIZE_MAX
                                       for the single literal */
    size_t smallest_raw;            /* the smallest stream before deflate */
};

/* Parses new with settings first .. first + count - 1 into
   t->cmds[first ..]: workers take settings in turn, each result in its own
   slot; the first setting's parse shows progress. */
void parse_settings(const ParseInputs &in, int first, int count, Trials *t)
{
    t->cmds.resize(first + count);
    auto task = [&](int v) {
        DiffCostModel cm;
        cost_model(in.hist, in.new_size, v, &cm);
        parse(in.old_data, in.old_size, in.new_data, in.new_size, *in.cands, in.ext, &cm,
              &t->cmds[v], v == first ? in.progress : nullptr);
        diff_commands_trim(&t->cmds[v]);
    };
    std::atomic<int> next(first);
    auto worker = [&]() {
        for (int v; (v = next.fetch_add(1)) < first + count;)
            task(v);
    };
    int workers = count < in.workers ? count : in.workers;
    run_threads(workers, worker);
}

/* Appends the sizes after deflate of t->cmds[first .. first + count) to
   t->sizes (settings that chose the same commands measured once; a parse
   that found nothing is the single-literal stream, measured apart when
   needed) and lowers t->smallest_raw to the smallest of their raw sizes. */
void measure_settings(const unsigned char *new_data, int first, int count, int workers,
                      Trials *t)
{
    std::vector<const DiffCommands *> list;
    std::vector<size_t> slot_of_trial;
    for (int v = first; v < first + count; v++) {
        int u = first;
        while (u < v && !same_commands(t->cmds[u], t->cmds[v]))
            u++;
        if (u < v) {
            slot_of_trial.push_back(slot_of_trial[u - first]);
        } else {
            slot_of_trial.push_back(list.size());
            list.push_back(&t->cmds[v]);
        }
    }
    std::vector<size_t> measured;
    measure_streams(new_data, list, &measured, workers, nullptr, nullptr);
    for (int v = first; v < first + count; v++) {
        bool lone = t->cmds[v].count == 1 && t->cmds[v].last.delta == LIT;
        t->sizes.push_back(lone ? SIZE_MAX : measured[slot_of_trial[v - first]]);
        size_t raw = diff_commands_stream_size(&t->cmds[v]);
        if (raw < t->smallest_raw)
            t->smallest_raw = raw;
    }
}

/* The parses of every setting level asks for into *t, each measured after
   deflate. One parse per setting, each in its own thread; then every
   stream is measured after deflate, its pieces spread over the threads;
   the smallest wins (ties: the earlier setting), so the result does not
   depend on the threads' timing. Small streams (where each command weighs
   more against deflate's fixed costs) get a second round with dearer
   copies. The candidates are dropped once parsed. */
void parse_all_settings(const unsigned char *old_data, uint32_t old_size,
                        const unsigned char *new_data, uint32_t new_size, DiffCandidateList *cands,
                        int level, const PlanWorkers &workers, FILE *progress, Trials *t)
{
    /* Order-0 histogram of the new file (every count starts at 1), for the
       literal costs of every setting. */
    uint64_t hist[256];
    new_histogram(new_data, new_size, workers.max, hist);
    /* How far each candidate matches, measured once for every parse. */
    std::vector<uint32_t> ext;
    candidate_extents(old_data, old_size, new_data, new_size, *cands, &ext, workers.parse);
    ParseInputs in = {old_data, old_size, new_data, new_size, cands, ext.data(), hist,
                      workers.parse, progress};
    int nsettings = level >= 9 ? COST_SETTINGS : (level >= 5 ? 2 : 1);
    t->smallest_raw = SIZE_MAX;
    for (int round = 0; round < 2; round++) {
        int first = (int)t->cmds.size();
        int count = round == 0 ? nsettings : (level >= 9 ? EXTRA_SETTINGS : 0);
        if (round == 1 && t->smallest_raw >= EXTRA_BELOW)
            count = 0;
        parse_settings(in, first, count, t);
        measure_settings(new_data, first, count, workers.parse, t);
    }
    /* The candidates are no longer needed. */
    std::vector<std::vector<DiffCandidate> >().swap(cands->blocks);
}

/* The setting whose stream is the smallest after deflate (ties: the
   earlier), its size in *best_size; -1 when the single-literal stream is
   no larger. That stream is the fallback and the bound. deflate never
   shrinks its input more than 1032 times, so a winner below new_size /
   SINGLE_RATIO bytes beats it. Otherwise it is measured piece by piece
   (SINGLE_WORKERS at once) until its pieces add up to more than the
   winner: it cannot win then. */
int pick_winner(const unsigned char *new_data, uint32_t new_size,
                const std::vector<size_t> &sizes, int parse_workers, FILE *progress,
                size_t *best_size)
{
    int win = -1;
    *best_size = SIZE_MAX;
    for (int v = 0; v < (int)sizes.size(); v++) {
        if (progress)
            fprintf(progress, "diff: setting %d: %zu bytes after deflate\n", v, sizes[v]);
        if (sizes[v] < *best_size) {
            *best_size = sizes[v];
            win = v;
        }
    }
    bool need_single = win < 0 || *best_size >= new_size / SINGLE_RATIO;
    if (!need_single)
        return win;
    DiffCommands single;
    single_literal(new_size, &single);
    std::vector<const DiffCommands *> list(1, &single);
    std::vector<size_t> measured;
    std::atomic<size_t> bound(*best_size);
    int workers = parse_workers < SINGLE_WORKERS ? parse_workers : SINGLE_WORKERS;
    measure_streams(new_data, list, &measured, workers, nullptr, &bound);
    size_t single_size = measured[0];
    if (progress)
        fprintf(progress, "diff: whole file: %zu bytes after deflate\n", single_size);
    if (single_size <= *best_size) {
        *best_size = single_size;
        win = -1;
    }
    return win;
}

/* *out with its copies shorter than each of MERGE_BELOW made literal, in
   turn, where that makes it smaller after deflate than best_size (then the
   new best). */
void merge_short_winner(const unsigned char *new_data, size_t best_size, FILE *progress,
                        DiffCommands *out)
{
    DiffCommands merged;
    for (uint32_t k : MERGE_BELOW) {
        merge_short_copies(*out, k, &merged);
        size_t z = deflate_size(new_data, merged);
        if (progress)
            fprintf(progress, "diff: copies below %u made literal: %zu bytes after deflate\n", k,
                    z);
        if (z < best_size) {
            best_size = z;
            std::swap(*out, merged);
        }
    }
}

} // namespace

void diff_options_init(DiffOptions *options)
{
    options->level = 9;
    options->progress = nullptr;
    options->match_index = DIFF_MATCH_AUTO;
    options->kind = DIFF_KIND_SMALLER;
}

int diff_plan(const unsigned char *old_data, uint32_t old_size,
              const unsigned char *new_data, uint32_t new_size,
              DiffCommands *out, const DiffOptions *options)
{
    diff_commands_clear(out);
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

    if (new_size == 0 || old_size == 0) {
        single_literal(new_size, out);
        return 1;
    }
    PlanWorkers workers = plan_workers(old_size, new_size);
    bool hashed = options->match_index == DIFF_MATCH_HASH ||
                  (options->match_index != DIFF_MATCH_SUFFIX_ARRAY &&
                   old_size >= HASH_INDEX_FROM);
    /* The hash index finds nothing in an old file shorter than its hash,
       or one the early test finds unrelated. */
    if (hashed && (old_size < HASH_BYTES ||
                   (new_size >= PROBE_FROM &&
                    !old_shares_content(old_data, old_size, new_data, new_size)))) {
        progress_line(progress, "nothing to copy: whole file", 1, 1);
        single_literal(new_size, out);
        return 1;
    }

    DiffCandidateList cands;
    find_matches(old_data, old_size, new_data, new_size, hashed, workers, progress, &cands);
    /* Without candidates every parse is the single literal. */
    if (cands.count == 0) {
        progress_line(progress, "nothing to copy: whole file", 1, 1);
        single_literal(new_size, out);
        return 1;
    }

    Trials trials;
    parse_all_settings(old_data, old_size, new_data, new_size, &cands, level, workers, progress,
                       &trials);
    size_t best_size;
    int win = pick_winner(new_data, new_size, trials.sizes, workers.parse, progress, &best_size);
    /* Only the winner is kept from here on. */
    if (win >= 0)
        std::swap(*out, trials.cmds[win]);
    else
        single_literal(new_size, out);
    std::vector<DiffCommands>().swap(trials.cmds);
    if (level >= 9 && win >= 0 && trials.smallest_raw < EXTRA_BELOW)
        merge_short_winner(new_data, best_size, progress, out);
    progress_line(progress, "done", 1, 1);
    return 1;
}

/* 1 when cmds copies anything: an add stream can only help then. */
static int has_copy(const DiffCommands &cmds)
{
    DiffCommandReader reader;
    diff_reader_start(&reader);
    DiffCommand c;
    while (diff_reader_next(&reader, &cmds, &c))
        if (c.delta != LIT)
            return 1;
    return 0;
}

DiffKind diff_choose_kind(const unsigned char *old_data, uint32_t old_size, const unsigned char *new_data,
                          uint32_t new_size, const DiffCommands &cmds, const DiffOptions *options)
{
    DiffKind kind = options ? options->kind : DIFF_KIND_SMALLER;
    if (kind != DIFF_KIND_SMALLER)
        return kind;
    if (!has_copy(cmds))
        return DIFF_KIND_COPY;
    /* Each as a chunk holds it: stored, or compressed when smaller. */
    size_t raw = diff_commands_stream_size(&cmds);
    size_t packed = deflate_size(new_data, cmds);
    size_t copy_size = packed < raw ? packed : raw;
    size_t add_size = add_stream_deflate_size(old_data, old_size, new_data, new_size, cmds);
    return add_size < copy_size ? DIFF_KIND_ADD : DIFF_KIND_COPY;
}

int diff_generate(const unsigned char *old_data, uint32_t old_size,
                  const unsigned char *new_data, uint32_t new_size,
                  std::vector<unsigned char> *stream,
                  const DiffOptions *options)
{
    stream->clear();
    DiffCommands cmds;
    if (!diff_plan(old_data, old_size, new_data, new_size, &cmds, options))
        return 0;
    if (diff_choose_kind(old_data, old_size, new_data, new_size, cmds, options) == DIFF_KIND_ADD)
        emit_add_stream(old_data, old_size, new_data, new_size, cmds, stream);
    else
        emit_stream(new_data, cmds, stream);
    return 1;
}
