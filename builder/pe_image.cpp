/* The end of a PE executable's image, from its section table and symbol
   table, for the builder's checks of a stub and a patch. */

#include "builder/pe_image.h"

#include <string.h>

#include "base/little_endian.h"
#include "builder/pack_files.h"

/* Sizes and offsets of the section table and the symbol table. */
const uint32_t SECTION_HEADER_SIZE = 40;
const uint32_t SECTION_RAW_SIZE = 16;         /* SizeOfRawData */
const uint32_t SECTION_RAW_OFFSET = 20;       /* PointerToRawData */
const uint32_t SYMBOL_SIZE = 18;
const uint32_t MAX_SECTIONS = 96;

static uint32_t larger(uint32_t a, uint64_t b)
{
    return b > a ? (uint32_t)b : a;
}

PeImageResult pe_image_read(FILE *stream, uint32_t file_size, PeImage *image)
{
    unsigned char section[SECTION_HEADER_SIZE];
    const PeHeaders *headers = &image->headers;
    image->end = 0;
    image->signed_image = 0;
    if (!pe_headers_read(stream, file_size, &image->headers))
        return PE_IMAGE_READ_FAILED;
    if (!headers->is_pe)
        return PE_IMAGE_NOT_PE;

    uint64_t sections_offset = (uint64_t)headers->optional_offset + headers->optional_size;
    /* Check: the optional header and the section table fit the file, and
       the optional header holds SizeOfHeaders. */
    if (!headers->has_size_of_headers || headers->section_count > MAX_SECTIONS ||
        sections_offset + (uint64_t)headers->section_count * SECTION_HEADER_SIZE > file_size)
        return PE_IMAGE_DAMAGED;
    image->signed_image = headers->signing.table_size != 0;

    uint32_t image_end = headers->size_of_headers;
    for (uint32_t i = 0; i < headers->section_count; i++) {
        if (!read_at(stream, (uint32_t)(sections_offset + i * SECTION_HEADER_SIZE), section, SECTION_HEADER_SIZE))
            return PE_IMAGE_READ_FAILED;
        uint32_t raw_size = load_le32(section + SECTION_RAW_SIZE);
        uint32_t raw_offset = load_le32(section + SECTION_RAW_OFFSET);
        if (raw_size != 0)
            image_end = larger(image_end, (uint64_t)raw_offset + raw_size);
    }

    if (headers->symbol_table != 0) {
        uint64_t strings = (uint64_t)headers->symbol_table + (uint64_t)headers->symbol_count * SYMBOL_SIZE;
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
    image->end = image_end;
    return PE_IMAGE_FOUND;
}
