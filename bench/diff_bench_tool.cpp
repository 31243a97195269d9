/* diff_bench_tool.cpp -- helper of bench/diff_bench.sh, linked with the
   builder's and the patcher's own code of the benchmark's Release build.

   diff_bench_tool pack INPUT CONTAINER
       Writes CONTAINER: one chunk holding INPUT's bytes, stored or
       compressed exactly as wyxpack build stores a chunk (chain_add: the
       smallest of stored, LZMA (in blocks on four threads above 1 MiB)
       and libdeflate level 12 in 4 MiB segments where its estimate lets
       it be tried), then its size word. Prints "payload=N compressed=C coder=K",
       N the chunk's payload bytes (without the size word), K stored, zlib
       or lzma.
   diff_bench_tool papply OLD CONTAINER OUT
       Rebuilds OUT from OLD and the difference stream in CONTAINER's chunk
       the way the patcher does: chunk_open, then apply_diff reading the
       chunk (decoding it on the fly) and OLD, writing OUT.
   diff_bench_tool unpack CONTAINER OUT
       OUT: the chunk's output, read with the patcher's chunk reader.
   diff_bench_tool count STREAM
       Prints "commands=N copies=C literals=L literal_bytes=B".
   diff_bench_tool bsdconv OLD NEW BSDIFF_PATCH STREAM
       Converts bsdiff's alignment (read from its control and diff blocks)
       into our stream format: copies where new equals old inside bsdiff's
       regions, the rest literal, copies shorter than K merged into literals;
       the K giving the smallest zlib -9 stream is chosen, and its stream is
       checked and written to STREAM (the script packs it like ours).
       Prints "best_k=K". */
#include "base/little_endian.h"
#include "builder/chain_write.h"
#include "generator/diff_generate.h"
#include "payload/chunk_reader.h"
#include "payload/diff_patch.h"

#include <bzlib.h>
#include <zlib.h>

#include <cstdio>
#include <unistd.h>
#include <cstdlib>
#include <cstring>
#include <string>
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
        size_t c = zlib9(s).size();
        if (c < best) {
            best = c;
            best_k = K;
        }
    }
    build(best_k, &s);
    if (!write_file(argv[5], s.data(), s.size()))
        return 2;
    printf("best_k=%u\n", best_k);
    return 0;
}

static int cmd_pack(char **argv)
{
    FILE *in = fopen(argv[2], "rb");
    FILE *out = fopen(argv[3], "wb+");
    if (!in || !out)
        return 2;
    fseek(in, 0, SEEK_END);
    long size = ftell(in);
    fseek(in, 0, SEEK_SET);
    ChainOutput chain;
    chain_start_at(&chain, out, argv[3], 12, 0);
    ChunkSource source = {in, nullptr, (uint32_t)size, argv[2]};
    ChunkWritten written;
    int ok = chain_add(&chain, &source, &written) && chain_finish(&chain);
    /* A longer try of another coder may have left bytes after the chunk
       (wyxpack build copies only the chain): the container ends with it. */
    ok = ok && ftruncate(fileno(out), (off_t)chain.size) == 0;
    fclose(in);
    ok = fclose(out) == 0 && ok;
    if (!ok)
        return 2;
    printf("payload=%u compressed=%d coder=%s\n", written.payload_size, written.compressed,
           written.coder == CHUNK_LZMA ? "lzma" : written.coder == CHUNK_ZLIB ? "zlib" : "stored");
    return 0;
}

static int cmd_papply(char **argv)
{
    FILE *container = fopen(argv[3], "rb");
    FILE *old_file = fopen(argv[2], "rb");
    FILE *out = fopen(argv[4], "wb");
    if (!container || !old_file || !out)
        return 2;
    ChunkReader *reader = chunk_open(container, 0, argv[3]);
    int ok = reader && apply_diff(old_file, out, reader, argv[2], argv[4], argv[3]);
    if (reader)
        chunk_close(reader);
    ok = fclose(out) == 0 && ok;
    fclose(old_file);
    fclose(container);
    return ok ? 0 : 1;
}

static int cmd_unpack(char **argv)
{
    FILE *container = fopen(argv[2], "rb");
    FILE *out = fopen(argv[3], "wb");
    if (!container || !out)
        return 2;
    ChunkReader *reader = chunk_open(container, 0, argv[2]);
    int ok = reader != nullptr;
    std::vector<unsigned char> block(1 << 16);
    uint32_t left = ok ? chunk_output_size(reader) : 0;
    while (ok && left) {
        uint32_t n = left < block.size() ? left : (uint32_t)block.size();
        ok = chunk_read(block.data(), n, 1, reader) == 1 && fwrite(block.data(), 1, n, out) == n;
        left -= n;
    }
    if (reader)
        chunk_close(reader);
    ok = fclose(out) == 0 && ok;
    fclose(container);
    return ok ? 0 : 1;
}

static int cmd_count(char **argv)
{
    std::vector<unsigned char> s;
    if (!read_file(argv[2], &s))
        return 2;
    size_t copies = 0, literals = 0, literal_bytes = 0;
    /* An add stream: its commands (a, b, s, then a + b bytes); adds are
       counted as copies, literal bytes as literals. */
    if (s.size() >= 8 && load_le32(s.data()) == DIFF_ADD_MARK && load_le32(s.data() + 4) == DIFF_ADD_OFFSET) {
        for (size_t i = 8; i + 8 <= s.size();) {
            uint32_t a = load_le32(&s[i]), b = load_le32(&s[i + 4]);
            if (a == 0 && b == 0)
                break;
            copies += a != 0;
            literals += b != 0;
            literal_bytes += b;
            i += 12 + (size_t)a + b;
        }
        printf("commands=%zu adds=%zu literals=%zu literal_bytes=%zu kind=add\n", copies + literals, copies,
               literals, literal_bytes);
        return 0;
    }
    for (size_t i = 0; i + 4 <= s.size();) {
        int32_t w;
        memcpy(&w, &s[i], 4);
        i += 4;
        if (w == 0)
            break;
        if (w > 0) {
            copies++;
            i += 4;
        } else {
            literals++;
            literal_bytes += 0u - (uint32_t)w;
            i += 0u - (uint32_t)w;
        }
    }
    printf("commands=%zu copies=%zu literals=%zu literal_bytes=%zu\n", copies + literals, copies,
           literals, literal_bytes);
    return 0;
}

int main(int argc, char **argv)
{
    if (argc == 4 && !strcmp(argv[1], "pack"))
        return cmd_pack(argv);
    if (argc == 5 && !strcmp(argv[1], "papply"))
        return cmd_papply(argv);
    if (argc == 4 && !strcmp(argv[1], "unpack"))
        return cmd_unpack(argv);
    if (argc == 3 && !strcmp(argv[1], "count"))
        return cmd_count(argv);
    if (argc == 6 && !strcmp(argv[1], "bsdconv"))
        return cmd_bsdconv(argv);
    fprintf(stderr, "usage: diff_bench_tool pack INPUT CONTAINER | papply OLD CONTAINER OUT | "
                    "unpack CONTAINER OUT | count STREAM | bsdconv OLD NEW BSDIFF_PATCH STREAM\n");
    return 2;
}
