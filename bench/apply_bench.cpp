/* apply_bench.cpp -- helper of bench/apply_bench.sh, a Windows program.

   apply_bench FOLDER [MEGABYTES]
       Makes, in FOLDER, an old file of MEGABYTES (default 100) MB and two
       patcher files whose chunk 0 is a stored difference stream rebuilding
       a new file of the same size: one made of copies of 32 KiB from all
       over the old file, one made of literals of 64 KiB, and one shaped like
       the stream of a patched executable (zlib, as the builder makes
       it): copies of 20 bytes, each followed by a 4-byte literal that stands
       for a changed pointer, each next copy 4 bytes further on in the old
       file, a jump elsewhere every 64 pairs; and that stream once more,
       stored, as the builder leaves a stream that does not shrink, and once
       more in an LZMA chunk (the builder's other coder); and the
       same new file as an add stream (compressed), one add command per 64
       pairs whose difference bytes are zeros but at the pointers. Applies each with
       apply_diff to a new file ("wb", closed after), and copies the same
       bytes with plain 4096-byte fread/fwrite into another, best of three
       runs each, and prints MB/s of both. Removes what it made. */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "base/little_endian.h"
#include "payload/chunk_reader.h"
#include "payload/diff_patch.h"
#include "tests/support/chain_writer.h"
#include "tests/support/diff_writer.h"
#include "tests/support/lzma_chunk.h"

static const uint32_t COPY_RUN = 32 * 1024;
static const uint32_t LITERAL_RUN = 64 * 1024;
static const uint32_t POINTER_COPY = 20;
static const uint32_t POINTER_SIZE = 4;
static const uint32_t POINTERS_PER_JUMP = 64;

static double now()
{
    LARGE_INTEGER f, c;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&c);
    return (double)c.QuadPart / (double)f.QuadPart;
}

static void put_word(FILE *f, uint32_t w)
{
    unsigned char b[4];
    store_le32(b, w);
    fwrite(b, 1, 4, f);
}

static void fill(std::vector<unsigned char> *block, uint32_t *x)
{
    for (unsigned char &c : *block) {
        *x ^= *x << 13;
        *x ^= *x >> 17;
        *x ^= *x << 5;
        c = (unsigned char)(*x >> 24);
    }
}

static void make_old(const std::string &path, uint32_t size)
{
    FILE *f = fopen(path.c_str(), "wb");
    std::vector<unsigned char> block(1 << 20);
    uint32_t x = 1;
    for (uint32_t done = 0; done < size; done += (uint32_t)block.size()) {
        fill(&block, &x);
        fwrite(block.data(), 1, block.size(), f);
    }
    fclose(f);
}

/* A patcher file: an image, the stream as stored chunk 0, its size word. */
static void make_copy_heavy(const std::string &path, uint32_t size)
{
    FILE *f = fopen(path.c_str(), "wb");
    fputs("MZ bench image", f);
    uint32_t runs = size / COPY_RUN, x = 7;
    for (uint32_t i = 0; i < runs; i++) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        put_word(f, COPY_RUN);
        put_word(f, x % (size - COPY_RUN));
    }
    put_word(f, 0);
    put_word(f, runs * 8 + 4);
    fclose(f);
}

static void make_literal_heavy(const std::string &path, uint32_t size)
{
    FILE *f = fopen(path.c_str(), "wb");
    fputs("MZ bench image", f);
    uint32_t runs = size / LITERAL_RUN, x = 9;
    std::vector<unsigned char> block(LITERAL_RUN);
    for (uint32_t i = 0; i < runs; i++) {
        put_word(f, 0u - LITERAL_RUN);
        fill(&block, &x);
        fwrite(block.data(), 1, block.size(), f);
    }
    put_word(f, 0);
    put_word(f, runs * (LITERAL_RUN + 4) + 4);
    fclose(f);
}

/* Returns the new file's size; the stream goes in a chunk of coder. */
static uint32_t make_pointer_patch(const std::string &path, uint32_t size, ChunkCoder coder)
{
    Bytes stream;
    uint32_t pair = POINTER_COPY + POINTER_SIZE, pairs = size / pair, x = 11, at = 0;
    for (uint32_t i = 0; i < pairs; i++) {
        if (i % POINTERS_PER_JUMP == 0) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            at = x % (size - POINTERS_PER_JUMP * pair);
        }
        diff_copy(&stream, POINTER_COPY, at);
        Bytes pointer;
        put_word(&pointer, i * 2654435761u);
        diff_literal(&stream, pointer);
        at += pair;
    }
    diff_end(&stream);
    Bytes file = bytes_of("MZ bench image");
    if (coder == CHUNK_STORED)
        add_stored(&file, stream);
    else if (coder == CHUNK_ZLIB)
        add_compressed(&file, stream);
    else
        add_lzma(&file, stream);
    FILE *f = fopen(path.c_str(), "wb");
    fwrite(file.data(), 1, file.size(), f);
    fclose(f);
    return pairs * pair;
}

/* The new file of make_pointer_patch as an add stream: one add per jump,
   the difference bytes zero but at each pointer (new minus old). */
