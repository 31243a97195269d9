/* diff_measure.cpp -- the size after zlib of candidate streams, measured
   in 8 MiB pieces (as the builder compresses a chunk) spread over threads,
   without writing the streams out whole. */
#include "diff_parts.h"

#include <zlib.h>


/* zlib level for comparing streams: ranks them like level 9 (the same
   winners on every benchmark pair) in a third of the time. */
const int MEASURE_LEVEL = 6;

/* Feeds buf[0 .. n) to z (flush as for deflate()), counting output bytes
   into *total. Returns deflate's last result. */
static int deflate_count(z_stream *z, const unsigned char *buf, size_t n, int flush,
                         size_t *total)
{
    unsigned char out[1 << 15];
    z->next_in = (Bytef *)buf;
    z->avail_in = (uInt)n;
    int rc;
    do {
        z->next_out = out;
        z->avail_out = sizeof out;
        rc = deflate(z, flush);
        *total += sizeof out - z->avail_out;
    } while (z->avail_out == 0 || z->avail_in > 0);
    return rc;
}

/* Streams are measured in pieces of this many bytes, each compressed on
   its own, as the builder compresses a chunk (8 MiB segments). */
const size_t MEASURE_SEGMENT = 8u << 20;

/* One piece to measure: the stream of trial, from at, SEGMENT bytes. */
struct MeasureJob {
    int trial;
    DiffStreamCursor at;
};

/* Adds to *jobs one job per MEASURE_SEGMENT bytes of the stream of cmds. */
static void measure_jobs(const DiffCommands &cmds, int trial,
                         std::vector<MeasureJob> *jobs)
{
    MeasureJob job;
    job.trial = trial;
    diff_stream_begin(&job.at, &cmds);
    jobs->push_back(job);
    uint64_t raw = 0, next = MEASURE_SEGMENT;
    DiffStreamCursor at = job.at;
    while (at.state == 0) {
        uint64_t len = at.cmd.delta == LIT ? 4 + (uint64_t)at.cmd.len : 8;
        while (raw + len > next) {
            job.at = at;
            job.at.into = (uint32_t)(next - raw);
            jobs->push_back(job);
            next += MEASURE_SEGMENT;
        }
        raw += len;
        at.pos += at.cmd.len;
        if (!diff_reader_next(&at.reader, &cmds, &at.cmd))
            at.state = 1;
    }
    if (raw + 4 > next) {
        job.at = at;
        job.at.into = (uint32_t)(next - raw);
        jobs->push_back(job);
    }
}

/* zlib size (MEASURE_LEVEL, window bits) of one piece; SIZE_MAX when zlib
   fails or when *stop (if stop is not nullptr) is set on the way. */
static size_t measure_piece(const unsigned char *nw, const DiffCommands &cmds,
                            DiffStreamCursor at, int bits, const std::atomic<bool> *stop,
                            const std::atomic<bool> *halt)
{
    z_stream z;
    memset(&z, 0, sizeof z);
    if (deflateInit2(&z, MEASURE_LEVEL, Z_DEFLATED, bits, bits - 6, Z_DEFAULT_STRATEGY) != Z_OK)
        return SIZE_MAX;
    std::vector<unsigned char> buf;
    const size_t FEED = 1u << 18;
    buf.resize(FEED);
    size_t total = 0, left = MEASURE_SEGMENT;
    int rc = Z_OK;
    for (;;) {
        size_t got = diff_stream_next(&at, &cmds, nw, buf.data(), left < FEED ? left : FEED);
        left -= got;
        bool last = left == 0 || got < FEED;
        rc = deflate_count(&z, buf.data(), got, last ? Z_FINISH : Z_NO_FLUSH, &total);
        if (last)
            break;
        if ((stop && stop->load()) || halt->load()) {
            rc = Z_STREAM_ERROR;
            break;
        }
    }
    deflateEnd(&z);
    return rc == Z_STREAM_END ? total : SIZE_MAX;
}

/* (*sizes)[v] = size after zlib (MEASURE_LEVEL) of the stream of
   *list[v], measured in MEASURE_SEGMENT pieces by up to workers threads
   (the sizes do not depend on their number); SIZE_MAX when zlib fails. A
   stream no larger than a piece is measured whole, with a window no
   larger than itself (which compresses it the same). When stop is not
   nullptr and *stop gets set, the work ends early and the sizes are
   SIZE_MAX; so they are when bound is not nullptr and the pieces measured
   add up to more than *bound (which may fall while they are measured). */
void measure_streams(const unsigned char *nw,
                     const std::vector<const DiffCommands *> &list,
                     std::vector<size_t> *sizes, int workers,
                     const std::atomic<bool> *stop, const std::atomic<size_t> *bound)
{
    std::atomic<bool> halt(false);
    std::atomic<size_t> done(0);
    std::vector<MeasureJob> jobs;
    for (size_t v = 0; v < list.size(); v++)
        measure_jobs(*list[v], (int)v, &jobs);
    std::vector<size_t> piece(jobs.size(), SIZE_MAX);
    std::atomic<size_t> next(0);
    auto worker = [&]() {
        for (size_t k; (k = next.fetch_add(1)) < jobs.size();) {
            const DiffCommands &cmds = *list[jobs[k].trial];
            size_t raw = diff_commands_stream_size(&cmds);
            int bits = 9;
            while (bits < 15 && ((size_t)1 << bits) < raw)
                bits++;
            piece[k] = measure_piece(nw, cmds, jobs[k].at, bits, stop, &halt);
            if (bound && piece[k] != SIZE_MAX && (done += piece[k]) > bound->load())
                halt.store(true);
        }
    };
    if (workers > (int)jobs.size())
        workers = (int)jobs.size();
    run_threads(workers, worker);
    sizes->assign(list.size(), 0);
    for (size_t k = 0; k < jobs.size(); k++) {
        size_t &sz = (*sizes)[jobs[k].trial];
        sz = (sz == SIZE_MAX || piece[k] == SIZE_MAX) ? SIZE_MAX : sz + piece[k];
    }
    if (halt.load())
        sizes->assign(list.size(), SIZE_MAX);
}

/* Size after zlib of the stream of cmds, measured in the calling thread. */
size_t zlib_size(const unsigned char *nw, const DiffCommands &cmds)
{
    std::vector<const DiffCommands *> list(1, &cmds);
    std::vector<size_t> sizes;
    measure_streams(nw, list, &sizes, 1, nullptr, nullptr);
    return sizes[0];
}

