/*
 * Builds small container files, opens readers on them and checks the bytes, return counts, message
 * boxes and live heap blocks that result. A container is an image followed by chunks, each ending
 * in its size word: a positive word means stored data, a negative one a packed payload that starts
 * with its output size. Readers find a chunk by walking back from the file's end, so index 0 is
 * the chunk appended last. The table of open cases covers what an open must refuse; the later
 * tests cover damage that shows up in a read. Readers borrow the stream, so they are closed before
 * it.
 */
#include <gtest/gtest.h>

#include <stdio.h>

#include <zlib.h>

#include "base/little_endian.h"
#include "messages/catalogue.h"
#include "payload/chunk_reader.h"
#include "tests/support/case_name.h"
#include "tests/support/chain_writer.h"
#include "tests/support/expected_texts.h"
#include "tests/support/fault_heap.h"
#include "tests/support/lzma_chunk.h"
#include "tests/support/message_box_recorder.h"
#include "tests/support/scratch.h"

namespace {

// The tests pass this same "payload.bin" as the name to each open, and a failed open must put that
// name into its box.
const std::string READ_FAILED_TEXT = message(READ_FAILED, "payload.bin");

struct Container {
    std::string path;
    FILE *stream;
};

Container open_container(const Bytes &content)
{
    Container c;
    c.path = join_path(scratch_folder(), "payload.bin");
    write_file(c.path, content);
    c.stream = fopen(c.path.c_str(), "rb");
    return c;
}

/* The image that stands before a payload. */
Bytes image()
{
    Bytes b = bytes_of("MZ image of the executable");
    // The text takes 26 bytes, so the image ends in 38 zeros. A walk that runs past the oldest
    // chunk therefore meets a zero size word here, not stray text.
    b.resize(64, 0);
    return b;
}

/* Reads the whole chunk in blocks of CHUNK_BLOCK, the last one exact. */
Bytes read_all(ChunkReader *r)
{
    Bytes out;
    uint32_t left = chunk_output_size(r);
    unsigned char block[CHUNK_BLOCK];
    while (left) {
        uint32_t n = left < CHUNK_BLOCK ? left : CHUNK_BLOCK;
        // A block that cannot be read whole is dropped and ends the loop. Callers see a failed
        // read as a result shorter than chunk_output_size.
        if (chunk_read(block, n, 1, r) != 1)
            break;
        out.insert(out.end(), block, block + n);
        left -= n;
    }
    return out;
}

struct OpenCase {
    const char *name;
    // Called when the case runs, so the table itself holds pointers and constants and no file
    // contents.
    Bytes (*content)();
    // Counted from the end of the file: 0 is the chunk whose size word is the last four bytes.
    uint32_t index;
    const char *expected; /* the chunk's content, or null: the open fails */
};

Bytes no_payload() { Bytes b = image(); b.resize(b.size() + 4, 0); return b; }
// One byte less than a size word.
Bytes three_bytes() { return bytes_of("abc"); }
Bytes empty_file() { return Bytes(); }
// The file has 8 bytes: four of text and the word 100. The chunk would have to start at 4 - 100 =
// -96.
Bytes size_beyond_start() { Bytes b = bytes_of("tiny"); put_word(&b, 100); return b; }
// -2147483648 has no positive counterpart in 32 signed bits, so negating it cannot give a payload
// length.
Bytes size_word_min() { Bytes b = image(); add_raw(&b, Bytes(8, 1), 0x80000000u); return b; }

/* chunk 2 "two", chunk 1 "one" (stored), chunk 0 compressed "zero". */
Bytes three_chunks()
{
    Bytes b = image();
    add_stored(&b, bytes_of("two"));
    add_stored(&b, bytes_of("one"));
    add_compressed(&b, bytes_of("zero"));
    return b;
}

/* A zero size word as chunk 1, between two good chunks. */
Bytes zero_in_chain()
{
    Bytes b = image();
    add_stored(&b, bytes_of("far"));
    // No data goes with the zero word. It must stop both an open of this chunk and a walk past it,
    // while chunk 0 behind it stays readable.
    add_raw(&b, Bytes(), 0);
    add_stored(&b, bytes_of("near"));
    return b;
}

/* chunk 1 has the size word -2147483648; chunk 0 is good. */
Bytes min_in_chain()
{
    Bytes b = image();
    add_raw(&b, Bytes(8, 7), 0x80000000u);
    add_stored(&b, bytes_of("near"));
    return b;
}

// Word is the size word as unsigned: 0xFFFFFFFF is -1, a packed payload of one byte. The words -1
// to -4 leave no room for a stream byte after the 4-byte output size. The 16 zero bytes are there
// so that the refusal comes from the word and not from a file that is too short.
template <uint32_t Word> Bytes compressed_size_word()
{
    Bytes b = image();
    add_raw(&b, Bytes(16, 0), Word);
    return b;
}

/* -5: an output size of 0 and a zlib stream of one byte. */
Bytes smallest_compressed()
{
    Bytes b = image();
    Bytes payload;
    put_word(&payload, 0);
    payload.push_back(0x78);
    // 0u - 5u is 0xFFFFFFFB, which is -5 as a signed word: 4 bytes of output size and 1 of stream.
    add_raw(&b, payload, 0u - 5u);
    return b;
}

/* An LZMA chunk of "lzma" whose header bytes are replaced: properties
   byte, then the dictionary size. */
template <unsigned Properties, uint32_t Dictionary> Bytes lzma_header()
{
    Bytes stream = lzma_stream_of(bytes_of("lzma"));
    // Byte 0 of the stream is the mark, byte 1 the properties and bytes 2 to 5 the dictionary
    // size, low byte first. LZMA packs the properties as lc + 9 * (lp + 5 * pb), so 0x5D (93) is
    // lc 3, lp 0, pb 2, while 21 is lc 3, lp 2, pb 0. The largest valid value is 224, which makes
    // 225 the first invalid one.
    stream[1] = (unsigned char)Properties;
    for (int i = 0; i < 4; i++)
        stream[2 + i] = (unsigned char)(Dictionary >> (8 * i));
    Bytes payload;
    // The output size of "lzma", which the cases with an acceptable header must give in full.
    put_word(&payload, 4);
    payload.insert(payload.end(), stream.begin(), stream.end());
    Bytes b = image();
    add_raw(&b, payload, 0u - (uint32_t)payload.size());
    return b;
}

// The stored chunk comes first in the file, so it has index 1, and opening it walks back over the
// LZMA chunk by that chunk's negative size word.
Bytes lzma_chunk() { Bytes b = image(); add_stored(&b, bytes_of("one")); add_lzma(&b, bytes_of("lzma chunk")); return b; }

/* An LZMA payload of Size bytes: the output-size word, the mark and zeros. */
template <uint32_t Size> Bytes lzma_short()
{
    Bytes payload;
    put_word(&payload, 0);
    payload.push_back(CHUNK_LZMA_MARK);
    payload.push_back(0x5D);
    // The size word, mark, properties and dictionary size take 4 + 1 + 1 + 4 = 10 bytes. A Size of
    // 14 leaves 4 for the data, and LZMA's range coder needs 5 bytes to start.
    payload.resize(Size, 0);
    Bytes b = image();
    add_raw(&b, payload, 0u - Size);
    return b;
}

/* "lzma in blocks of seven" as an LZMA stream in blocks of 7 bytes
   (4 blocks), with header word at (the dictionary size at 0, the block
   size at 4, the first block's length at 8) set to Word when Set. */
template <int Set, uint32_t At, uint32_t Word> Bytes lzma_blocks()
{
    // 23 bytes in blocks of 7 make blocks of 7, 7, 7 and 2.
    Bytes data = bytes_of("lzma in blocks of seven");
    Bytes stream = lzma_blocks_stream_of(data, 7);
    // At counts from the byte after the mark and properties. With At 4 the loop overwrites stream
    // bytes 6 to 9, the block size; with Set 0 it does not run and the stream stays whole.
    for (int i = 0; Set && i < 4; i++)
        stream[2 + At + i] = (unsigned char)(Word >> (8 * i));
    Bytes payload;
    put_word(&payload, (uint32_t)data.size());
    payload.insert(payload.end(), stream.begin(), stream.end());
    Bytes b = image();
    add_raw(&b, payload, 0u - (uint32_t)payload.size());
    return b;
}

/* A payload of the blocks mark of Size bytes: the output-size word, the
   mark, properties 0x5D, a dictionary of 64 KiB, blocks of 1 byte, zeros. */
template <uint32_t Size> Bytes lzma_blocks_short()
{
    Bytes payload;
    put_word(&payload, 1);
    payload.push_back(CHUNK_LZMA_BLOCKS_MARK);
    payload.push_back(0x5D);
    put_word(&payload, 1u << 16);
    put_word(&payload, 1);
    // The fields above take 14 bytes and the first block's length word would take 4 more, so a
    // Size of 22 leaves 4 bytes for that block's data.
    payload.resize(Size, 0);
    Bytes b = image();
    add_raw(&b, payload, 0u - Size);
    return b;
}

/* A zlib stream with a 512-byte window: its first byte is 0x18, not 0x78. */
Bytes small_window_zlib()
{
    Bytes data = bytes_of("a small window");
    z_stream z = {};
    // A window of 2^9 bytes puts 1 in the high half of zlib's first byte and the deflate method 8
    // in the low half, giving 0x18. An open that knew zlib by 0x78 alone would refuse this stream.
    deflateInit2(&z, 9, Z_DEFLATED, 9, 8, Z_DEFAULT_STRATEGY);
    Bytes payload;
    put_word(&payload, (uint32_t)data.size());
    unsigned char out[256];
    z.next_in = data.data();
    z.avail_in = (uInt)data.size();
    z.next_out = out;
    z.avail_out = sizeof out;
    // One call finishes the stream, since the 14 input bytes come out far smaller than the
    // 256-byte buffer. What is left in avail_out then gives the stream's length.
    deflate(&z, Z_FINISH);
    payload.insert(payload.end(), out, out + (sizeof out - z.avail_out));
    deflateEnd(&z);
    Bytes b = image();
    add_raw(&b, payload, 0u - (uint32_t)payload.size());
    return b;
}

// A null expected text means the open must fail; an empty one means it must succeed with no
// output. Pairs on either side of a limit belong together, such as size words -4 and -5, or
// dictionaries of 16 MiB and 16 MiB + 1.
const OpenCase OPEN_CASES[] = {
    {"executable without payload", no_payload, 0, nullptr},
    {"file of three bytes", three_bytes, 0, nullptr},
    {"empty file", empty_file, 0, nullptr},
    {"size word reaching before the start", size_beyond_start, 0, nullptr},
    {"size word -2147483648", size_word_min, 0, nullptr},
    {"index 0 is the last chunk", three_chunks, 0, "zero"},
    {"index 1", three_chunks, 1, "one"},
    {"index 2", three_chunks, 2, "two"},
    {"index past the chain walks into the image", three_chunks, 3, nullptr},
    {"zero word as the chunk opened", zero_in_chain, 1, nullptr},
    {"zero word walked over", zero_in_chain, 2, nullptr},
    {"chunk before a zero word", zero_in_chain, 0, "near"},
    {"-2147483648 walked over", min_in_chain, 2, nullptr},
    {"size word -1", compressed_size_word<0xFFFFFFFFu>, 0, nullptr},
    {"size word -2", compressed_size_word<0xFFFFFFFEu>, 0, nullptr},
    {"size word -3", compressed_size_word<0xFFFFFFFDu>, 0, nullptr},
    {"size word -4", compressed_size_word<0xFFFFFFFCu>, 0, nullptr},
    {"size word -5 opens a one-byte stream", smallest_compressed, 0, ""},
    {"a zlib stream beginning 0x18 reads as zlib", small_window_zlib, 0, "a small window"},
    {"LZMA chunk", lzma_chunk, 0, "lzma chunk"},
    {"stored chunk before an LZMA chunk", lzma_chunk, 1, "one"},
    {"LZMA dictionary of 16 MiB", lzma_header<0x5D, 16u << 20>, 0, "lzma"},
    {"LZMA dictionary of 16 MiB + 1", lzma_header<0x5D, (16u << 20) + 1>, 0, nullptr},
    {"LZMA dictionary of 4 GiB - 1", lzma_header<0x5D, 0xFFFFFFFFu>, 0, nullptr},
    {"LZMA dictionary of 0 (taken as 4 KiB)", lzma_header<0x5D, 0>, 0, "lzma"},
    {"LZMA properties lc 3 lp 2: lc + lp over 4", lzma_header<21, 1u << 16>, 0, nullptr},
    {"LZMA properties byte 225", lzma_header<225, 1u << 16>, 0, nullptr},
    {"LZMA payload of 14 bytes", lzma_short<14>, 0, nullptr},
    {"LZMA in four blocks", lzma_blocks<0, 0, 0>, 0, "lzma in blocks of seven"},
    {"LZMA in blocks, dictionary of 16 MiB + 1", lzma_blocks<1, 0, (16u << 20) + 1>, 0, nullptr},
    {"LZMA in blocks of 0 bytes", lzma_blocks<1, 4, 0>, 0, nullptr},
    {"LZMA in blocks, first block past the payload", lzma_blocks<1, 8, 1000>, 0, nullptr},
    {"LZMA in blocks, payload of 22 bytes", lzma_blocks_short<22>, 0, nullptr},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// OpenCase. Without it a failing case prints as raw bytes.
void PrintTo(const OpenCase &c, std::ostream *os)
{
    *os << c.name;
}

class ChunkOpen : public testing::TestWithParam<OpenCase> {};

TEST_P(ChunkOpen, OpensOrFailsWithTheReadText)
{
    const OpenCase &c = GetParam();
    Container file = open_container(c.content());
    ASSERT_TRUE(file.stream);
    clear_boxes();
    // Taken before the open and compared after the close, so a block kept by a failed open or by
    // chunk_close shows up as a difference.
    long live = heap_live_blocks();
    ChunkReader *r = chunk_open(file.stream, c.index, "payload.bin");
    if (c.expected) {
        ASSERT_TRUE(r);
        EXPECT_TRUE(recorded_boxes().empty());
        std::string expected = c.expected;
        EXPECT_EQ(chunk_output_size(r), expected.size());
        EXPECT_EQ(read_all(r), bytes_of(expected));
        chunk_close(r);
    } else {
        EXPECT_FALSE(r);
        // Exactly one box: a failure that is reported twice, or not at all, fails here too.
        EXPECT_EQ(box_texts(), std::vector<std::string>{READ_FAILED_TEXT});
    }
    EXPECT_EQ(heap_live_blocks(), live);
    fclose(file.stream);
}

// GoogleTest accepts only letters, digits and underscores in these names, while the table's names
// hold spaces and signs, so they go through case_name.
INSTANTIATE_TEST_SUITE_P(Cases, ChunkOpen, testing::ValuesIn(OPEN_CASES), case_name<OpenCase>);

TEST(ChunkOpenMemory, RecordThatCannotBeAllocatedShowsOutOfMemory)
{
    Container file = open_container(three_chunks());
    clear_boxes();
    // With 0 the first allocation of the open already fails, which is the reader's own record.
    heap_fail_after(0);
    EXPECT_FALSE(chunk_open(file.stream, 1, "payload.bin"));
    heap_disarm();
    EXPECT_EQ(box_texts(), std::vector<std::string>{MSG_OUT_OF_MEMORY});
    fclose(file.stream);
}

TEST(ChunkOpenMemory, LzmaDecoderThatCannotBeSetUpShowsOutOfMemoryAndHoldsNothing)
{
    Bytes chain = image();
    add_lzma(&chain, bytes_of("lzma chunk"));
    Container file = open_container(chain);
    long live = heap_live_blocks();
    ChunkReader *r = nullptr;
    int failures = 0;
    // The count starts at 1 because 0 is covered by the test above. Each pass lets the open get
    // one allocation further until it succeeds; the limit of 20 keeps an open that never succeeds
    // from looping forever, and the assertion after the loop then fails.
    for (long k = 1; !r && k < 20; k++) {
        clear_boxes();
        heap_fail_after(k);
        r = chunk_open(file.stream, 0, "payload.bin");
        // Disarmed on both outcomes, since an open that succeeds can leave the count pending for
        // whatever allocates next.
        heap_disarm();
        if (!r) {
            failures++;
            EXPECT_EQ(box_texts(), std::vector<std::string>{MSG_OUT_OF_MEMORY}) << k;
            // A decoder that is set up halfway must give back everything, the reader's record
            // included.
            EXPECT_EQ(heap_live_blocks(), live) << k;
        }
    }
    ASSERT_TRUE(r);
    // Without at least one failure the loop would have proved nothing: the first open would have
    // succeeded with the fault never reaching the decoder.
    EXPECT_GT(failures, 0) << "the decoder allocates through the heap seam";
    EXPECT_EQ(read_all(r), bytes_of("lzma chunk"));
    chunk_close(r);
    EXPECT_EQ(heap_live_blocks(), live);
    fclose(file.stream);
}

TEST(StoredOpen, BareDataFromItsPlaceEndingWithinSigned32BitPositions)
{
    Container file = open_container(bytes_of("header payload"));
    clear_boxes();
    long live = heap_live_blocks();
    // "header " takes 7 bytes, so the data is "payload", from byte 7 to the end of the file. No
    // size word is involved.
    ChunkReader *r = chunk_open_stored(file.stream, 7, 7, "payload.bin");
    ASSERT_TRUE(r);
    EXPECT_EQ(chunk_output_size(r), 7u);
    EXPECT_EQ(read_all(r), bytes_of("payload"));
    chunk_close(r);
    // 0x7FFFFFF0 + 0x0F is 0x7FFFFFFF, the last position allowed, and one byte more is refused.
    // The last row adds up to 2^32, which wraps to 0 in 32 bits and would pass a check done in
    // that width. The first row opens although the file has 14 bytes, so the open judges the
    // positions and not the file's length.
    const struct {
        uint32_t position, length;
        bool opens;
    } ends[] = {
        {0x7FFFFFF0u, 0x0Fu, true},
        {0x7FFFFFF0u, 0x10u, false},
        {0x80000000u, 0, false},
        {1, 0xFFFFFFFFu, false},
    };
    for (const auto &e : ends) {
        r = chunk_open_stored(file.stream, e.position, e.length, "payload.bin");
        EXPECT_EQ(r != nullptr, e.opens) << e.position << "+" << e.length;
        if (r)
            chunk_close(r);
    }
    // One box for each of the three refused rows, and none from the two opens that succeed.
    EXPECT_EQ(box_texts(), std::vector<std::string>(3, READ_FAILED_TEXT));
    EXPECT_EQ(heap_live_blocks(), live);
    fclose(file.stream);
}

TEST(StoredRead, BlocksUpToTheExactEndThenNothing)
{
    Bytes data = pattern_bytes(2 * CHUNK_BLOCK + 100, 1);
    Bytes chain = image();
    add_stored(&chain, data);
    Container file = open_container(chain);
    ChunkReader *r = chunk_open(file.stream, 0, "payload.bin");
    ASSERT_TRUE(r);
    EXPECT_EQ(read_all(r), data);
    unsigned char b[8];
    EXPECT_EQ(chunk_read(b, 1, 1, r), 0u);
    // Unlike fread, which returns 0 for items of size 0, chunk_read reports them all as read, even
    // at the end of the chunk.
    EXPECT_EQ(chunk_read(b, 0, 3, r), 3u) << "items of size 0 are always read";
    EXPECT_EQ(chunk_read(b, 4, 0, r), 0u);
    chunk_close(r);
    fclose(file.stream);
}

TEST(StoredRead, AskingMoreThanRemainsConsumesTheRestAndFails)
{
    Bytes chain = image();
    add_stored(&chain, bytes_of("0123456789"));
    Container file = open_container(chain);
    ChunkReader *r = chunk_open(file.stream, 0, "payload.bin");
    ASSERT_TRUE(r);
    unsigned char b[16] = {};
    // 3 items of 4 bytes ask for 12 with 10 left. Two whole items are counted, yet the last 2
    // bytes are copied and used up as well, so nothing remains for a smaller retry.
    EXPECT_EQ(chunk_read(b, 4, 3, r), 2u);
    EXPECT_EQ(std::string((char *)b, 10), "0123456789");
    EXPECT_EQ(r->remaining, 0u);
    EXPECT_EQ(chunk_read(b, 1, 1, r), 0u);
    chunk_close(r);
    fclose(file.stream);
}

TEST(StoredRead, ReadersSharingAStreamKeepTheirOwnPlace)
{
    Bytes chain = image();
    add_stored(&chain, bytes_of("abcdef"));
    add_compressed(&chain, bytes_of("uvwxyz"));
    Container file = open_container(chain);
    ChunkReader *stored = chunk_open(file.stream, 1, "payload.bin");
    ChunkReader *inflated = chunk_open(file.stream, 0, "payload.bin");
    ASSERT_TRUE(stored && inflated);
    std::string got;
    char b[3];
    for (int i = 0; i < 2; i++) {
        ASSERT_EQ(chunk_read(b, 3, 1, stored), 1u);
        got.append(b, 3);
        // Moves the shared stream to its start between the reads. A reader that relied on the
        // stream's position would now take image bytes, so each one has to seek to its own place
        // before it reads the file.
        fseek(file.stream, 0, SEEK_SET);
        ASSERT_EQ(chunk_read(b, 3, 1, inflated), 1u);
        got.append(b, 3);
    }
    EXPECT_EQ(got, "abcuvwdefxyz");
    chunk_close(inflated);
    chunk_close(stored);
    fclose(file.stream);
}

TEST(InflatedRead, LargeChunkInBlocks)
{
    Bytes data = pattern_bytes(300000, 2);
    // The long run packs very tightly, so a few input bytes have to yield many output blocks.
    data.insert(data.end(), 200000, 'a');
    Bytes chain = image();
    add_compressed(&chain, data);
    Container file = open_container(chain);
    ChunkReader *r = chunk_open(file.stream, 0, "payload.bin");
    ASSERT_TRUE(r);
    EXPECT_NE(r->compressed_size, 0u);
    EXPECT_EQ(read_all(r), data);
    chunk_close(r);
    fclose(file.stream);
}

TEST(InflatedRead, StreamShorterThanItsOutputSizeFailsAtItsEnd)
{
    Bytes data = pattern_bytes(CHUNK_BLOCK + 10, 3);
    Bytes chain = image();
    // The output size claims three blocks while the stream holds one block and 10 bytes. The open
    // cannot tell; the second read gets 10 bytes, then the stream's end, and counts no whole item.
    add_compressed(&chain, data, 3 * CHUNK_BLOCK);
    Container file = open_container(chain);
    ChunkReader *r = chunk_open(file.stream, 0, "payload.bin");
    ASSERT_TRUE(r);
    unsigned char b[CHUNK_BLOCK];
    EXPECT_EQ(chunk_read(b, CHUNK_BLOCK, 1, r), 1u);
    EXPECT_EQ(chunk_read(b, CHUNK_BLOCK, 1, r), 0u);
    EXPECT_EQ(chunk_read(b, 0, 1, r), 1u) << "length 0 succeeds even then";
    chunk_close(r);
    fclose(file.stream);
}

TEST(InflatedRead, GzipInPlaceOfZlibFailsTheFirstRead)
{
    Bytes chain = image();
    add_gzip(&chain, bytes_of("gzip is not zlib"));
    Container file = open_container(chain);
    ChunkReader *r = chunk_open(file.stream, 0, "payload.bin");
    ASSERT_TRUE(r) << "the open reads only the stream's first byte";
    unsigned char b[4];
    // A gzip stream begins with 0x1F, which the open lets through as zlib. The zlib header check
    // fails when the first bytes are inflated.
    EXPECT_EQ(chunk_read(b, 4, 1, r), 0u);
    chunk_close(r);
    fclose(file.stream);
}

TEST(InflatedRead, ReadsWithoutDemandingTheTrailer)
{
    Bytes data = bytes_of("the end of the stream is never demanded");
    Bytes stream = zlib_stream(data);
    // The checksum stands after the last data byte. A reader that insisted on reaching the
    // stream's end would fail here although all the output is available.
    stream.resize(stream.size() - 4); /* drop the Adler-32 trailer */
    Bytes payload;
    put_word(&payload, (uint32_t)data.size());
    payload.insert(payload.end(), stream.begin(), stream.end());
    Bytes chain = image();
    add_raw(&chain, payload, 0u - (uint32_t)payload.size());
    Container file = open_container(chain);
    ChunkReader *r = chunk_open(file.stream, 0, "payload.bin");
    ASSERT_TRUE(r);
    EXPECT_EQ(read_all(r), data);
    chunk_close(r);
    fclose(file.stream);
}

TEST(LzmaRead, LargeChunkInBlocksEndingInALongMatch)
{
    Bytes data = pattern_bytes(300000, 2);
    // LZMA codes the run as matches of at most 273 bytes, which need not line up with the blocks
    // read, so a match cut off by one read has to go on in the next. The last one must end exactly
    // at the output size.
    data.insert(data.end(), 200000, 'a');
    Bytes chain = image();
    add_lzma(&chain, data);
    Container file = open_container(chain);
    ChunkReader *r = chunk_open(file.stream, 0, "payload.bin");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->coder, CHUNK_LZMA);
    EXPECT_EQ(read_all(r), data);
    unsigned char b[1];
    EXPECT_EQ(chunk_read(b, 1, 1, r), 0u) << "nothing past the output size";
    EXPECT_EQ(chunk_read(b, 0, 1, r), 1u);
    chunk_close(r);
    fclose(file.stream);
}

/* The data must end exactly at the output size: a chunk claiming one byte
   more or less fails its last read, and so does a byte changed anywhere in
   the data, or data cut short. */
TEST(LzmaRead, DataNotEndingAtTheOutputSizeFailsTheLastRead)
{
    Bytes data = pattern_bytes(3 * CHUNK_BLOCK, 4);
    data.insert(data.end(), 5000, 'z');
    struct Case {
        std::string what;
        Bytes chain;
        size_t claimed;
    };
    std::vector<Case> cases;
    // A claim one byte short fails as well: every claimed byte could be produced, but the data
    // does not end there.
    for (int64_t delta : {-1, 1}) {
        Case c = {"output size " + std::to_string(delta), image(), data.size() + delta};
        add_lzma(&c.chain, data, (int64_t)c.claimed);
        cases.push_back(c);
    }
    Bytes good = image();
    add_lzma(&good, data);
    // The data lies between the output size and LZMA header in front and the chunk's 4-byte size
    // word behind. Changes are kept inside it so that the open still succeeds.
    size_t data_start = image().size() + 4 + CHUNK_LZMA_HEADER, data_end = good.size() - 4;
    // The step is just over 1/23 of the data, which gives at most 23 samples however well the data
    // packs. The first one changes the very first data byte.
    for (size_t at = data_start; at < data_end; at += (data_end - data_start) / 23 + 1) {
        Case c = {"byte " + std::to_string(at - data_start) + " of the data changed", good, data.size()};
        c.chain[at] ^= 0x10;
        cases.push_back(c);
    }
    Case last = {"last byte of the data changed", good, data.size()};
    last.chain[data_end - 1] ^= 1;
    cases.push_back(last);
    Bytes stream = lzma_stream_of(data);
    Bytes payload;
    put_word(&payload, (uint32_t)data.size());
    // The size word below is worked out from the shortened payload, so the chain stays consistent
    // and only the LZMA data is a byte short.
    payload.insert(payload.end(), stream.begin(), stream.end() - 1);
    Case cut = {"data cut by a byte", image(), data.size()};
    add_raw(&cut.chain, payload, 0u - (uint32_t)payload.size());
    cases.push_back(cut);
    for (const Case &c : cases) {
        Container file = open_container(c.chain);
        ChunkReader *r = chunk_open(file.stream, 0, "payload.bin");
        ASSERT_TRUE(r) << c.what;
        Bytes read = read_all(r);
        EXPECT_LT(read.size(), c.claimed) << c.what;
        chunk_close(r);
        fclose(file.stream);
    }
}

/* A stream in blocks reads whole across its blocks, whatever the items'
   sizes against the blocks' and the reader's own, and nothing past its
   output size; the decoder is set up again, not held again, at each
   block. */
TEST(LzmaBlocksRead, ReadsAcrossBlocksInItemsOfAnySize)
{
    Bytes data = pattern_bytes(70000, 6);
    data.insert(data.end(), 30000, 'q');
    Bytes chain = image();
    add_lzma_blocks(&chain, data, 3 * CHUNK_BLOCK + 5);
    // The items run from a single byte through sizes that do not divide a block, a reader's block
    // and one whole LZMA block, to 20000 bytes.
    for (uint32_t item : {1u, 999u, CHUNK_BLOCK, 3 * CHUNK_BLOCK + 5, 20000u}) {
        Container file = open_container(chain);
        long live = heap_live_blocks();
        ChunkReader *r = chunk_open(file.stream, 0, "payload.bin");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->coder, CHUNK_LZMA);
        // Counted after the open, when the decoder already holds its memory. Reading through all
        // the blocks must leave this number as it is.
        long held = heap_live_blocks();
        Bytes read(data.size());
        uint32_t whole = (uint32_t)data.size() / item;
        EXPECT_EQ(chunk_read(read.data(), item, whole, r), whole) << item;
        uint32_t rest = (uint32_t)data.size() - whole * item;
        // Of the 100000 bytes, items of 999 leave a rest of 100. Items of 1 and of 20000 leave 0,
        // and the read then returns 1 by the rule for items of size 0.
        EXPECT_EQ(chunk_read(read.data() + whole * item, rest, 1, r), 1u) << item;
        EXPECT_EQ(read, data) << item;
        EXPECT_EQ(heap_live_blocks(), held) << item;
        unsigned char b[1];
        EXPECT_EQ(chunk_read(b, 1, 1, r), 0u) << "nothing past the output size";
        chunk_close(r);
        EXPECT_EQ(heap_live_blocks(), live);
        fclose(file.stream);
    }
}

