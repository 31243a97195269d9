#include <gtest/gtest.h>

#include <string.h>

#include <zlib.h>

#include "builder/deflate_encode.h"
#include "tests/builder/builder_fixture.h"

namespace {

/* Inflates stream as the strictest reader would: it must end, checksum
   included, exactly at its last byte. */
bool inflates_exactly_to(const Bytes &stream, const Bytes &expected)
{
    z_stream z;
    memset(&z, 0, sizeof z);
    inflateInit(&z);
    Bytes out(expected.size() + 1);
    z.next_in = const_cast<Bytef *>(stream.data());
    z.avail_in = (uInt)stream.size();
    z.next_out = out.data();
    z.avail_out = (uInt)out.size();
    int code = inflate(&z, Z_FINISH);
    out.resize(z.total_out);
    bool ok = code == Z_STREAM_END && z.avail_in == 0 && out == expected;
    inflateEnd(&z);
    return ok;
}

struct Encoded {
    DeflateResult result;
    uint32_t written;
    Bytes stream;
};

Encoded encode(const Bytes &data, uint32_t segment, uint32_t limit = PACK_FILE_LIMIT, bool from_file = false)
{
    std::string folder = scratch_folder();
    std::string in_path = join_path(folder, "in"), out_path = join_path(folder, "out");
    write_file(in_path, data);
    FILE *in = fopen(in_path.c_str(), "rb");
    FILE *out = fopen(out_path.c_str(), "wb");
    ChunkSource source = {from_file ? in : nullptr, from_file ? nullptr : data.data(), (uint32_t)data.size(), "in"};
    Encoded e;
    e.result = deflate_encode(&source, out, DEFLATE_LEVEL_DEFAULT, segment, limit, &e.written);
    fclose(out);
    fclose(in);
    e.stream = read_file(out_path);
    return e;
}

Bytes mixed_data()
{
    Bytes b;
    for (int i = 0; i < 6; i++) {
        Bytes t = bytes_of(std::string(700 + i * 13, (char)('a' + i)) + "Zażółć gęślą jaźń " + std::to_string(i));
        Bytes n = pattern_bytes(900 + i * 101, i);
        b.insert(b.end(), t.begin(), t.end());
        b.insert(b.end(), n.begin(), n.end());
    }
    return b;
}

/* Segments spliced at every bit position: small segment sizes end blocks
   at all alignments, and noise makes libdeflate emit stored blocks, which
   must start on a byte boundary of the whole stream. */
TEST(DeflateEncode, SplicedSegmentsMakeOneStandardStream)
{
    Bytes inputs[] = {mixed_data(), pattern_bytes(5000, 8), bytes_of(std::string(20000, 'x')), Bytes(1, 7), Bytes()};
    const uint32_t segments[] = {1, 2, 3, 5, 8, 13, 64, 333, 1000, 4096, DEFLATE_SEGMENT};
    for (const Bytes &input : inputs) {
        for (uint32_t segment : segments) {
            if (segment < 13 && input.size() > 5000)
                continue; /* thousands of segments teach nothing more */
            Encoded e = encode(input, segment);
            ASSERT_EQ(e.result, DEFLATE_DONE);
            EXPECT_EQ(e.written, e.stream.size());
            EXPECT_TRUE(inflates_exactly_to(e.stream, input))
                << input.size() << " bytes in segments of " << segment;
        }
    }
    Bytes m = mixed_data();
    EXPECT_EQ(encode(m, 1000, PACK_FILE_LIMIT, true).stream, encode(m, 1000).stream) << "a file gives the same";
}

/* Segments of a MiB and more are compressed several at once, in rounds:
   five segments make a full round and one more. The spliced stream is one
   standard stream, the same from a file, and stops at the limit. */
TEST(DeflateEncode, SegmentsCompressedAtOnceMakeOneStream)
{
    const uint32_t segment = 1u << 20;
    Bytes input;
    while (input.size() < 5 * segment + 12345) {
        Bytes m = mixed_data();
        input.insert(input.end(), m.begin(), m.end());
        Bytes n = pattern_bytes(30000, (uint32_t)input.size());
        input.insert(input.end(), n.begin(), n.end());
    }
    Encoded e = encode(input, segment);
    ASSERT_EQ(e.result, DEFLATE_DONE);
    EXPECT_TRUE(inflates_exactly_to(e.stream, input));
    EXPECT_EQ(encode(input, segment, PACK_FILE_LIMIT, true).stream, e.stream) << "a file gives the same";
    Encoded over = encode(input, segment, (uint32_t)e.stream.size() - 1);
    EXPECT_EQ(over.result, DEFLATE_TOO_LARGE);
    EXPECT_LE(over.stream.size(), e.stream.size() - 1);
}

TEST(DeflateEncode, StopsAtTheLimit)
{
    Bytes m = mixed_data();
    Encoded whole = encode(m, 777);
    ASSERT_EQ(whole.result, DEFLATE_DONE);
    uint32_t size = (uint32_t)whole.stream.size();
    EXPECT_EQ(encode(m, 777, size).result, DEFLATE_DONE);
    Encoded over = encode(m, 777, size - 1);
    EXPECT_EQ(over.result, DEFLATE_TOO_LARGE);
    EXPECT_LE(over.stream.size(), size - 1u);
}

/* The stronger encoder earns its place: smaller than zlib -9 on text. */
TEST(DeflateEncode, SmallerThanZlibNine)
{
    Bytes text;
    for (int i = 0; i < 3000; i++) {
        Bytes line = bytes_of("Linia " + std::to_string(i * 7919 % 1000) + ": rozdział " + std::to_string(i / 9) +
                              ", strona " + std::to_string(i % 37) + ".\r\n");
        text.insert(text.end(), line.begin(), line.end());
    }
    EXPECT_LT(encode(text, DEFLATE_SEGMENT).stream.size(), zlib_stream(text).size());
}

}  // namespace
