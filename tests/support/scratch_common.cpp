/*
 * Reads and writes whole test files through C streams and fills in message texts, with no call
 * special to one system.
 */
#include <stdio.h>
#include <string.h>

#include "tests/support/scratch.h"

void write_file(const std::string &path, const Bytes &content)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        return;
    if (!content.empty())
        fwrite(content.data(), 1, content.size(), f);
    fclose(f);
}

Bytes read_file(const std::string &path, bool *exists)
{
    Bytes content;
    FILE *f = fopen(path.c_str(), "rb");
    // Set before the early return, since an unreadable file and an empty one both give no bytes.
    if (exists)
        *exists = f != nullptr;
    if (!f)
        return content;
    unsigned char block[65536];
    size_t n;
    while ((n = fread(block, 1, sizeof block, f)) > 0)
        content.insert(content.end(), block, block + n);
    fclose(f);
    return content;
}

bool file_exists(const std::string &path)
{
    bool exists = false;
    FILE *f = fopen(path.c_str(), "rb");
    if (f) {
        exists = true;
        fclose(f);
    }
    return exists;
}

std::string message(const char *format, const std::string &argument)
{
    // The "%s" itself goes, so two bytes stay spare: "a %s" with "xyz" gets 4 + 3 + 1 = 8 and
    // needs 6.
    std::vector<char> b(strlen(format) + argument.size() + 1);
    snprintf(b.data(), b.size(), format, argument.c_str());
    return b.data();
}
