/* diff_measure.cpp -- the size after deflate of candidate streams,
   measured in 8 MiB pieces spread over threads (each compressed in parts
   of MEASURE_PART bytes by libdeflate, the builder's own compressor),
   without writing the streams out whole. */
#include "generator/diff_parts.h"
#include "generator/run_threads.h"

#include <libdeflate.h>

/* libdeflate level for comparing streams: ranks them like the builder's
   level 12 (the same winners, or smaller packed streams, on every
   benchmark pair) in about a fifth of the time of zlib -6. */
const int MEASURE_LEVEL = 4;
/* Each piece is compressed in parts of this many bytes, each on its own:
   a thread holds two of them and libdeflate's state (about 1 MiB). */
const size_t MEASURE_PART = 1u << 18;
/* deflate never writes fewer than one byte per this many bytes of input
   (a 258-byte match in two bits), so a piece not yet measured will take
   at least its bytes / MEASURE_RATIO. */
const uint64_t MEASURE_RATIO = 1040;

/* Streams are measured in pieces of this many bytes, each compressed on
   its own, as the builder compresses a chunk (8 MiB segments). */
const size_t MEASURE_SEGMENT = 8u << 20;

namespace {

/* One piece to measure: the stream of trial, from at, SEGMENT bytes. */
struct MeasureJob {
    int trial;
    DiffStreamCursor at;
    uint64_t bytes; /* of the stream in this piece */
};

} // namespace

/* Adds to *jobs one job per MEASURE_SEGMENT bytes of the stream of cmds. */
static void measure_jobs(const DiffCommands &cmds, int trial,
                         std::vector<MeasureJob> *jobs)
{
    size_t first = jobs->size();
    MeasureJob job;
    job.trial = trial;
    job.bytes = 0;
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
    /* Every piece but the last is MEASURE_SEGMENT bytes. */
    uint64_t total = raw + 4;
    for (size_t k = first; k < jobs->size(); k++) {
        uint64_t from = (uint64_t)(k - first) * MEASURE_SEGMENT;
        (*jobs)[k].bytes = total - from < MEASURE_SEGMENT ? total - from : MEASURE_SEGMENT;
    }
}

namespace {

/* What one measuring thread holds: libdeflate's state and a part of the
   stream before and after compression. */
struct MeasureScratch {
    libdeflate_compressor *compressor;
    std::vector<unsigned char> in;
    std::vector<unsigned char> out;
};

/* The bound of a measure (see measure_streams): the parts measured so
   far, and the least the parts not yet measured will take. */
struct MeasureBound {
    const std::atomic<size_t> *bound; /* nullptr: none */
    std::atomic<uint64_t> done;
    std::atomic<uint64_t> floor_rest;
};

} // namespace

/* The least deflate makes of a part of n bytes. */
static inline uint64_t part_floor(size_t n)
{
    return n / MEASURE_RATIO;
}

/* The least deflate makes of a piece of n bytes, part by part. */
static uint64_t piece_floor(uint64_t n)
{
    return n / MEASURE_PART * part_floor(MEASURE_PART) + part_floor((size_t)(n % MEASURE_PART));
}

/* Size after deflate (MEASURE_LEVEL, in MEASURE_PART parts) of one piece:
   the stream of cmds from at, MEASURE_SEGMENT bytes or up to its end;
   SIZE_MAX when *stop (stop not nullptr) or *halt is set on the way, or
   when the parts measured show the bound cannot be kept (then *halt is
   set). */
static size_t measure_piece(const unsigned char *nw, const DiffCommands &cmds,
                            DiffStreamCursor at, MeasureScratch *ws,
                            const std::atomic<bool> *stop, std::atomic<bool> *halt,
                            MeasureBound *mb)
{
    size_t total = 0, left = MEASURE_SEGMENT;
    for (;;) {
        size_t want = left < MEASURE_PART ? left : MEASURE_PART;
        size_t got = diff_stream_next(&at, &cmds, nw, ws->in.data(), want);
        left -= got;
        /* Check: the bound given to libdeflate holds any part. */
        size_t packed = 0;
        if (got > 0)
            packed = libdeflate_deflate_compress(ws->compressor, ws->in.data(), got,
                                                 ws->out.data(), ws->out.size());
        total += packed;
        if (mb->bound) {
            uint64_t now = (mb->done += packed);
            uint64_t rest = (mb->floor_rest -= part_floor(got));
            /* Check: the stream can still come to the bound. */
            if (now + rest > mb->bound->load()) {
                halt->store(true);
                return SIZE_MAX;
            }
        }
        if (left == 0 || got < want)
            return total;
        if ((stop && stop->load()) || halt->load())
            return SIZE_MAX;
    }
}

