/* diff_bench_tool.cpp -- helper of bench/diff_bench.sh.

   diff_bench_tool make OLD NEW PATCH [LEVEL]
       Generates our stream, checks it with diff_check, stores it as the
       builder would: as-is or zlib-compressed (the smaller of zlib -9 and
       libdeflate level 12), whichever is smaller. PATCH is one tag byte
       ('S' stored, 'Z' zlib) followed by that chunk. Prints
       "raw=N zlib9=N deflate12=N chunk=N commands=N".
   diff_bench_tool apply OLD PATCH OUT
       Rebuilds OUT from OLD and PATCH (the in-memory applier of the bench).
   diff_bench_tool whole NEW CHUNK / unwhole CHUNK OUT
       The whole-file step: NEW compressed like our streams, and back.
   diff_bench_tool bsdconv OLD NEW BSDIFF_PATCH
       Converts bsdiff's alignment (read from its control and diff blocks)
       into our stream format: copies where new equals old inside bsdiff's
       regions, the rest literal, copies shorter than K merged into literals;
       prints "best_k=K chunk=N" for the K giving the smallest chunk, the
       chunk compressed like ours. */
#include "../builder/diff_generate.h"

#include <bzlib.h>
#include <libdeflate.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

static bool read_file(const char *path, std::vector<unsigned char> *out)
{
    FILE *f = fopen(path, "rb");
    if (!f)
        return false;
    fseek(f, 0, SEEK_END);
    long size = ftell(f);
    fseek(f, 0, SEEK_SET);
    out->resize(size > 0 ? (size_t)size : 0);
    bool ok = fread(out->data(), 1, out->size(), f) == out->size();
    fclose(f);
    return ok;
}

static bool write_file(const char *path, const unsigned char *d, size_t n)
{
    FILE *f = fopen(path, "wb");
    if (!f)
        return false;
    bool ok = fwrite(d, 1, n, f) == n;
    return fclose(f) == 0 && ok;
}

