#include "builder/pe_image.h"

#include <string.h>

#include "base/little_endian.h"
#include "builder/pack_files.h"

/* Sizes and offsets of the PE headers. */
const uint32_t DOS_HEADER_SIZE = 64;
const uint32_t DOS_NEW_HEADER_OFFSET = 0x3c;  /* e_lfanew */
const uint32_t COFF_HEADER_SIZE = 20;
const uint32_t SECTION_HEADER_SIZE = 40;
const uint32_t SYMBOL_SIZE = 18;
const uint32_t OPTIONAL_SIZE_OF_HEADERS = 60;
const uint32_t PE32_MAGIC = 0x10b;
const uint32_t PE32_DIRECTORIES = 96;         /* data directories in PE32 */
const uint32_t PE32_PLUS_DIRECTORIES = 112;   /* and in PE32+ */
const uint32_t SECURITY_DIRECTORY = 4;
const uint32_t MAX_SECTIONS = 96;

static uint32_t larger(uint32_t a, uint64_t b)
{
    return b > a ? (uint32_t)b : a;
}

PeImageResult pe_image_end(FILE *stream, uint32_t file_size, uint32_t *end, int *signed_image)
{
    unsigned char dos[DOS_HEADER_SIZE];
    unsigned char nt[4 + COFF_HEADER_SIZE];
    unsigned char optional[256];
    unsigned char section[SECTION_HEADER_SIZE];
    *end = 0;
    *signed_image = 0;

    /* Check: the DOS header fits the file. */
    if (file_size < DOS_HEADER_SIZE)
        return PE_IMAGE_NOT_PE;
    if (!read_at(stream, 0, dos, DOS_HEADER_SIZE))
        return PE_IMAGE_READ_FAILED;
    if (dos[0] != 'M' || dos[1] != 'Z')
        return PE_IMAGE_NOT_PE;
    uint32_t nt_offset = load_le32(dos + DOS_NEW_HEADER_OFFSET);
    /* Check: the signature and COFF header fit the file. */
    if ((uint64_t)nt_offset + sizeof nt > file_size)
        return PE_IMAGE_NOT_PE;
    if (!read_at(stream, nt_offset, nt, sizeof nt))
        return PE_IMAGE_READ_FAILED;
    if (memcmp(nt, "PE\0\0", 4) != 0)
        return PE_IMAGE_NOT_PE;

    const unsigned char *coff = nt + 4;
    uint32_t section_count = load_le16(coff + 2);
    uint32_t symbol_table = load_le32(coff + 8);
    uint32_t symbol_count = load_le32(coff + 12);
    uint32_t optional_size = load_le16(coff + 16);
    uint64_t optional_offset = (uint64_t)nt_offset + sizeof nt;
    uint64_t sections_offset = optional_offset + optional_size;
    /* Check: the optional header and the section table fit the file, and
       the optional header holds SizeOfHeaders. */
    if (optional_size < OPTIONAL_SIZE_OF_HEADERS + 4 || section_count > MAX_SECTIONS ||
        sections_offset + (uint64_t)section_count * SECTION_HEADER_SIZE > file_size)
        return PE_IMAGE_DAMAGED;
    uint32_t optional_read = optional_size < sizeof optional ? optional_size : (uint32_t)sizeof optional;
    if (!read_at(stream, (uint32_t)optional_offset, optional, optional_read))
        return PE_IMAGE_READ_FAILED;

    uint32_t image_end = load_le32(optional + OPTIONAL_SIZE_OF_HEADERS);
    uint32_t directories = load_le16(optional) == PE32_MAGIC ? PE32_DIRECTORIES : PE32_PLUS_DIRECTORIES;
    uint32_t security = directories + 8 * SECURITY_DIRECTORY;
    /* Check: the security directory entry lies inside what was read. */
    if (security + 8 <= optional_read && load_le32(optional + security + 4) != 0)
        *signed_image = 1;

    for (uint32_t i = 0; i < section_count; i++) {
        if (!read_at(stream, (uint32_t)(sections_offset + i * SECTION_HEADER_SIZE), section, SECTION_HEADER_SIZE))
            return PE_IMAGE_READ_FAILED;
        uint32_t raw_size = load_le32(section + 16);
        uint32_t raw_offset = load_le32(section + 20);
        if (raw_size != 0)
            image_end = larger(image_end, (uint64_t)raw_offset + raw_size);
    }

    if (symbol_table != 0) {
        uint64_t strings = (uint64_t)symbol_table + (uint64_t)symbol_count * SYMBOL_SIZE;
        unsigned char length[4];
        /* Check: the string table's length word lies inside the file. */
        if (strings + 4 > file_size)
            return PE_IMAGE_DAMAGED;
        if (!read_at(stream, (uint32_t)strings, length, 4))
            return PE_IMAGE_READ_FAILED;
        image_end = larger(image_end, strings + load_le32(length));
    }

    /* Check: the image ends inside the file. */
    if (image_end > file_size)
        return PE_IMAGE_DAMAGED;
    *end = image_end;
    return PE_IMAGE_FOUND;
}
