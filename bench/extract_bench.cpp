/* Extraction throughput under Windows (or Wine): a chunk of about 100 MB,
   stored and compressed, written out by extract_file, beside a plain block
   copy of the same file and a raw inflate of the same zlib stream, all in
   one run on one machine. Prints a Markdown table.

   Usage: extract_bench.exe [FOLDER] [MEGABYTES]  (default: the temporary
   folder, 100). */

#include <windows.h>

#include <io.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <zlib.h>

#include "tests/support/chain_writer.h"
#include "tests/support/own_exe_path_stub.h"
#include "update/extract_file.h"

// Builds one block of sample data, stores it as a plain file and as both chunks of a small patcher
// file, then times five operations per round and keeps the shortest time of each. The copies read
// the plain file, the raw inflate reads a stream held in memory, and the extractions find the
// patcher file through the path given to set_own_exe_path. Each timed function returns elapsed
// seconds, from which main works out rates and ratios before it deletes the files and then their
// folder.
static double now_seconds()
{
    LARGE_INTEGER f, t;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&t);
    // The counter starts at an arbitrary point, so only the difference between two calls has a
    // meaning.
    return (double)t.QuadPart / (double)f.QuadPart;
}

/* Game-like data: incompressible blocks between text-like ones. */
static Bytes sample(size_t size)
{
    Bytes data;
    data.reserve(size);
    const char *words[] = {"texture ", "Whole_E ", "sound\\engine ", "0.125 ", "car_", "track "};
    uint32_t seed = 1;
    while (data.size() < size) {
        Bytes noise = pattern_bytes(32768, seed++);
        data.insert(data.end(), noise.begin(), noise.end());
        for (int i = 0; i < 4096; i++) {
            // Both 7 and 13 leave 1 when divided by 6, so successive i step through the words in
            // order. In the first pass seed is already 2: i = 0 gives 14 % 6 = 2, "sound\engine ",
            // and i = 1 gives 27 % 6 = 3, "0.125 ".
            const char *w = words[(seed * 7 + i * 13) % 6];
            data.insert(data.end(), w, w + strlen(w));
        }
    }
    // The last pass usually overshoots; the cut makes the length exact, which the check in
    // inflate_memory relies on.
    data.resize(size);
    return data;
}

static void write_all(const char *path, const Bytes &b)
{
    FILE *f = fopen(path, "wb");
    fwrite(b.data(), 1, b.size(), f);
    fclose(f);
}

/* A plain copy in 4096-byte blocks; with commit, flushed to the disk before
   it is closed, as extraction does before the file takes the target's place. */
static double copy_blocks(const char *from, const char *to, int commit)
{
    double t = now_seconds();
    FILE *in = fopen(from, "rb");
    FILE *out = fopen(to, "wb");
    static unsigned char block[4096];
    size_t n;
    while ((n = fread(block, 1, sizeof block, in)) > 0)
        fwrite(block, 1, n, out);
    fclose(in);
    // _commit flushes only what the system already holds, so the C library's buffer has to be
    // emptied first.
    fflush(out);
    if (commit)
        _commit(_fileno(out));
    fclose(out);
    return now_seconds() - t;
}

static double inflate_memory(const Bytes &stream, size_t output_size)
{
    double t = now_seconds();
    z_stream z;
    memset(&z, 0, sizeof z);
    inflateInit(&z);
    static unsigned char block[4096];
    z.next_in = const_cast<Bytef *>(stream.data());
    z.avail_in = (uInt)stream.size();
    size_t produced = 0;
    int r = Z_OK;
    // Ends on Z_STREAM_END or on an error; a stream that stops early shows up as a wrong byte
    // count below.
    while (r == Z_OK) {
        z.next_out = block;
        z.avail_out = sizeof block;
        r = inflate(&z, Z_NO_FLUSH);
        // Counts what this call produced. With 100000000 bytes the last call fills 256 of 4096,
        // leaving avail_out at 3840.
        produced += sizeof block - z.avail_out;
    }
    inflateEnd(&z);
    if (produced != output_size)
        printf("inflate produced %lu bytes, expected %lu\n", (unsigned long)produced, (unsigned long)output_size);
    return now_seconds() - t;
}

