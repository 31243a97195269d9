/* The start-up check of a sealed patcher under Windows (or Wine): the
   patcher as it ships, built by wyxpack's own build code with a payload of
   about 100 MB (the game's executable, stored, and the language file,
   compressed), checked by check_own_payload as the patcher does before its
   dialog opens, beside a plain read of the same file in the same 4096-byte
   blocks, alternately in one run on one machine. Prints a Markdown table.

   Usage: startup_check_bench.exe [FOLDER] [MEGABYTES]   (default: the
          temporary folder, 100); the folder is removed at the end.
          startup_check_bench.exe check PATCH | read PATCH: one check or one
          plain read of PATCH, to time whole processes. */

#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include <zlib.h>

#include "builder/pack_build.h"
#include "builder/pack_report.h"
#include "payload/seal.h"
#include "tests/support/chain_writer.h"
#include "tests/support/own_exe_path_stub.h"
#include "tests/support/payload_record_stub.h"
#include "update/manifest.h"
#include "update/own_seal.h"

static double now_seconds()
{
    LARGE_INTEGER f, t;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&t);
    return (double)t.QuadPart / (double)f.QuadPart;
}

static bool write_all(const std::string &path, const Bytes &b)
{
    FILE *f = fopen(path.c_str(), "wb");
    bool ok = f && fwrite(b.data(), 1, b.size(), f) == b.size();
    if (f)
        ok = fclose(f) == 0 && ok;
    return ok;
}

/* The first bytes of a file, at most limit. */
static Bytes read_head(const std::string &path, size_t limit)
{
    Bytes b(limit);
    FILE *f = fopen(path.c_str(), "rb");
    b.resize(f ? fread(b.data(), 1, limit, f) : 0);
    if (f)
        fclose(f);
    return b;
}

/* The chain's length, from the patch's record. */
static uint32_t chain_length = 0;

/* Finds the patch's record in its image (the patcher's own is in its
   loaded image) and makes it the record check_own_payload reads. */
static bool take_record(const std::string &patch)
{
    Bytes b = read_head(patch, 4 << 20);
    const char *magic = SEAL_RECORD_MAGIC;
    for (size_t i = 0; i + SEAL_RECORD_SIZE <= b.size(); i++)
        if (memcmp(b.data() + i, magic, 16) == 0) {
            set_payload_record(Bytes(b.begin() + i, b.begin() + i + SEAL_RECORD_SIZE));
            chain_length = b[i + 20] | b[i + 21] << 8 | b[i + 22] << 16 | (uint32_t)b[i + 23] << 24;
            set_own_exe_path(patch);
            return true;
        }
    return false;
}

/* The start-up check; 0 seconds when it does not pass. */
static double check_once()
{
    const ManifestView view = manifest_view(&SHIPPED_MANIFEST, FILE_NAMES, FILE_NAME_COUNT);
    double t = now_seconds();
    int ok = check_own_payload(&view) && g_own_seal;
    double s = now_seconds() - t;
    release_own_payload();
    return ok ? s : 0;
}

/* The plain read: the whole file in 4096-byte blocks, as the check reads it. */
static double read_once(const std::string &patch, size_t *bytes)
{
    static unsigned char block[4096];
    double t = now_seconds();
    FILE *f = fopen(patch.c_str(), "rb");
    size_t n, total = 0;
    while (f && (n = fread(block, 1, sizeof block, f)) > 0)
        total += n;
    if (f)
        fclose(f);
    *bytes = total;
    return now_seconds() - t;
}

/* The same read with the CRC-32 of every block: what the check adds to
   reading, without its walk, seal and headers. */
static double read_crc_once(const std::string &patch)
{
    static unsigned char block[4096];
    double t = now_seconds();
    FILE *f = fopen(patch.c_str(), "rb");
    size_t n;
    uLong crc = crc32(0L, Z_NULL, 0);
    while (f && (n = fread(block, 1, sizeof block, f)) > 0)
        crc = crc32(crc, block, (uInt)n);
    if (f)
        fclose(f);
    volatile uLong keep = crc;
    (void)keep;
    return now_seconds() - t;
}

static double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

/* Builds the shipped patcher with a payload of about megabytes MB into
   folder\patch.exe; returns its path or the empty text. */
