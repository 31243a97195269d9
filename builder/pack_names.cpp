/* The file-name rules of a release (pack_names.h): what one part of a name
   may hold, and letter case as Windows folds it. */
#include "builder/pack_names.h"

#include <stdio.h>
#include <string.h>

/* The upper-case byte of each lower-case letter of code page 1250 above
   ASCII (Unicode's simple upper-case mapping where it stays in the code
   page); every other byte is its own. */
static const unsigned char UPPER_PAIRS[][2] = {
    {0x9A, 0x8A}, {0x9C, 0x8C}, {0x9D, 0x8D}, {0x9E, 0x8E}, {0x9F, 0x8F}, {0xB3, 0xA3},
    {0xB9, 0xA5}, {0xBA, 0xAA}, {0xBE, 0xBC}, {0xBF, 0xAF},
};

static unsigned char upper_byte(unsigned char c)
{
    if (c >= 'a' && c <= 'z')
        return (unsigned char)(c - 'a' + 'A');
    /* 0xE0..0xFE are the lower-case forms of 0xC0..0xDE, but for the
       division sign 0xF7. */
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7)
        return (unsigned char)(c - 0x20);
    for (const unsigned char *pair : UPPER_PAIRS)
        if (pair[0] == c)
            return pair[1];
    return c;
}

std::string windows_folded(const std::string &name)
{
    std::string folded = name;
    for (char &c : folded)
        c = (char)upper_byte((unsigned char)c);
    return folded;
}

int same_windows_name(const std::string &a, const std::string &b)
{
    return windows_folded(a) == windows_folded(b);
}

static const char *const DEVICES[] = {
    "CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$",
    "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7", "COM8", "COM9",
    "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9",
};

static int is_hex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

std::string name_part_fault(const std::string &part)
{
    char why[160];
    for (unsigned char c : part) {
        if (c < 0x20 || c == 0x7F) {
            snprintf(why, sizeof why, "holds the control character U+%04X", (unsigned)c);
            return why;
        }
    }
    for (char c : part) {
        if (strchr("<>:\"/\\|?*", c)) {
            snprintf(why, sizeof why, "holds '%c', which Windows names cannot", c);
            return why;
        }
    }
    if (!part.empty() && (part.back() == '.' || part.back() == ' '))
        return "ends in '.' or ' ', which Windows drops";
    /* Windows reads a device name in the part before the first '.', the
       blanks before that '.' dropped. */
    std::string folded = windows_folded(part);
    std::string base = folded.substr(0, folded.find('.'));
    while (!base.empty() && base.back() == ' ')
        base.pop_back();
    for (const char *device : DEVICES) {
        if (base == device) {
            snprintf(why, sizeof why, "is read as the device name %s on Windows", device);
            return why;
        }
    }
    size_t digits = 0;
    while (3 + digits < folded.size() && is_hex(folded[3 + digits]))
        digits++;
    if (folded.compare(0, 3, "WYX") == 0 && digits >= 1 && digits <= 4 && folded.substr(3 + digits) == ".TMP")
        return "is named like the patcher's temporary files (wyx, 1 to 4 hex digits, .tmp), which it "
               "deletes as leftovers";
    return "";
}