static double extract(const std::string &exe, const std::string &target, uint32_t index)
{
    set_own_exe_path(exe);
    // A writable, null-terminated copy of the path, made before the clock starts so that it is not
    // timed.
    std::vector<char> path(target.begin(), target.end());
    path.push_back('\0');
    double t = now_seconds();
    int ok = extract_file(path.data(), index);
    double s = now_seconds() - t;
    if (!ok)
        printf("extraction failed\n");
    return s;
}

int main(int argc, char **argv)
{
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    // An empty first argument also selects the temporary folder, so a size can be given without a
    // folder. GetTempPathA ends its path with a backslash, hence none is added.
    std::string folder = argc > 1 && *argv[1] ? argv[1] : std::string(temp) + "wyx-extract-bench";
    size_t megabytes = argc > 2 ? (size_t)atoi(argv[2]) : 100;
    CreateDirectoryA(folder.c_str(), nullptr);
    const size_t size = megabytes * 1000 * 1000;
    const int rounds = 3;

    Bytes data = sample(size);
    Bytes stream = zlib_stream(data);
    std::string source = folder + "\\source.bin", copy = folder + "\\copy.bin";
    std::string exe = folder + "\\patch.exe", target = folder + "\\Vantrell_PC.exe";
    write_all(source.c_str(), data);
    // Chunks are numbered from the end of the file: the one added last is 0, so the stored one
    // becomes 1.
    Bytes chain = bytes_of("MZ");
    add_stored(&chain, data);      /* chunk 1 */
    add_compressed(&chain, data);  /* chunk 0 */
    write_all(exe.c_str(), chain);
    chain.clear();
    // clear alone keeps the capacity; this asks for the memory back before the timing starts.
    chain.shrink_to_fit();

    double best[5] = {1e30, 1e30, 1e30, 1e30, 1e30};
    for (int r = 0; r < rounds; r++) {
        // Braced initializers run left to right, so each extraction directly follows its
        // reference. The slots are plain copy, stored, inflate, compressed, committed copy; the
        // table prints them in another order.
        double t[5] = {copy_blocks(source.c_str(), copy.c_str(), 0), extract(exe, target, 1),
                       inflate_memory(stream, size), extract(exe, target, 0),
                       copy_blocks(source.c_str(), copy.c_str(), 1)};
        for (int i = 0; i < 5; i++)
            if (t[i] < best[i])
                best[i] = t[i];
    }
    double mb = (double)size / 1e6;
    printf("Output %.0f MB, zlib -9 stream %.1f MB, best of %d rounds.\n\n", mb, (double)stream.size() / 1e6, rounds);
    printf("| operation | seconds | MB/s of output | vs. its reference |\n|---|---|---|---|\n");
    printf("| plain copy, 4096-byte blocks (reference) | %.3f | %.0f | 1.00 |\n", best[0], mb / best[0]);
    // The last column is the reference's seconds over this row's: 0.50 means it took twice as
    // long.
    printf("| plain copy, committed to disk | %.3f | %.0f | %.2f |\n", best[4], mb / best[4], best[0] / best[4]);
    printf("| extract_file, stored chunk | %.3f | %.0f | %.2f |\n", best[1], mb / best[1], best[0] / best[1]);
    printf("| raw inflate, memory to memory (reference) | %.3f | %.0f | 1.00 |\n", best[2], mb / best[2]);
    printf("| extract_file, compressed chunk | %.3f | %.0f | %.2f |\n", best[3], mb / best[3], best[2] / best[3]);
    DeleteFileA(source.c_str());
    DeleteFileA(copy.c_str());
    DeleteFileA(exe.c_str());
    DeleteFileA(target.c_str());
    // Removes only an empty folder, so one that holds other files stays.
    RemoveDirectoryA(folder.c_str());
    return 0;
}
