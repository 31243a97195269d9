/*
 * Makes file contents in memory and the log text that a patcher run over them should give. The
 * executables come from one chain of edits, so neighbouring versions share most of their bytes.
 * The names are shared by the file lists and the log, which keeps the two in step.
 */
#include "tests/e2e/sources_release.h"

#include "tests/support/chain_writer.h"
#include "tests/support/expected_texts.h"
#include "tests/support/scratch.h"

const char SOURCES_EXE[] = "Gra.exe";
const char SOURCES_TRAILER[] = "Filmy\\Dodatki\\Zwiastun.bik";
const char SOURCES_OLD_TRAILER[] = "Filmy\\Zwiastun.bik";
const char SOURCES_GONE[] = "Dane\\stary.dat";
const char SOURCES_NEW_TEXT[] = "Dane\\nowy.txt";
const char SOURCES_COMMON[] = "Dane\\wspólny.dat";

/* The executable of version (1 and 2 old, 3 new): each version edits the
   one before in a few places. */
static Bytes exe_of(size_t bytes, int version)
{
    Bytes b = pattern_bytes(bytes, 3);
    for (int v = 1; v <= version; v++) {
        // The + 1 keeps the step above zero when bytes is under 16; for 30000 bytes it is 1876, so
        // version 1 flips offsets 1000, 2876 and so on.
        for (size_t at = 1000 * v; at < b.size(); at += bytes / 16 + 1)
            b[at] ^= 0x5A;
        Bytes more = bytes_of("wersja " + std::to_string(v));
        // The insertion point moves with v: for 30000 bytes, 7500, then 15004, then 22512, each
        // counted in the already grown file.
        b.insert(b.begin() + (b.size() / 4) * (v % 4), more.begin(), more.end());
    }
    return b;
}

SourcesRelease sources_release(size_t exe_bytes, size_t trailer_bytes)
{
    SourcesRelease r;
    const Bytes trailer = pattern_bytes(trailer_bytes, 8);
    r.common = {{SOURCES_COMMON, pattern_bytes(2000, 4)}};
    for (int v = 1; v <= 2; v++) {
        std::vector<InstalledFile> &files = r.old_versions[v - 1];
        // The executable stays first: sources_test.cpp edits element 0 as the executable.
        files = {{SOURCES_EXE, exe_of(exe_bytes, v)},
                 {SOURCES_OLD_TRAILER, trailer},
                 {SOURCES_GONE, bytes_of("stary plik " + std::to_string(v))}};
        if (v == 2)
            files.push_back({SOURCES_NEW_TEXT, bytes_of("nowy tekst 2.0\r\n")});
        files.insert(files.end(), r.common.begin(), r.common.end());
    }
    r.new_files = {{SOURCES_EXE, exe_of(exe_bytes, 3)},
                   {SOURCES_TRAILER, trailer},
                   {SOURCES_NEW_TEXT, bytes_of("nowy tekst 2.1\r\nz dodatkiem\r\n")}};
    r.new_files.insert(r.new_files.end(), r.common.begin(), r.common.end());
    return r;
}

std::string sources_log(const std::string &folder, bool old_trailer_there, bool gone_there)
{
    std::string in = folder + "\\";
    // Tests compare this text whole, so the order of the lines matters as much as their wording.
    return file_line(in + SOURCES_EXE) + OK_MARK + file_line(in + SOURCES_TRAILER) + OK_MARK +
           file_line(in + SOURCES_NEW_TEXT) + OK_MARK + removal_line(in + SOURCES_OLD_TRAILER) +
           (old_trailer_there ? OK_MARK : ABSENT_MARK) + removal_line(in + SOURCES_GONE) +
           (gone_there ? OK_MARK : ABSENT_MARK);
}