static std::vector<unsigned char> zlib9(const std::vector<unsigned char> &in)
{
    uLongf n = compressBound(in.size());
    std::vector<unsigned char> out(n);
    int bits = 9;
    while (bits < 15 && ((size_t)1 << bits) < in.size())
        bits++;
    z_stream z;
    memset(&z, 0, sizeof z);
    deflateInit2(&z, 9, Z_DEFLATED, bits, bits - 6, Z_DEFAULT_STRATEGY);
    z.next_in = (Bytef *)in.data();
    z.avail_in = in.size();
    z.next_out = out.data();
    z.avail_out = n;
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

static std::vector<unsigned char> deflate12(const std::vector<unsigned char> &in)
{
    libdeflate_compressor *c = libdeflate_alloc_compressor(12);
    size_t bound = libdeflate_zlib_compress_bound(c, in.size());
    std::vector<unsigned char> out(bound);
    size_t n = libdeflate_zlib_compress(c, in.data(), in.size(), out.data(), bound);
    libdeflate_free_compressor(c);
    out.resize(n);
    return out;
}

/* The chunk as the builder stores it: tag + (stored | smallest zlib),
   written to path; returns the chunk's size without the tag, 0 on error. */
static size_t write_chunk(const char *path, const std::vector<unsigned char> &s,
                          size_t *z9, size_t *d12, bool fast)
{
    /* Both encoders run at once, as a builder with two cores would. */
    std::vector<unsigned char> a, b;
    std::thread t([&]() { a = zlib9(s); });
    if (!fast)
        b = deflate12(s);
    t.join();
    if (z9)
        *z9 = a.size();
    if (d12)
        *d12 = b.size();
    const std::vector<unsigned char> &best = (!b.empty() && b.size() < a.size()) ? b : a;
    bool stored = best.size() >= s.size();
    const std::vector<unsigned char> &body = stored ? s : best;
    if (path) {
        FILE *f = fopen(path, "wb");
        if (!f)
            return 0;
        fputc(stored ? 'S' : 'Z', f);
        bool ok = fwrite(body.data(), 1, body.size(), f) == body.size();
        if (fclose(f) != 0 || !ok)
            return 0;
    }
    return body.size();
}

static int cmd_make(int argc, char **argv)
{
    std::vector<unsigned char> o, n;
    if (!read_file(argv[2], &o) || !read_file(argv[3], &n)) {
        fprintf(stderr, "cannot read inputs\n");
        return 2;
    }
    DiffOptions opt;
    diff_options_init(&opt);
    if (argc > 5)
        opt.level = atoi(argv[5]);
    if (getenv("DIFF_PROGRESS"))
        opt.progress = stderr;
    std::vector<unsigned char> s;
    if (!diff_generate(o.data(), o.size(), n.data(), n.size(), &s, &opt)) {
        fprintf(stderr, "diff_generate failed\n");
        return 1;
    }
    if (!diff_check(o.data(), o.size(), n.data(), n.size(), s.data(), s.size())) {
        fprintf(stderr, "BUG: stream does not rebuild the new file\n");
        return 1;
    }
    size_t commands = 0;
    for (size_t i = 0; i + 4 <= s.size();) {
        int32_t w;
        memcpy(&w, &s[i], 4);
        i += 4;
        if (w == 0)
            break;
        commands++;
        i += w > 0 ? 4 : (size_t)(0u - (uint32_t)w);
    }
    /* The files are not needed for compressing the stream. */
    std::vector<unsigned char>().swap(o);
    std::vector<unsigned char>().swap(n);
    size_t z9, d12;
    size_t c = write_chunk(argv[4], s, &z9, &d12, false);
    if (!c)
        return 2;
    printf("raw=%zu zlib9=%zu deflate12=%zu chunk=%zu commands=%zu\n", s.size(),
           z9, d12, c, commands);
    return 0;
}

static int cmd_apply(char **argv)
{
    std::vector<unsigned char> o, p, s;
    if (!read_file(argv[2], &o) || !read_file(argv[3], &p) || p.empty())
        return 2;
    if (p[0] == 'Z') {
        z_stream z;
        memset(&z, 0, sizeof z);
        inflateInit(&z);
        z.next_in = p.data() + 1;
        z.avail_in = p.size() - 1;
        unsigned char buf[1 << 16];
        int rc;
        do {
            z.next_out = buf;
            z.avail_out = sizeof buf;
            rc = inflate(&z, Z_NO_FLUSH);
            s.insert(s.end(), buf, buf + (sizeof buf - z.avail_out));
        } while (rc == Z_OK);
        inflateEnd(&z);
        if (rc != Z_STREAM_END)
            return 1;
    } else {
        s.assign(p.begin() + 1, p.end());
    }
    std::vector<unsigned char> out;
    size_t i = 0;
    for (;;) {
        if (i + 4 > s.size())
            return 1;
        int32_t w;
        memcpy(&w, &s[i], 4);
        i += 4;
        if (w == 0)
            break;
        if (w > 0) {
            int32_t off;
            memcpy(&off, &s[i], 4);
            i += 4;
            if (off < 0 || (uint64_t)off + w > o.size())
                return 1;
            out.insert(out.end(), o.begin() + off, o.begin() + off + w);
        } else {
            uint32_t len = 0u - (uint32_t)w;
            if (i + len > s.size())
                return 1;
            out.insert(out.end(), s.begin() + i, s.begin() + i + len);
            i += len;
        }
    }
    return write_file(argv[4], out.data(), out.size()) ? 0 : 2;
}

static int64_t offtin(const unsigned char *b)
{
    int64_t y = b[7] & 0x7f;
    for (int i = 6; i >= 0; i--)
        y = y * 256 + b[i];
    return (b[7] & 0x80) ? -y : y;
}

static bool bunzip(const unsigned char *d, size_t n, std::vector<unsigned char> *out)
{
    bz_stream z;
    memset(&z, 0, sizeof z);
    if (BZ2_bzDecompressInit(&z, 0, 0) != BZ_OK)
        return false;
    z.next_in = (char *)d;
    z.avail_in = n;
    char buf[1 << 16];
    int rc;
    do {
        z.next_out = buf;
        z.avail_out = sizeof buf;
        rc = BZ2_bzDecompress(&z);
        out->insert(out->end(), buf, buf + (sizeof buf - z.avail_out));
    } while (rc == BZ_OK);
    BZ2_bzDecompressEnd(&z);
    return rc == BZ_STREAM_END;
}

static void put(std::vector<unsigned char> *s, int32_t w)
{
    unsigned char b[4];
    memcpy(b, &w, 4);
    s->insert(s->end(), b, b + 4);
}

static int cmd_bsdconv(char **argv)
{
    std::vector<unsigned char> o, n, p;
    if (!read_file(argv[2], &o) || !read_file(argv[3], &n) || !read_file(argv[4], &p))
        return 2;
    if (p.size() < 32 || memcmp(p.data(), "BSDIFF40", 8) != 0)
        return 1;
    int64_t clen = offtin(&p[8]), dlen = offtin(&p[16]), nsize = offtin(&p[24]);
    if (nsize != (int64_t)n.size())
        return 1;
    std::vector<unsigned char> ctrl, diff;
    if (!bunzip(&p[32], clen, &ctrl) || !bunzip(&p[32 + clen], dlen, &diff))
        return 1;
    /* Runs in new order: (len, old offset or -1 for literal). */
    struct Run { uint32_t len; int64_t off; };
    std::vector<Run> runs;
    int64_t newpos = 0, oldpos = 0, dpos = 0;
    for (size_t c = 0; c + 24 <= ctrl.size(); c += 24) {
        int64_t x = offtin(&ctrl[c]), y = offtin(&ctrl[c + 8]), z = offtin(&ctrl[c + 16]);
        int64_t k = 0;
        while (k < x) {
            bool eq = diff[dpos + k] == 0;
            int64_t e = k;
            while (e < x && (diff[dpos + e] == 0) == eq)
                e++;
            runs.push_back({(uint32_t)(e - k), eq ? oldpos + k : -1});
            k = e;
        }
        dpos += x;
        newpos += x;
        oldpos += x;
        if (y)
            runs.push_back({(uint32_t)y, -1});
        newpos += y;
        oldpos += z;
    }
    if (newpos != (int64_t)n.size())
        return 1;
    auto build = [&](uint32_t K, std::vector<unsigned char> *s) {
        s->clear();
        size_t pos = 0, lit_start = 0, lit_len = 0;
        auto flush = [&]() {
            if (lit_len) {
                put(s, (int32_t)(0u - (uint32_t)lit_len));
                s->insert(s->end(), n.begin() + lit_start, n.begin() + lit_start + lit_len);
            }
            lit_len = 0;
        };
        for (const Run &r : runs) {
            if (r.off >= 0 && r.len >= K) {
                flush();
                put(s, (int32_t)r.len);
                put(s, (int32_t)r.off);
            } else {
                if (!lit_len)
                    lit_start = pos;
                lit_len += r.len;
            }
            pos += r.len;
        }
        flush();
        put(s, 0);
    };
    static const uint32_t ks[] = {1, 2, 3, 4, 6, 8, 10, 12, 16, 24, 32, 48, 64};
    size_t best = SIZE_MAX;
    uint32_t best_k = 0;
    std::vector<unsigned char> s;
    for (uint32_t K : ks) {
        build(K, &s);
        if (!diff_check(o.data(), o.size(), n.data(), n.size(), s.data(), s.size())) {
            fprintf(stderr, "bsdconv: conversion does not rebuild new (K=%u)\n", K);
            return 1;
        }
        size_t c = write_chunk(NULL, s, NULL, NULL, true);
        if (c < best) {
            best = c;
            best_k = K;
        }
    }
    /* The figure at the best K, compressed like ours. */
    build(best_k, &s);
    size_t c = write_chunk(NULL, s, NULL, NULL, false);
    printf("best_k=%u chunk=%zu\n", best_k, c);
    return 0;
}

/* The whole-file step: the new file as one chunk, compressed like ours. */
static int cmd_whole(char **argv)
{
    std::vector<unsigned char> n;
    if (!read_file(argv[2], &n))
        return 2;
    size_t c = write_chunk(argv[3], n, NULL, NULL, false);
    if (!c)
        return 2;
    printf("chunk=%zu\n", c);
    return 0;
}

static int cmd_unwhole(char **argv)
{
    std::vector<unsigned char> p, s;
    if (!read_file(argv[2], &p) || p.empty())
        return 2;
    if (p[0] == 'Z') {
        libdeflate_decompressor *d = libdeflate_alloc_decompressor();
        size_t cap = p.size() * 4 + 1024, got = 0;
        for (;;) {
            s.resize(cap);
            libdeflate_result r = libdeflate_zlib_decompress(d, p.data() + 1, p.size() - 1,
                                                            s.data(), cap, &got);
            if (r == LIBDEFLATE_SUCCESS)
                break;
            if (r != LIBDEFLATE_INSUFFICIENT_SPACE)
                return 1;
            cap *= 2;
        }
        libdeflate_free_decompressor(d);
        s.resize(got);
    } else {
        s.assign(p.begin() + 1, p.end());
    }
    return write_file(argv[3], s.data(), s.size()) ? 0 : 2;
}

int main(int argc, char **argv)
{
    if (argc == 4 && !strcmp(argv[1], "whole"))
        return cmd_whole(argv);
    if (argc == 4 && !strcmp(argv[1], "unwhole"))
        return cmd_unwhole(argv);
    if (argc >= 5 && !strcmp(argv[1], "make"))
        return cmd_make(argc, argv);
    if (argc == 5 && !strcmp(argv[1], "apply"))
        return cmd_apply(argv);
    if (argc == 5 && !strcmp(argv[1], "bsdconv"))
        return cmd_bsdconv(argv);
    fprintf(stderr, "usage: diff_bench_tool make OLD NEW PATCH [LEVEL] | apply OLD PATCH OUT | bsdconv OLD NEW BSDIFF_PATCH\n");
    return 2;
}
