/*
 * Runs the UTF-8 decoder and encoder over tables of boundary cases, then sends every code point up
 * to just past the last through both. The tables keep their bytes as hex text, which one helper
 * turns into raw bytes for both table tests. The decoder rows include malformed and truncated
 * input, while the encoder rows show that a value without a form of its own becomes U+FFFD.
 */
#include <gtest/gtest.h>

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "messages/utf8.h"

namespace {

/* Each row: bytes in hex, how many of them may be read, and what the
   decoder must say: the length of the form (0: none) and its code point. */
struct DecodeCase {
    const char *hex;
    // The limit handed to the decoder, kept apart from the bytes in hex: the second "C5 81" row
    // gives 1, so the continuation byte lies in memory but must not be used.
    size_t length;
    size_t expected;
    // Not compared when expected is 0; those rows check that the output is left alone.
    uint32_t point;
    const char *reason;
};

const DecodeCase DECODE_CASES[] = {
    {"41", 1, 1, 0x41, "ASCII alone"},
    {"00", 1, 1, 0, "a NUL is a character like any other"},
    {"7F", 1, 1, 0x7F, "the last one-byte form"},
    {"C2 80", 2, 2, 0x80, "the first two-byte form"},
    {"C5 81", 2, 2, 0x141, "Ł"},
    {"DF BF", 2, 2, 0x7FF, "the last two-byte form"},
    {"E0 A0 80", 3, 3, 0x800, "the first three-byte form"},
    {"E2 82 AC", 3, 3, 0x20AC, "the euro sign"},
    {"ED 9F BF", 3, 3, 0xD7FF, "just below the surrogates"},
    {"EE 80 80", 3, 3, 0xE000, "just above the surrogates"},
    {"EF BF BD", 3, 3, 0xFFFD, "the replacement character"},
    {"EF BF BF", 3, 3, 0xFFFF, "the last three-byte form"},
    {"F0 90 80 80", 4, 4, 0x10000, "the first four-byte form"},
    {"F4 8F BF BF", 4, 4, 0x10FFFF, "the last code point"},
    {"C5 81 41", 3, 2, 0x141, "reads only its own form"},
    {"", 0, 0, 0, "nothing to read"},
    {"80", 1, 0, 0, "a continuation byte starts nothing"},
    {"BF", 1, 0, 0, "a continuation byte starts nothing"},
    {"C0 80", 2, 0, 0, "overlong NUL"},
    {"C1 BF", 2, 0, 0, "overlong two-byte form"},
    {"E0 9F BF", 3, 0, 0, "overlong three-byte form"},
    {"F0 8F BF BF", 4, 0, 0, "overlong four-byte form"},
    {"ED A0 80", 3, 0, 0, "the first surrogate"},
    {"ED BF BF", 3, 0, 0, "the last surrogate"},
    {"F4 90 80 80", 4, 0, 0, "past U+10FFFF"},
    {"F5 80 80 80", 4, 0, 0, "a lead byte past U+10FFFF"},
    {"F8 88 80 80 80", 5, 0, 0, "five-byte forms are none"},
    {"FF", 1, 0, 0, "never in UTF-8"},
    {"C5", 1, 0, 0, "cut by the end of the length"},
    {"C5 81", 1, 0, 0, "cut by the length though the byte is there"},
    {"E2 82", 2, 0, 0, "three-byte form cut short"},
    {"E2 41 AC", 3, 0, 0, "a byte that continues nothing"},
    {"C5 00", 2, 0, 0, "a terminator inside the form"},
    {"F0 90 80 41", 4, 0, 0, "the last continuation missing"},
};

// Returns the number of bytes written. The caller provides the room, and the digits must come in
// pairs, because each byte moves p on by two: "C5 81" gives 0xC5, 0x81 and 2.
size_t from_hex(const char *hex, unsigned char *to)
{
    size_t n = 0;
    for (const char *p = hex; *p;) {
        if (*p == ' ') {
            p++;
            continue;
        }
        unsigned value = 0;
        sscanf(p, "%2x", &value);
        to[n++] = (unsigned char)value;
        p += 2;
    }
    return n;
}

TEST(Utf8, DecodeCases)
{
    for (const DecodeCase &c : DECODE_CASES) {
        unsigned char bytes[8] = {0};
        from_hex(c.hex, bytes);
        // A marker above U+10FFFF, so no valid form decodes to it; finding it again after a 0
        // result shows that the decoder did not write to point.
        uint32_t point = 0xABCDEF;
        EXPECT_EQ(utf8_decode(bytes, c.length, &point), c.expected) << c.hex << ": " << c.reason;
        EXPECT_EQ(point, c.expected ? c.point : 0xABCDEFu) << c.hex << ": " << c.reason;
    }
}

struct EncodeCase {
    uint32_t point;
    const char *hex;
    const char *reason;
};

const EncodeCase ENCODE_CASES[] = {
    {0x41, "41", "ASCII"},
    {0x80, "C2 80", "two bytes from U+0080"},
    {0x17C, "C5 BC", "ż"},
    {0x800, "E0 A0 80", "three bytes from U+0800"},
    {0xFFFF, "EF BF BF", "the last three-byte point"},
    {0x1F600, "F0 9F 98 80", "outside the basic plane"},
    {0x10FFFF, "F4 8F BF BF", "the last code point"},
    {0xD800, "EF BF BD", "a surrogate has no form: U+FFFD"},
    {0xDFFF, "EF BF BD", "a surrogate has no form: U+FFFD"},
    {0x110000, "EF BF BD", "past U+10FFFF: U+FFFD"},
};

TEST(Utf8, EncodeCases)
{
    for (const EncodeCase &c : ENCODE_CASES) {
        unsigned char expected[8], got[UTF8_MAX_BYTES];
        size_t n = from_hex(c.hex, expected);
        // Stops the test on a wrong length, since the comparison below would otherwise read bytes
        // of got that may never have been set.
        ASSERT_EQ(utf8_encode(c.point, got), n) << c.reason;
        EXPECT_EQ(memcmp(got, expected, n), 0) << c.reason;
    }
}

/* Every scalar value survives the way there and back, and every other
   point comes back as U+FFFD. */
TEST(Utf8, EveryCodePointRoundTrips)
{
    // The bound is inclusive, so 0x110000 tests the first value past the range. The assertions in
    // the loop end it at the first mismatch instead of reporting up to a million.
    for (uint32_t point = 0; point <= 0x110000; point++) {
        unsigned char form[UTF8_MAX_BYTES];
        size_t n = utf8_encode(point, form);
        uint32_t back = 0;
        ASSERT_EQ(utf8_decode(form, n, &back), n) << point;
        // For example, 0xD7FF is a scalar value and must come back unchanged, while 0xD800 is
        // encoded as EF BF BD, giving n = 3 and back = 0xFFFD.
        int scalar = point <= 0x10FFFF && (point < 0xD800 || point > 0xDFFF);
        ASSERT_EQ(back, scalar ? point : 0xFFFDu) << point;
    }
}

}  // namespace
