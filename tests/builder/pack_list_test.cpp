/*
 * Writes files that end in a known chain of chunks, runs list on them, and checks the printed
 * rows, or the error text and status, against what was written. Each chunk is a payload followed
 * by a 4-byte size word, which holds the payload's length, or its negative when the payload is
 * compressed. Chunks are numbered from the end of the file, so the last one a test adds is chunk
 * 0. The tests hand their bytes to list_of for the run and use row to build the lines they expect.
 */
#include <gtest/gtest.h>

#include "tests/builder/builder_fixture.h"
#include "tests/support/lzma_chunk.h"

namespace {

const char *const NAMES[] = {"Game.exe", "Data\\x.lng"};
// Each pair is a name's index and a chunk's: {1, 2} takes Data\x.lng from chunk 2. Since 2 is the
// highest chunk named, a chain needs at least three chunks to satisfy this manifest.
const FileStep EXTRACTS[] = {{0, 0}, {1, 2}};
const PatchManifest STEPS = {0, nullptr, 2, EXTRACTS, 0, nullptr};
const ManifestView MANIFEST = manifest_view(&STEPS, NAMES, 2);

/* One row as list prints it. */
std::string row(uint32_t index, uint32_t position, const char *kind, uint32_t payload, uint32_t output,
                const char *check, const char *steps)
{
    // The tests compare whole lines, so these widths must stay equal to those list prints. Text
    // past 255 characters would be cut off by snprintf.
    char b[256];
    snprintf(b, sizeof b, "%5u  %10u  %-10s  %10u  %10u  %-5s  %s", (unsigned)index, (unsigned)position, kind,
             (unsigned)payload, (unsigned)output, check, steps);
    return b;
}

struct Listed {
    Captured captured;
    std::vector<std::string> lines;
    std::string err;
};

Listed list_of(const Bytes &file)
{
    std::string path = join_path(scratch_folder(), "patch.exe");
    write_file(path, file);
    Listed l;
    // Googletest allows one stderr capture at a time, so this one must be ended before a test
    // calls list_of again.
    testing::internal::CaptureStderr();
    l.captured = run_list(&MANIFEST, path);
    l.err = testing::internal::GetCapturedStderr();
    l.lines = lines_of(l.captured.text);
    return l;
}

/* The tests' own chain writer makes the chain; list must find exactly what
   it wrote, where it wrote it. */
TEST(PackList, ShowsWhatTheChainWriterWrote)
{
    // The stub is 1024 bytes long, which puts the first chunk added, the highest numbered, at
    // offset 1024. Each later offset is the file's size just before its chunk is added.
    Bytes file = pe_stub();
    Bytes text = bytes_of(std::string(5000, 'a') + "koniec");
    Bytes noise = pattern_bytes(4097, 3);
    add_compressed(&file, text);        /* chunk 4 at 1024 */
    uint32_t at3 = (uint32_t)file.size();
    add_lzma(&file, text);              /* chunk 3 */
    uint32_t at2 = (uint32_t)file.size();
    add_stored(&file, noise);           /* chunk 2 */
    uint32_t at1 = (uint32_t)file.size();
    add_stored(&file, Bytes(1, 0));     /* chunk 1 */
    uint32_t at0 = (uint32_t)file.size();
    add_compressed(&file, Bytes());     /* chunk 0 */
    // A compressed payload opens with a 4-byte word giving the output size, so it is 4 bytes
    // longer than its stream.
    uint32_t text_payload = (uint32_t)(4 + zlib_stream(text).size());

    Listed l = list_of(file);
    EXPECT_TRUE(l.captured.result) << l.err;
    // Three lines precede the rows and one follows them: 3 + 5 + 1. This must be an ASSERT, since
    // the indexing below would run past the end of a shorter listing.
    ASSERT_EQ(l.lines.size(), 9u) << l.captured.text;
    EXPECT_EQ(l.lines[1], "no seal: the payload record is empty");
    EXPECT_EQ(l.lines[3], row(0, at0, "zlib", 4 + (uint32_t)zlib_stream(Bytes()).size(), 0, "whole",
                              "extract 0 (Game.exe)"));
    EXPECT_EQ(l.lines[4], row(1, at1, "stored", 1, 1, "whole", "none"));
    EXPECT_EQ(l.lines[5], row(2, at2, "stored", 4097, 4097, "whole", "extract 1 (Data\\x.lng)"));
    EXPECT_EQ(l.lines[6], row(3, at3, "LZMA", 4 + (uint32_t)lzma_stream_of(text).size(), 5006, "whole", "none"));
    EXPECT_EQ(l.lines[7], row(4, 1024, "zlib", text_payload, 5006, "whole", "none"));
    EXPECT_EQ(l.lines[8], "5 chunks; the chain starts at offset 1024");
}

TEST(PackList, DamagedChunksAndChains)
{
    Bytes text = bytes_of(std::string(3000, 'b'));
    // Every case appends a single chunk to the stub. The last case shows that even one sound chunk
    // is refused under this manifest, so it is the message, not the failure alone, that proves a
    // particular fault was found.
    struct Case {
        const char *what;
        void (*add)(Bytes *chain, const Bytes &text);
        const char *message;
    } cases[] = {
        {"a gzip stream", [](Bytes *c, const Bytes &t) { add_gzip(c, t); },
         "chunk 0: the patcher's read fails after 0 of 3000 bytes"},
        {"a stream shorter than its output size",
         [](Bytes *c, const Bytes &t) { add_compressed(c, t, (int64_t)t.size() + 1); },
         "chunk 0: the patcher's read fails after 0 of 3001 bytes"},
        {"a stream longer than its output size",
         [](Bytes *c, const Bytes &t) { add_compressed(c, t, (int64_t)t.size() - 1); },
         "chunk 0: inflates to 3000 bytes, not 2999"},
        {"bytes after the end of the stream",
         [](Bytes *c, const Bytes &t) {
             // Built by hand because the extra byte has to lie inside the payload, where the size
             // word counts it. The unsigned subtraction gives the negative length that marks
             // compression: a 10-byte payload gets 0xfffffff6.
             Bytes p;
             put_word(&p, (uint32_t)t.size());
             Bytes z = zlib_stream(t);
             p.insert(p.end(), z.begin(), z.end());
             p.push_back(0);
             add_raw(c, p, 0u - (uint32_t)p.size());
         },
         "chunk 0: 1 bytes follow the end of its zlib stream"},
        {"a cut stream",
         [](Bytes *c, const Bytes &t) {
             // Cutting six bytes takes away zlib's 4-byte Adler-32 trailer and the two bytes
             // before it. The declared output is only 10 bytes, though the whole stream would give
             // 3000.
             Bytes p;
             put_word(&p, 10);
             Bytes z = zlib_stream(t);
             p.insert(p.end(), z.begin(), z.end() - 6);
             add_raw(c, p, 0u - (uint32_t)p.size());
         },
         "chunk 0: its zlib stream is cut short"},
        {"LZMA data longer than its output size",
         [](Bytes *c, const Bytes &t) { add_lzma(c, t, (int64_t)t.size() - 1); },
         "chunk 0: the patcher's read fails after 0 of 2999 bytes"},
        {"bytes after the end of the LZMA data",
         [](Bytes *c, const Bytes &t) {
             Bytes p;
             put_word(&p, (uint32_t)t.size());
             Bytes z = lzma_stream_of(t);
             p.insert(p.end(), z.begin(), z.end());
             p.push_back(0);
             add_raw(c, p, 0u - (uint32_t)p.size());
         },
         "chunk 0: 1 bytes follow the end of its LZMA data"},
        {"an LZMA dictionary over the patcher's bound",
         [](Bytes *c, const Bytes &t) {
             // The data and its output size agree here; only the dictionary, one byte over the
             // bound, is at fault, and the error comes at opening and not at a read.
             Bytes p;
             put_word(&p, (uint32_t)t.size());
             Bytes z = lzma_stream_of(t, CHUNK_LZMA_DICT_MAX + 1);
             p.insert(p.end(), z.begin(), z.end());
             add_raw(c, p, 0u - (uint32_t)p.size());
         },
         "chunk 0: the patcher cannot open it"},
        {"a size word of -4", [](Bytes *c, const Bytes &) { add_raw(c, Bytes(4, 0), 0xfffffffcu); },
         "chunk 0: a compressed chunk needs more than 4 bytes"},
        {"a size word of 0", [](Bytes *c, const Bytes &) { add_raw(c, Bytes(4, 1), 0); },
         "no chain of chunks ends the file (size word 0 at offset 1028)"},
        {"a size word reaching into the image",
         [](Bytes *c, const Bytes &) { add_raw(c, Bytes(10, 1), 11); },
         "size word 11 at offset 1034 reaches before the end of the image"},
        {"a chain too short for the manifest", [](Bytes *c, const Bytes &) { add_stored(c, bytes_of("x")); },
         "incomplete patch: the manifest names chunk 2, the chain holds 1 chunk"},
    };
    for (const Case &c : cases) {
        // Offsets in the messages count from the 1024-byte stub: ten payload bytes put the size
        // word at 1034, and a word of 11 reaches back to 1023, one byte inside the image.
        Bytes file = pe_stub();
        c.add(&file, text);
        Listed l = list_of(file);
        EXPECT_FALSE(l.captured.result) << c.what;
        EXPECT_EQ(g_pack_status, PACK_BAD_INPUT) << c.what;
        EXPECT_NE(l.err.find(c.message), std::string::npos) << c.what << ": " << l.err;
    }
}

/* One walk of the chain: ten thousand chunks list in one pass, each row
   where the chain writer put it. */
TEST(PackList, TenThousandChunks)
{
    Bytes file = pe_stub();
    const uint32_t count = 10000;
    // Counting down makes the chunk added with k = 1 the last, so chunk i is the one written with
    // k = i + 1.
    for (uint32_t k = count; k > 0; k--)
        add_stored(&file, Bytes(1 + k % 5, (unsigned char)k));
    Listed l = list_of(file);
    EXPECT_TRUE(l.captured.result) << l.err;
    ASSERT_EQ(l.lines.size(), count + 4u);
    /* Chunk i holds 1 + (i + 1) % 5 bytes. */
    EXPECT_EQ(l.lines[3], row(0, (uint32_t)file.size() - 4 - 2, "stored", 2, 2, "whole", "extract 0 (Game.exe)"));
    // Chunk 9999 was written first, with k = 10000, so it has 1 + 0 = 1 byte and sits right after
    // the stub.
    EXPECT_EQ(l.lines[2 + count], row(count - 1, 1024, "stored", 1, 1, "whole", "none"));
    EXPECT_EQ(l.lines.back(), "10000 chunks; the chain starts at offset 1024");
}

/* A file that is no executable: the chain must fill it to its start. */
TEST(PackList, ChainWithoutImage)
{
    // Three chunks, as the manifest requires. The file is 18 bytes: the walk back finds payloads
    // at 13, 7 and 0, and so ends exactly at the start.
    Bytes file;
    add_stored(&file, bytes_of("abc"));
    add_stored(&file, bytes_of("de"));
    add_stored(&file, bytes_of("f"));
    Listed l = list_of(file);
    EXPECT_TRUE(l.captured.result) << l.err;
    EXPECT_NE(l.lines[0].find("no PE image"), std::string::npos);
    EXPECT_EQ(l.lines.back(), "3 chunks; the chain starts at offset 0");
}

}  // namespace