/* Every block must end at its length, the last at the payload's end, and
   the blocks must give exactly the output size: anything else fails a
   read before the whole output comes out. */
TEST(LzmaBlocksRead, DamagedBlocksFailARead)
{
    Bytes data = pattern_bytes(5 * CHUNK_BLOCK, 7);
    // The five read blocks of data make three LZMA blocks, the last one half full.
    const uint32_t block = 2 * CHUNK_BLOCK;
    Bytes stream = lzma_blocks_stream_of(data, block);
    const size_t first = CHUNK_LZMA_BLOCKS_HEADER; /* the first block's length word */
    uint32_t first_length = load_le32(stream.data() + first);
    // Each block is its length word followed by that many bytes, so the second length word stands
    // right behind the first block's data.
    const size_t second = first + 4 + first_length;
    struct Case {
        std::string what;
        Bytes stream;
        // -1 stands for the true size of the data; the first three cases carry a claim of their
        // own.
        int64_t claimed;
    };
    std::vector<Case> cases = {
        {"output size one byte short", stream, (int64_t)data.size() - 1},
        {"output size one byte over", stream, (int64_t)data.size() + 1},
        {"output size one block over", stream, (int64_t)data.size() + block},
    };
    for (int64_t delta : {-1, 1}) {
        Case c = {"second block's length " + std::to_string(delta), stream, -1};
        // A length off by one also makes the reader look for the third block's length word one
        // byte away from its place.
        store_le32(c.stream.data() + second, load_le32(stream.data() + second) + (uint32_t)delta);
        cases.push_back(c);
    }
    Case bigger = {"block size one byte more", stream, -1};
    // The block size stands at byte 6, after the mark, the properties and the 4-byte dictionary
    // size. The first block would now have to give one byte more than its data holds.
    store_le32(bigger.stream.data() + 6, block + 1);
    cases.push_back(bigger);
    Case empty = {"first block without data", Bytes(stream.begin(), stream.begin() + first), -1};
    // A length word of 0 takes the place of the first block, with the second and third blocks
    // following intact.
    put_word(&empty.stream, 0);
    empty.stream.insert(empty.stream.end(), stream.begin() + second, stream.end());
    cases.push_back(empty);
    Case after = {"a byte after the last block", stream, -1};
    after.stream.push_back(0);
    cases.push_back(after);
    Case cut = {"last block cut by a byte", stream, -1};
    cut.stream.pop_back();
    cases.push_back(cut);
    // Starts at the second block's data and runs to the end of the stream, so the first block
    // stays good and the damage is met after a block has been read.
    for (size_t at = second + 4; at < stream.size(); at += (stream.size() - second) / 11 + 1) {
        Case c = {"byte " + std::to_string(at) + " changed", stream, -1};
        c.stream[at] ^= 0x21;
        cases.push_back(c);
    }
    for (const Case &c : cases) {
        Bytes payload;
        put_word(&payload, c.claimed < 0 ? (uint32_t)data.size() : (uint32_t)c.claimed);
        payload.insert(payload.end(), c.stream.begin(), c.stream.end());
        Bytes chain = image();
        add_raw(&chain, payload, 0u - (uint32_t)payload.size());
        Container file = open_container(chain);
        long live = heap_live_blocks();
        ChunkReader *r = chunk_open(file.stream, 0, "payload.bin");
        // The open has to accept each of these streams, since the damage lies beyond what it
        // checks.
        ASSERT_TRUE(r) << c.what;
        Bytes read = read_all(r);
        // LZMA carries no checksum of its own, so a changed byte can decode to other bytes; output
        // that differs from the data counts here as well as a read that stops short.
        EXPECT_TRUE(read.size() < chunk_output_size(r) || read != data) << c.what;
        chunk_close(r);
        EXPECT_EQ(heap_live_blocks(), live) << c.what;
        fclose(file.stream);
    }
}

} // namespace
