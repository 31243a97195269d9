/*
 * Converts test texts between code page 1250, UTF-16 and UTF-8, with UTF-16 as the middle form:
 * the two functions between code page 1250 and UTF-8 only chain the others. One table serves both
 * directions of the code page, read by index one way and searched the other. No function reports
 * an error; a unit that the code page lacks becomes a question mark.
 */
#include "tests/support/text_forms.h"

/* Code page 1250's bytes 0x80 to 0xFF, written here apart from the
   product's table (Python's cp1250 codec; the five undefined bytes stand for
   themselves, as Windows has them), so that the tests check the product's. */
static const char16_t HIGH[128] = {
    0x20AC, 0x0081, 0x201A, 0x0083, 0x201E, 0x2026, 0x2020, 0x2021,
    0x0088, 0x2030, 0x0160, 0x2039, 0x015A, 0x0164, 0x017D, 0x0179,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x0098, 0x2122, 0x0161, 0x203A, 0x015B, 0x0165, 0x017E, 0x017A,
    0x00A0, 0x02C7, 0x02D8, 0x0141, 0x00A4, 0x0104, 0x00A6, 0x00A7,
    0x00A8, 0x00A9, 0x015E, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x017B,
    0x00B0, 0x00B1, 0x02DB, 0x0142, 0x00B4, 0x00B5, 0x00B6, 0x00B7,
    0x00B8, 0x0105, 0x015F, 0x00BB, 0x013D, 0x02DD, 0x013E, 0x017C,
    0x0154, 0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0139, 0x0106, 0x00C7,
    0x010C, 0x00C9, 0x0118, 0x00CB, 0x011A, 0x00CD, 0x00CE, 0x010E,
    0x0110, 0x0143, 0x0147, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x00D7,
    0x0158, 0x016E, 0x00DA, 0x0170, 0x00DC, 0x00DD, 0x0162, 0x00DF,
    0x0155, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x013A, 0x0107, 0x00E7,
    0x010D, 0x00E9, 0x0119, 0x00EB, 0x011B, 0x00ED, 0x00EE, 0x010F,
    0x0111, 0x0144, 0x0148, 0x00F3, 0x00F4, 0x0151, 0x00F6, 0x00F7,
    0x0159, 0x016F, 0x00FA, 0x0171, 0x00FC, 0x00FD, 0x0163, 0x02D9,
};

static char16_t unit_of(unsigned char byte)
{
    // The table starts at byte 0x80: 0xA3 reads HIGH[0x23], which is 0x0141.
    return byte < 0x80 ? byte : HIGH[byte - 0x80];
}

std::u16string utf16_of_cp1250(const std::string &text)
{
    std::u16string wide;
    for (char c : text)
        wide.push_back(unit_of(static_cast<unsigned char>(c)));
    return wide;
}

// Tries the bytes 1 to 255 for each unit and keeps the question mark when none fits. A character
// above U+FFFF is two units and so gives two question marks.
std::string cp1250_of_utf16(const std::u16string &text)
{
    std::string bytes;
    for (char16_t unit : text) {
        char byte = '?';
        for (unsigned b = 1; b < 256; b++)
            if (unit_of(static_cast<unsigned char>(b)) == unit)
                byte = static_cast<char>(b);
        bytes.push_back(byte);
    }
    return bytes;
}

std::string utf8_of_utf16(const std::u16string &text)
{
    std::string bytes;
    for (size_t k = 0; k < text.size(); k++) {
        unsigned long point = text[k];
        if (point >= 0xD800 && point <= 0xDBFF && k + 1 < text.size()) {
            // Each half of a pair carries ten bits: 0xD83D 0xDE00 gives 0x10000 + 0xF400 + 0x200 =
            // 0x1F600. The second unit is used up here, so k moves past it.
            point = 0x10000 + ((point - 0xD800) << 10) + (text[k + 1] - 0xDC00);
            k++;
        }
        if (point < 0x80) {
            bytes.push_back(static_cast<char>(point));
        } else if (point < 0x800) {
            bytes.push_back(static_cast<char>(0xC0 | (point >> 6)));
            bytes.push_back(static_cast<char>(0x80 | (point & 0x3F)));
        } else if (point < 0x10000) {
            bytes.push_back(static_cast<char>(0xE0 | (point >> 12)));
            bytes.push_back(static_cast<char>(0x80 | ((point >> 6) & 0x3F)));
            bytes.push_back(static_cast<char>(0x80 | (point & 0x3F)));
        } else {
            bytes.push_back(static_cast<char>(0xF0 | (point >> 18)));
            bytes.push_back(static_cast<char>(0x80 | ((point >> 12) & 0x3F)));
            bytes.push_back(static_cast<char>(0x80 | ((point >> 6) & 0x3F)));
            bytes.push_back(static_cast<char>(0x80 | (point & 0x3F)));
        }
    }
    return bytes;
}

std::u16string utf16_of_utf8(const std::string &text)
{
    /* Well-formed UTF-8 only: the tests' own texts. */
    std::u16string wide;
    for (size_t k = 0; k < text.size();) {
        unsigned char lead = static_cast<unsigned char>(text[k]);
        // The lead byte's range gives the number of bytes that follow, and the mask below drops
        // its length bits: 0xC5 has one follower, 0xC5 & 0x1F is 5, and with 0x81 the point is 5 *
        // 64 + 1 = 0x141.
        int follow = lead < 0x80 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
        unsigned long point = follow == 0 ? lead : lead & (0x3F >> follow);
        for (int n = 1; n <= follow && k + n < text.size(); n++)
            point = (point << 6) | (static_cast<unsigned char>(text[k + n]) & 0x3F);
        k += follow + 1;
        if (point >= 0x10000) {
            // The reverse split: 0x1F600 less 0x10000 is 0xF600, whose high bits 0x3D give 0xD83D
            // and whose low ten bits 0x200 give 0xDE00.
            wide.push_back(static_cast<char16_t>(0xD800 + ((point - 0x10000) >> 10)));
            wide.push_back(static_cast<char16_t>(0xDC00 + ((point - 0x10000) & 0x3FF)));
        } else {
            wide.push_back(static_cast<char16_t>(point));
        }
    }
    return wide;
}

std::string utf8_of_cp1250(const std::string &text)
{
    return utf8_of_utf16(utf16_of_cp1250(text));
}

std::string cp1250_of_utf8(const std::string &text)
{
    return cp1250_of_utf16(utf16_of_utf8(text));
}