/* (*sizes)[v] = size after deflate (MEASURE_LEVEL) of the stream of
   *list[v], measured in MEASURE_SEGMENT pieces by up to workers threads
   (the sizes do not depend on their number); SIZE_MAX when libdeflate's
   state cannot be had. When stop is not nullptr and *stop gets set, the
   work ends early and the sizes are SIZE_MAX; so they are when bound is
   not nullptr and the parts measured, with the least the others can take
   (their bytes / MEASURE_RATIO), add up to more than *bound (which may
   fall while they are measured): a stream whose size is at most *bound is
   always measured whole. */
void measure_streams(const unsigned char *nw,
                     const std::vector<const DiffCommands *> &list,
                     std::vector<size_t> *sizes, int workers,
                     const std::atomic<bool> *stop, const std::atomic<size_t> *bound)
{
    std::atomic<bool> halt(false), failed(false);
    std::vector<MeasureJob> jobs;
    for (size_t v = 0; v < list.size(); v++)
        measure_jobs(*list[v], (int)v, &jobs);
    MeasureBound mb;
    mb.bound = bound;
    mb.done.store(0);
    uint64_t floor_left = 0;
    for (const MeasureJob &job : jobs)
        floor_left += piece_floor(job.bytes);
    mb.floor_rest.store(floor_left);
    std::vector<size_t> piece(jobs.size(), SIZE_MAX);
    std::atomic<size_t> next(0);
    auto worker = [&]() {
        MeasureScratch ws;
        ws.compressor = libdeflate_alloc_compressor(MEASURE_LEVEL);
        if (!ws.compressor) {
            failed.store(true);
            return;
        }
        ws.in.resize(MEASURE_PART);
        ws.out.resize(libdeflate_deflate_compress_bound(ws.compressor, MEASURE_PART));
        for (size_t k; (k = next.fetch_add(1)) < jobs.size();) {
            const DiffCommands &cmds = *list[jobs[k].trial];
            piece[k] = measure_piece(nw, cmds, jobs[k].at, &ws, stop, &halt, &mb);
        }
        libdeflate_free_compressor(ws.compressor);
    };
    if (workers > (int)jobs.size())
        workers = (int)jobs.size();
    run_threads(workers, worker);
    sizes->assign(list.size(), 0);
    for (size_t k = 0; k < jobs.size(); k++) {
        size_t &sz = (*sizes)[jobs[k].trial];
        sz = (sz == SIZE_MAX || piece[k] == SIZE_MAX) ? SIZE_MAX : sz + piece[k];
    }
    if (halt.load() || failed.load())
        sizes->assign(list.size(), SIZE_MAX);
}

/* Size after deflate (MEASURE_LEVEL) of the stream of cmds, measured in
   the calling thread. */
size_t deflate_size(const unsigned char *nw, const DiffCommands &cmds)
{
    std::vector<const DiffCommands *> list(1, &cmds);
    std::vector<size_t> sizes;
    measure_streams(nw, list, &sizes, 1, nullptr, nullptr);
    return sizes[0];
}


namespace {

/* The measure of an add stream as it is written. */
struct AddMeasure {
    libdeflate_compressor *compressor;
    std::vector<unsigned char> out;
    size_t total, raw;
};

} // namespace

static void measure_part(AddSink *sink, const unsigned char *data, size_t size)
{
    AddMeasure *m = (AddMeasure *)sink->context;
    m->raw += size;
    m->total += libdeflate_deflate_compress(m->compressor, data, size, m->out.data(), m->out.size());
}

size_t add_stream_deflate_size(const unsigned char *old_data, uint32_t old_size, const unsigned char *nw,
                               uint32_t new_size, const DiffCommands &cmds)
{
    AddMeasure m;
    m.compressor = libdeflate_alloc_compressor(MEASURE_LEVEL);
    if (!m.compressor)
        return SIZE_MAX;
    m.out.resize(libdeflate_deflate_compress_bound(m.compressor, MEASURE_PART));
    m.total = 0;
    m.raw = 0;
    AddSink sink;
    sink.part = MEASURE_PART;
    sink.take = measure_part;
    sink.context = &m;
    write_add_stream(old_data, old_size, nw, new_size, cmds, &sink);
    libdeflate_free_compressor(m.compressor);
    return m.total < m.raw ? m.total : m.raw;
}

size_t diff_plan_size(const unsigned char *stream, size_t stream_size)
{
    if (!diff_is_add_stream(stream, stream_size))
        return stream_size;
    libdeflate_compressor *compressor = libdeflate_alloc_compressor(MEASURE_LEVEL);
    if (!compressor)
        return stream_size;
    std::vector<unsigned char> out(libdeflate_deflate_compress_bound(compressor, MEASURE_PART));
    size_t total = 0;
    for (size_t at = 0; at < stream_size; at += MEASURE_PART) {
        size_t n = stream_size - at < MEASURE_PART ? stream_size - at : MEASURE_PART;
        total += libdeflate_deflate_compress(compressor, stream + at, n, out.data(), out.size());
    }
    libdeflate_free_compressor(compressor);
    return total < stream_size ? total : stream_size;
}