static void make_pointer_add(const std::string &path, const std::string &old_path, uint32_t size)
{
    Bytes old(size);
    FILE *o = fopen(old_path.c_str(), "rb");
    size_t got = o ? fread(old.data(), 1, size, o) : 0;
    if (o)
        fclose(o);
    Bytes stream;
    diff_add_mark(&stream);
    uint32_t pair = POINTER_COPY + POINTER_SIZE, pairs = size / pair, x = 11, position = 0;
    for (uint32_t i = 0; got == size && i < pairs; i += POINTERS_PER_JUMP) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        uint32_t at = x % (size - POINTERS_PER_JUMP * pair);
        uint32_t count = pairs - i < POINTERS_PER_JUMP ? pairs - i : POINTERS_PER_JUMP;
        Bytes difference(count * pair, 0);
        for (uint32_t k = 0; k < count; k++) {
            Bytes pointer;
            put_word(&pointer, (i + k) * 2654435761u);
            for (uint32_t b = 0; b < POINTER_SIZE; b++) {
                uint32_t n = k * pair + POINTER_COPY + b;
                difference[n] = (unsigned char)(pointer[b] - old[at + n]);
            }
        }
        diff_add(&stream, (int32_t)(at - position), difference, Bytes());
        position = at + count * pair;
    }
    diff_add_end(&stream);
    Bytes file = bytes_of("MZ bench image");
    add_compressed(&file, stream);
    FILE *f = fopen(path.c_str(), "wb");
    fwrite(file.data(), 1, file.size(), f);
    fclose(f);
}

/* Seconds to rebuild out from old and the stream in exe, or -1. */
static double time_apply(const std::string &old, const std::string &exe, const std::string &out)
{
    double start = now();
    FILE *o = fopen(old.c_str(), "rb");
    FILE *e = fopen(exe.c_str(), "rb");
    FILE *w = fopen(out.c_str(), "wb");
    ChunkReader *r = o && e && w ? chunk_open(e, 0, exe.c_str()) : nullptr;
    int ok = r && apply_diff(o, w, r, old.c_str(), out.c_str(), exe.c_str());
    if (r)
        chunk_close(r);
    if (w && fclose(w) != 0)
        ok = 0;
    if (e)
        fclose(e);
    if (o)
        fclose(o);
    return ok ? now() - start : -1;
}

/* Seconds to copy size bytes of from (after skip bytes) into out. */
static double time_copy(const std::string &from, uint32_t skip, uint32_t size, const std::string &out)
{
    double start = now();
    FILE *i = fopen(from.c_str(), "rb");
    FILE *w = fopen(out.c_str(), "wb");
    unsigned char buffer[4096];
    int ok = i && w && fseek(i, (long)skip, SEEK_SET) == 0;
    for (uint32_t left = size; ok && left;) {
        uint32_t n = left < sizeof buffer ? left : (uint32_t)sizeof buffer;
        ok = fread(buffer, 1, n, i) == n && fwrite(buffer, 1, n, w) == n;
        left -= n;
    }
    if (w && fclose(w) != 0)
        ok = 0;
    if (i)
        fclose(i);
    return ok ? now() - start : -1;
}

static double best(double a, double b)
{
    if (a < 0)
        return b;
    if (b < 0)
        return a;
    return a < b ? a : b;
}

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: apply_bench FOLDER [MEGABYTES]\n");
        return 2;
    }
    std::string dir = argv[1];
    uint32_t mb = argc > 2 ? (uint32_t)atoi(argv[2]) : 100;
    uint32_t size = mb << 20;
    std::string old = dir + "\\old.bin", copies = dir + "\\copy_heavy.exe",
                literals = dir + "\\literal_heavy.exe", pointers = dir + "\\pointer_patch.exe",
                stored_pointers = dir + "\\pointer_patch_stored.exe", added = dir + "\\pointer_add.exe",
                lzma_pointers = dir + "\\pointer_patch_lzma.exe",
                out = dir + "\\new.bin";
    make_old(old, size);
    make_copy_heavy(copies, size);
    make_literal_heavy(literals, size);
    uint32_t pointer_output = make_pointer_patch(pointers, size, CHUNK_ZLIB);
    make_pointer_patch(stored_pointers, size, CHUNK_STORED);
    make_pointer_patch(lzma_pointers, size, CHUNK_LZMA);
    make_pointer_add(added, old, size);

    struct Kind {
        const char *name;
        std::string exe;
        std::string plain_source;
        uint32_t plain_skip;
        uint32_t output;
    } kinds[] = {
        {"copy-heavy", copies, old, 0, size / COPY_RUN * COPY_RUN},
        /* the plain copy moves the same count of bytes out of the patcher file */
        {"literal-heavy", literals, literals, 14, size / LITERAL_RUN * LITERAL_RUN},
        {"pointer-patch", pointers, old, 0, pointer_output},
        {"pointer-stored", stored_pointers, old, 0, pointer_output},
        {"pointer-add", added, old, 0, pointer_output},
        {"pointer-lzma", lzma_pointers, old, 0, pointer_output},
    };
    int status = 0;
    printf("%-14s %10s %14s %16s %8s\n", "stream", "new MB", "apply MB/s", "plain copy MB/s", "ratio");
    for (const Kind &k : kinds) {
        double apply = -1, copy = -1;
        for (int run = 0; run < 3; run++) {
            apply = best(apply, time_apply(old, k.exe, out));
            copy = best(copy, time_copy(k.plain_source, k.plain_skip, k.output, out));
        }
        double megabytes = k.output / 1048576.0;
        if (apply < 0 || copy < 0) {
            printf("%-14s failed\n", k.name);
            status = 1;
            continue;
        }
        printf("%-14s %10.1f %14.1f %16.1f %8.2f\n", k.name, megabytes, megabytes / apply, megabytes / copy,
               copy / apply);
    }
    remove(old.c_str());
    remove(copies.c_str());
    remove(literals.c_str());
    remove(pointers.c_str());
    remove(lzma_pointers.c_str());
    remove(stored_pointers.c_str());
    remove(added.c_str());
    remove(out.c_str());
    return status;
}