static std::string build(const std::string &folder, size_t megabytes)
{
    std::string new_dir = folder + "\\new", patch = folder + "\\patch.exe";
    CreateDirectoryA(new_dir.c_str(), nullptr);
    CreateDirectoryA((new_dir + "\\Data").c_str(), nullptr);
    CreateDirectoryA((new_dir + "\\Data\\strings").c_str(), nullptr);
    size_t total = megabytes * 1000 * 1000;
    /* A language file of a tenth of the size, in text that compresses well;
       the executable, incompressible, takes most of the rest. */
    std::string text;
    for (int i = 0; text.size() < total / 10; i++)
        text += "LINE_" + std::to_string(i * 7919 % 100003) + "=Tekst " + std::to_string(i) + "\r\n";
    Bytes language(text.begin(), text.end());
    Bytes exe = pattern_bytes(total / 100 * 97, 5);
    if (!write_all(new_dir + "\\" + FILE_NAMES[0], exe))
        return "";
    for (uint32_t i = 1; i < FILE_NAME_COUNT; i++)
        if (!write_all(new_dir + "\\" + FILE_NAMES[i], language))
            return "";
    char stub[MAX_PATH];
    snprintf(stub, sizeof stub, "%s", WYX_PATCHER);
    /* The stub's path is a Unix path under Wine: Z: is the Unix root. */
    std::string stub_path = stub[0] == '/' ? std::string("Z:") + stub : stub;
    for (char &c : stub_path)
        if (c == '/')
            c = '\\';
    BuildOptions options = {stub_path.c_str(), new_dir.c_str(), nullptr, patch.c_str(), 1, 9, 0, nullptr};
    const ManifestView manifest = manifest_view(&SHIPPED_MANIFEST, FILE_NAMES, FILE_NAME_COUNT);
    if (!pack_build(&manifest, &options))
        return "";
    for (uint32_t i = 0; i < FILE_NAME_COUNT; i++)
        DeleteFileA((new_dir + "\\" + FILE_NAMES[i]).c_str());
    RemoveDirectoryA((new_dir + "\\Data\\strings").c_str());
    RemoveDirectoryA((new_dir + "\\Data").c_str());
    RemoveDirectoryA(new_dir.c_str());
    return patch;
}

int main(int argc, char **argv)
{
    if (argc == 3 && (strcmp(argv[1], "check") == 0 || strcmp(argv[1], "read") == 0)) {
        size_t bytes = 0;
        if (strcmp(argv[1], "read") == 0)
            return read_once(argv[2], &bytes) > 0 && bytes > 0 ? 0 : 1;
        return take_record(argv[2]) && check_once() > 0 ? 0 : 1;
    }
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    std::string folder = argc > 1 && *argv[1] ? argv[1] : std::string(temp) + "wyx-startup-bench";
    size_t megabytes = argc > 2 ? (size_t)atoi(argv[2]) : 100;
    CreateDirectoryA(folder.c_str(), nullptr);
    double t = now_seconds();
    std::string patch = build(folder, megabytes);
    if (patch.empty() || !take_record(patch)) {
        fprintf(stderr, "cannot build the patch in %s\n", folder.c_str());
        return 1;
    }
    printf("Patch built in %.1f s.\n", now_seconds() - t);

    const int rounds = 7;
    std::vector<double> reads, checks, crcs;
    size_t bytes = 0;
    for (int r = 0; r < rounds; r++) {
        reads.push_back(read_once(patch, &bytes));
        checks.push_back(check_once());
        crcs.push_back(read_crc_once(patch));
        if (checks.back() == 0) {
            fprintf(stderr, "the start-up check refused the patch\n");
            return 1;
        }
    }
    std::vector<double> ratios;
    for (int r = 0; r < rounds; r++)
        ratios.push_back(checks[r] / reads[r]);
    double mb = (double)bytes / 1e6;
    printf("Patch %.1f MB (its payload %.1f MB), warm file cache, %d alternating rounds: median (min .. max).\n\n",
           mb, chain_length / 1e6, rounds);
    printf("| operation | seconds | MB/s | vs. plain read |\n|---|---|---|---|\n");
    double rd = median(reads), ck = median(checks), cr = median(crcs);
    printf("| plain read, 4096-byte blocks (reference) | %.3f (%.3f .. %.3f) | %.0f | 1.00 |\n", rd,
           *std::min_element(reads.begin(), reads.end()), *std::max_element(reads.begin(), reads.end()), mb / rd);
    printf("| the same read with CRC-32 of every block | %.3f (%.3f .. %.3f) | %.0f | %.2f |\n", cr,
           *std::min_element(crcs.begin(), crcs.end()), *std::max_element(crcs.begin(), crcs.end()), mb / cr, cr / rd);
    printf("| start-up check (check_own_payload) | %.3f (%.3f .. %.3f) | %.0f | %.2f |\n", ck,
           *std::min_element(checks.begin(), checks.end()), *std::max_element(checks.begin(), checks.end()), mb / ck,
           ck / rd);
    printf("\nRatio check / plain read, round by round: median %.2f (%.2f .. %.2f).\n", median(ratios),
           *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()));
    if (argc > 3 && strcmp(argv[3], "keep") == 0) {
        printf("Kept: %s\n", patch.c_str());
        return 0;
    }
    DeleteFileA(patch.c_str());
    RemoveDirectoryA(folder.c_str());
    return 0;
}
