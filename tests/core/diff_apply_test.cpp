#include <gtest/gtest.h>

#include <stdio.h>

#include "messages/catalogue.h"
#include "payload/chunk_reader.h"
#include "payload/diff_patch.h"
#include "tests/support/case_name.h"
#include "tests/support/chain_writer.h"
#include "tests/support/diff_writer.h"
#include "tests/support/fault_heap.h"
#include "tests/support/message_box_recorder.h"
#include "tests/support/reference_diff.h"
#include "tests/support/scratch.h"
#include "tests/support/text_forms.h"

namespace {

/* The names apply_diff puts into its messages. */
const char OLD_NAME[] = "C:\\Gry\\Vantrell PL\\Vantrell_PC.exe";
const char TEMP_NAME[] = "C:\\Gry\\Vantrell PL\\wyx1A2B.tmp";
const char EXE_NAME[] = "C:\\Pobrane\\łatka.exe";
/* As the patcher names it: its paths are UTF-8. */
const std::string EXE_PATH = utf8_of_cp1250(EXE_NAME);

const uint32_t OLD_SIZE = 10000;

Bytes old_content()
{
    return pattern_bytes(OLD_SIZE, 77);
}

Bytes slice(const Bytes &b, size_t start, size_t length)
{
    return Bytes(b.begin() + start, b.begin() + start + length);
}

void append(Bytes *to, const Bytes &more)
{
    to->insert(to->end(), more.begin(), more.end());
}

struct Applied {
    int result;
    Bytes output;
    std::vector<std::string> boxes;
};

/* Applies stream, held as chunk 0 of a patcher file (stored or compressed),
   to an old file of old's bytes, all as real files of a scratch folder. The
   output is a file opened "wb", or with output_mode "rb" one that cannot be
   written. With no_old_file, the old file is null: the empty file. */
Applied apply(const Bytes &old, const Bytes &stream, bool compressed, const char *output_mode = "wb",
              bool no_old_file = false)
{
    Applied a = {0, Bytes(), {}};
    std::string folder = scratch_folder();
    std::string old_path = join_path(folder, "old.bin");
    std::string exe_path = join_path(folder, "patch.exe");
    std::string out_path = join_path(folder, "new.tmp");
    write_file(old_path, old);
    Bytes exe = bytes_of("MZ patcher image");
    Bytes tail_chunk = bytes_of("chunk 0 stands behind");
    if (compressed)
        add_compressed(&exe, stream);
    else
        add_stored(&exe, stream);
    add_stored(&exe, tail_chunk); /* so that the stream's chunk is not at the very end */
    write_file(exe_path, exe);
    write_file(out_path, Bytes());

    FILE *old_file = no_old_file ? nullptr : fopen(old_path.c_str(), "rb");
    FILE *exe_file = fopen(exe_path.c_str(), "rb");
    FILE *out = fopen(out_path.c_str(), output_mode);
    EXPECT_TRUE((old_file || no_old_file) && exe_file && out);
    if ((!old_file && !no_old_file) || !exe_file || !out)
        return a;
    ChunkReader *reader = chunk_open(exe_file, 1, EXE_PATH.c_str());
    EXPECT_TRUE(reader);
    if (reader) {
        clear_boxes();
        long live = heap_live_blocks();
        a.result = apply_diff(old_file, out, reader, OLD_NAME, TEMP_NAME, EXE_PATH.c_str());
        EXPECT_EQ(heap_live_blocks(), live);
        a.boxes = box_texts();
        chunk_close(reader);
    }
    fclose(out);
    fclose(exe_file);
    if (old_file)
        fclose(old_file);
    a.output = read_file(out_path);
    return a;
}

/* One stream and what applying it to old_content() must give: the new file,
   or the failure's box and the blocks written before it. */
struct ApplyCase {
    const char *name;
    void (*build)(const Bytes &old, Bytes *stream, Bytes *output);
    const char *failure_format; /* null: success */
    const char *named;
};

void end_only(const Bytes &, Bytes *s, Bytes *)
{
    diff_end(s);
}

template <uint32_t Length, uint32_t Offset> void copy_then_end(const Bytes &old, Bytes *s, Bytes *out)
{
    diff_copy(s, Length, Offset);
    diff_end(s);
    *out = slice(old, Offset, Length);
}

template <uint32_t Length> void literal_then_end(const Bytes &, Bytes *s, Bytes *out)
{
    *out = pattern_bytes(Length, Length);
    diff_literal(s, *out);
    diff_end(s);
}

void same_range_twice(const Bytes &old, Bytes *s, Bytes *out)
{
    diff_copy(s, 300, 50);
    diff_copy(s, 300, 50);
    diff_end(s);
    *out = slice(old, 50, 300);
    append(out, slice(old, 50, 300));
}

void descending_and_overlapping(const Bytes &old, Bytes *s, Bytes *out)
{
    const uint32_t offsets[] = {9000, 5000, 4999, 0};
    for (uint32_t o : offsets) {
        diff_copy(s, 1000, o);
        append(out, slice(old, o, 1000));
    }
    diff_end(s);
}

void literals_between_copies(const Bytes &old, Bytes *s, Bytes *out)
{
    Bytes a = bytes_of("zażółć gęślą jaźń"), b = pattern_bytes(5000, 3);
    diff_literal(s, a);
    diff_copy(s, 2, OLD_SIZE - 2);
    diff_literal(s, b);
    diff_copy(s, 1, 0);
    diff_end(s);
    *out = a;
    append(out, slice(old, OLD_SIZE - 2, 2));
    append(out, b);
    append(out, slice(old, 0, 1));
}

void garbage_after_end(const Bytes &old, Bytes *s, Bytes *out)
{
    diff_copy(s, 10, 20);
    diff_end(s);
    diff_copy(s, 5, 0x80000000u); /* would fail, were it read */
    s->push_back(0xFF);           /* and a broken word */
    *out = slice(old, 20, 10);
}

void ends_before_end_command(const Bytes &, Bytes *s, Bytes *out)
{
    *out = bytes_of("abc");
    diff_literal(s, *out);
}

void ends_inside_command_word(const Bytes &, Bytes *s, Bytes *)
{
    s->push_back(0);
    s->push_back(0);
}

void ends_before_offset_word(const Bytes &, Bytes *s, Bytes *)
{
    put_word(s, 10);
}

/* The literal's first block arrives whole and stays written. */
void literal_4097_one_byte_short(const Bytes &, Bytes *s, Bytes *out)
{
    put_word(s, 0u - 4097u);
    *out = pattern_bytes(4096, 4);
    append(s, *out);
}

void literal_4096_one_byte_short(const Bytes &, Bytes *s, Bytes *)
{
    put_word(s, 0u - 4096u);
    append(s, pattern_bytes(4095, 4));
}

/* -2147483648 is 2^31 literal bytes: three blocks come, the fourth cannot. */
template <uint32_t Word> void huge_literal(const Bytes &, Bytes *s, Bytes *out)
{
    put_word(s, Word);
    *out = pattern_bytes(3 * 4096, 5);
    append(s, *out);
    append(s, pattern_bytes(10, 6));
}

template <uint32_t Offset> void copy_from(const Bytes &, Bytes *s, Bytes *)
{
    diff_copy(s, 10, Offset);
    diff_end(s);
}

/* 4097 bytes from 4096 before the end: the first block is written. */
void copy_past_the_end(const Bytes &old, Bytes *s, Bytes *out)
{
    diff_copy(s, 4097, OLD_SIZE - 4096);
    diff_end(s);
    *out = slice(old, OLD_SIZE - 4096, 4096);
}

/* Copies that start where the previous one ended, or a few bytes to a whole
   block after it (the bytes between changed), or just beyond a block after
   it: the applier reads through short gaps rather than seeking. */
void copies_a_gap_apart(const Bytes &old, Bytes *s, Bytes *out)
{
    const uint32_t gaps[] = {0, 1, 4, 4096, 4097, 0};
    uint32_t at = 0;
    for (uint32_t gap : gaps) {
        at += gap;
        diff_copy(s, 100, at);
        append(out, slice(old, at, 100));
        Bytes changed = pattern_bytes(gap % 7 + 1, gap);
        diff_literal(s, changed);
        append(out, changed);
        at += 100;
    }
    diff_end(s);
}

/* The gap after a copy runs past the end of the old file. */
void gap_past_the_end(const Bytes &old, Bytes *s, Bytes *out)
{
    diff_copy(s, 100, OLD_SIZE - 110);
    diff_copy(s, 1, OLD_SIZE + 5);
    diff_end(s);
    *out = slice(old, OLD_SIZE - 110, 100);
}

/* ---- The add stream ---- */

/* old[from .. from + n) plus difference byte by byte, modulo 256. */
Bytes added(const Bytes &old, uint32_t from, const Bytes &difference)
{
    Bytes out;
    for (size_t i = 0; i < difference.size(); i++)
        out.push_back((unsigned char)(old[from + i] + difference[i]));
    return out;
}

void add_end_only(const Bytes &, Bytes *s, Bytes *)
{
    diff_add_mark(s);
    diff_add_end(s);
}

/* Two blocks and a bit of differences (added modulo 256), a literal, an add
   that seeks back before where the first began (seeks count from the end
   of the previous add), one a short gap ahead, a literal alone, and an add
   ending at the old file's end. */
void adds_and_literals(const Bytes &old, Bytes *s, Bytes *out)
{
    Bytes d1 = pattern_bytes(4096 * 2 + 5, 8), lit = bytes_of("zażółć"), d2(300, 0);
    diff_add_mark(s);
    diff_add(s, 1000, d1, lit);
    diff_add(s, -(int32_t)(1000 + d1.size()) + 10, d2, Bytes());
    diff_add(s, 100, Bytes(50, 0xFF), Bytes());
    diff_add(s, 0, Bytes(), bytes_of("x"));
    diff_add(s, (int32_t)(OLD_SIZE - 460 - 20), Bytes(20, 1), Bytes());
    diff_add_end(s);
    *out = added(old, 1000, d1);
    append(out, lit);
    append(out, added(old, 10, d2));
    append(out, added(old, 410, Bytes(50, 0xFF)));
    append(out, bytes_of("x"));
    append(out, added(old, OLD_SIZE - 20, Bytes(20, 1)));
}

void add_bytes_after_end(const Bytes &old, Bytes *s, Bytes *out)
{
    diff_add_mark(s);
    diff_add(s, 5, Bytes(10, 0), Bytes());
    diff_add_end(s);
    put_word(s, 0xFFFFFFFFu); /* would fail, were it read */
    *out = slice(old, 5, 10);
}

/* 4097 bytes from 4096 before the end: the first block is written. */
void add_past_the_end(const Bytes &old, Bytes *s, Bytes *out)
{
    diff_add_mark(s);
    diff_add(s, (int32_t)(OLD_SIZE - 4096), Bytes(4097, 0), Bytes());
    diff_add_end(s);
    *out = slice(old, OLD_SIZE - 4096, 4096);
}

/* A literal with seek First, then an add of one byte with seek Second:
   positions near 2^31 are bounded before any read. */
template <int32_t First, int32_t Second, bool Reads> void add_seeks(const Bytes &old, Bytes *s, Bytes *out)
{
    diff_add_mark(s);
    diff_add(s, First, Bytes(), bytes_of("q"));
    diff_add(s, Second, Bytes(1, 0), Bytes());
    diff_add_end(s);
    *out = bytes_of("q");
    if (Reads)
        append(out, slice(old, (uint32_t)((int64_t)First + Second), 1));
}

/* Lengths with the top bit set are refused before anything is read. */
template <uint32_t Add, uint32_t Literal> void add_words(const Bytes &, Bytes *s, Bytes *)
{
    diff_add_mark(s);
    put_word(s, Add);
    put_word(s, Literal);
    put_word(s, 0);
    append(s, pattern_bytes(9000, 2));
}

void add_cut_in_difference(const Bytes &old, Bytes *s, Bytes *out)
{
    diff_add_mark(s);
    diff_add(s, 0, Bytes(5000, 0), Bytes());
    s->resize(s->size() - 1);
    *out = slice(old, 0, 4096);
}

void add_cut_before_seek(const Bytes &, Bytes *s, Bytes *)
{
    diff_add_mark(s);
    put_word(s, 1);
    put_word(s, 0);
}

void add_without_end(const Bytes &old, Bytes *s, Bytes *out)
{
    diff_add_mark(s);
    diff_add(s, 0, Bytes(3, 0), bytes_of("abc"));
    put_word(s, 0);
    *out = slice(old, 0, 3);
    append(out, bytes_of("abc"));
}

/* The mark counts only as the first command: after a copy, it is a copy
   from an offset with its top bit set, as is the mark's first word before
   any other offset. */
void mark_after_a_copy(const Bytes &old, Bytes *s, Bytes *out)
{
    diff_copy(s, 10, 0);
    diff_add_mark(s);
    diff_add_end(s);
    *out = slice(old, 0, 10);
}

void mark_with_another_offset(const Bytes &, Bytes *s, Bytes *)
{
    diff_copy(s, 0x41585957u, 0x80000000u);
    diff_add_end(s);
}

const ApplyCase APPLY_CASES[] = {
    {"only the end command", end_only, nullptr, nullptr},
    {"copy of 4096", copy_then_end<4096, 100>, nullptr, nullptr},
    {"copy of 4097", copy_then_end<4097, 100>, nullptr, nullptr},
    {"copy of the whole old file", copy_then_end<OLD_SIZE, 0>, nullptr, nullptr},
    {"copy ending at the end of the old file", copy_then_end<1000, OLD_SIZE - 1000>, nullptr, nullptr},
    {"literal of 4096", literal_then_end<4096>, nullptr, nullptr},
    {"literal of 4097", literal_then_end<4097>, nullptr, nullptr},
    {"literal of 1", literal_then_end<1>, nullptr, nullptr},
    {"same range twice", same_range_twice, nullptr, nullptr},
    {"descending and overlapping ranges", descending_and_overlapping, nullptr, nullptr},
    {"literals between copies", literals_between_copies, nullptr, nullptr},
    {"bytes after the end command", garbage_after_end, nullptr, nullptr},
    {"chunk ends before the end command", ends_before_end_command, MSG_READ_FAILED, EXE_NAME},
    {"chunk ends inside a command word", ends_inside_command_word, MSG_READ_FAILED, EXE_NAME},
    {"chunk ends before the offset word", ends_before_offset_word, MSG_READ_FAILED, EXE_NAME},
    {"literal of 4097 one byte short", literal_4097_one_byte_short, MSG_READ_FAILED, EXE_NAME},
    {"literal of 4096 one byte short", literal_4096_one_byte_short, MSG_READ_FAILED, EXE_NAME},
    {"literal word -2147483648", huge_literal<0x80000000u>, MSG_READ_FAILED, EXE_NAME},
    {"literal word -2147483647", huge_literal<0x80000001u>, MSG_READ_FAILED, EXE_NAME},
    {"copy offset 0x80000000", copy_from<0x80000000u>, MSG_READ_FAILED, OLD_NAME},
    {"copy offset -1", copy_from<0xFFFFFFFFu>, MSG_READ_FAILED, OLD_NAME},
    {"copy offset at the end of the old file", copy_from<OLD_SIZE>, MSG_READ_FAILED, OLD_NAME},
    {"copy offset beyond the end", copy_from<OLD_SIZE + 100000>, MSG_READ_FAILED, OLD_NAME},
    {"copy reaching past the end", copy_past_the_end, MSG_READ_FAILED, OLD_NAME},
    {"copies a gap apart", copies_a_gap_apart, nullptr, nullptr},
    {"gap after a copy past the end", gap_past_the_end, MSG_READ_FAILED, OLD_NAME},
    {"add stream of only its end", add_end_only, nullptr, nullptr},
    {"adds, literals and seeks back and forth", adds_and_literals, nullptr, nullptr},
    {"add stream bytes after the end", add_bytes_after_end, nullptr, nullptr},
    {"add reaching past the end", add_past_the_end, MSG_READ_FAILED, OLD_NAME},
    {"add seeking before the old file", add_seeks<10, -11, false>, MSG_READ_FAILED, OLD_NAME},
    {"add ending past 2^31 - 1", add_seeks<0x7FFFFFFF, 0, false>, MSG_READ_FAILED, OLD_NAME},
    {"add from 2^31 - 1 back to the start", add_seeks<0x7FFFFFFF, -0x7FFFFFFF, true>, nullptr, nullptr},
    {"add length with its top bit", add_words<0x80000000u, 0>, MSG_READ_FAILED, EXE_NAME},
    {"add literal length with its top bit", add_words<1, 0x80000000u>, MSG_READ_FAILED, EXE_NAME},
    {"add stream cut in a difference", add_cut_in_difference, MSG_READ_FAILED, EXE_NAME},
    {"add stream cut before a seek word", add_cut_before_seek, MSG_READ_FAILED, EXE_NAME},
    {"add stream without its end", add_without_end, MSG_READ_FAILED, EXE_NAME},
    {"the add mark after a copy", mark_after_a_copy, MSG_READ_FAILED, OLD_NAME},
    {"the add mark's word with another offset", mark_with_another_offset, MSG_READ_FAILED, OLD_NAME},
};

void PrintTo(const ApplyCase &c, std::ostream *os)
{
    *os << c.name;
}

class ApplyDiff : public testing::TestWithParam<ApplyCase> {};

TEST_P(ApplyDiff, StoredAndCompressedChunksGiveTheSameResult)
{
    const ApplyCase &c = GetParam();
    Bytes old = old_content(), stream, expected;
    c.build(old, &stream, &expected);

    Bytes reference;
    EXPECT_EQ(reference_apply(old, stream, &reference), c.failure_format == nullptr) << "the oracle agrees";
    if (!c.failure_format) {
        EXPECT_EQ(reference, expected) << "the oracle agrees";
    }

    for (int compressed = 0; compressed < 2; compressed++) {
        Applied a = apply(old, stream, compressed);
        SCOPED_TRACE(compressed ? "compressed chunk" : "stored chunk");
        if (c.failure_format) {
            EXPECT_EQ(a.result, 0);
            EXPECT_EQ(a.boxes, std::vector<std::string>{message(c.failure_format, c.named)});
        } else {
            EXPECT_EQ(a.result, 1);
            EXPECT_TRUE(a.boxes.empty());
        }
        EXPECT_EQ(a.output, expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ApplyDiff, testing::ValuesIn(APPLY_CASES), case_name<ApplyCase>);

/* No old file at all (an absent source of the empty content) is the empty
   file: every stream gives what it gives from an empty old file, copies
   failing as copies past its end. */
TEST(ApplyDiffNoOldFile, IsTheEmptyFile)
{
    for (const ApplyCase &c : APPLY_CASES) {
        Bytes stream, expected;
        c.build(old_content(), &stream, &expected);
        Applied empty = apply(Bytes(), stream, false);
        Applied none = apply(Bytes(), stream, false, "wb", true);
        EXPECT_EQ(none.result, empty.result) << c.name;
        EXPECT_EQ(none.boxes, empty.boxes) << c.name;
        EXPECT_EQ(none.output, empty.output) << c.name;
    }
}

TEST(ApplyDiffChunk, EmptyCompressedChunkFailsNamingTheExecutable)
{
    Applied a = apply(old_content(), Bytes(), true);
    EXPECT_EQ(a.result, 0);
    EXPECT_EQ(a.boxes, std::vector<std::string>{message(MSG_READ_FAILED, EXE_NAME)});
    EXPECT_TRUE(a.output.empty());
}

TEST(ApplyDiffOutput, BlockThatCannotBeWrittenNamesTheTemporaryFile)
{
    Bytes copy, literal;
    diff_copy(&copy, 5000, 0);
    diff_end(&copy);
    diff_literal(&literal, bytes_of("new"));
    diff_end(&literal);
    for (const Bytes *stream : {&copy, &literal}) {
        Applied a = apply(old_content(), *stream, false, "rb");
        EXPECT_EQ(a.result, 0);
        EXPECT_EQ(a.boxes, std::vector<std::string>{message(MSG_WRITE_FAILED, TEMP_NAME)});
    }
}

/* Streams of random commands, mostly valid, now and then reaching outside
   the old file or ending early, against the plain applier. */
TEST(ApplyDiffRandom, AgreesWithThePlainApplier)
{
    Bytes old = old_content();
    uint32_t x = 12345;
    auto next = [&x](uint32_t bound) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x % bound;
    };
    for (int round = 0; round < 60; round++) {
        Bytes stream;
        int commands = 1 + next(12);
        uint32_t copy_end = 0;
        for (int i = 0; i < commands; i++) {
            if (next(2)) {
                uint32_t length = 1 + next(next(4) ? 5000 : 9000);
                /* Half the copies start a little after the previous one. */
                uint32_t offset = next(2) ? copy_end + next(5000) : next(OLD_SIZE + 50);
                diff_copy(&stream, length, offset);
                copy_end = offset + length;
            } else {
                diff_literal(&stream, pattern_bytes(1 + next(next(4) ? 300 : 9000), x));
            }
        }
        if (next(8))
            diff_end(&stream);
        else
            stream.resize(stream.size() - next((uint32_t)stream.size()));
        if (stream.empty())
            continue;
        Bytes reference;
        bool complete = reference_apply(old, stream, &reference);
        Applied a = apply(old, stream, round % 2);
        EXPECT_EQ(a.result, complete ? 1 : 0) << "round " << round;
        EXPECT_EQ(a.boxes.size(), complete ? 0u : 1u) << "round " << round;
        if (complete) {
            EXPECT_EQ(a.output, reference) << "round " << round;
        }
    }
}

/* The old file may be the very stream the chunk is read from: the reader
   moves it between copies, so no copy may trust where it stands. */
TEST(ApplyDiffSharedStream, OldFileThatIsTheChunksOwnStream)
{
    Bytes image = pattern_bytes(20000, 9);
    Bytes stream, expected;
    uint32_t at = 100;
    for (int i = 0; i < 6; i++) {
        diff_copy(&stream, 200, at);
        append(&expected, slice(image, at, 200));
        Bytes changed = pattern_bytes(3, i);
        diff_literal(&stream, changed);
        append(&expected, changed);
        at += 203;
    }
    diff_end(&stream);
    /* And as an add stream: adds of several blocks, each one a short gap
       after the previous. */
    Bytes add_stream, add_expected;
    diff_add_mark(&add_stream);
    for (int i = 0; i < 3; i++) {
        Bytes difference = pattern_bytes(5000, i);
        diff_add(&add_stream, 100, difference, bytes_of("ab"));
        append(&add_expected, added(image, 100 + 5100 * i, difference));
        append(&add_expected, bytes_of("ab"));
    }
    diff_add_end(&add_stream);
    for (int compressed = 0; compressed < 4; compressed++) {
        SCOPED_TRACE(compressed % 2 ? "compressed chunk" : "stored chunk");
        if (compressed == 2) {
            stream = add_stream;
            expected = add_expected;
        }
        Bytes exe = image;
        if (compressed % 2)
            add_compressed(&exe, stream);
        else
            add_stored(&exe, stream);
        std::string folder = scratch_folder();
        std::string exe_path = join_path(folder, "patch.exe");
        std::string out_path = join_path(folder, "new.tmp");
        write_file(exe_path, exe);
        FILE *exe_file = fopen(exe_path.c_str(), "rb");
        FILE *out = fopen(out_path.c_str(), "wb");
        ASSERT_TRUE(exe_file && out);
        ChunkReader *reader = chunk_open(exe_file, 0, EXE_PATH.c_str());
        ASSERT_TRUE(reader);
        clear_boxes();
        EXPECT_EQ(apply_diff(exe_file, out, reader, EXE_PATH.c_str(), TEMP_NAME, EXE_PATH.c_str()), 1);
        EXPECT_TRUE(box_texts().empty());
        chunk_close(reader);
        fclose(out);
        fclose(exe_file);
        EXPECT_EQ(read_file(out_path), expected);
    }
}

} // namespace
