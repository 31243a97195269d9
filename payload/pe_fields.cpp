/* The one reader of a PE executable's headers, for the patcher's seal and
   container and for the builder's image end. */

#include "payload/pe_fields.h"

#include <string.h>

#include "base/little_endian.h"

/* Offsets of the PE headers. */
const uint32_t DOS_HEADER_SIZE = 64;
const uint32_t DOS_NEW_HEADER_OFFSET = 0x3c;   /* e_lfanew */
const uint32_t NT_HEADERS_SIZE = 24;           /* "PE\0\0" and the COFF header */
const uint32_t COFF_SECTION_COUNT = 4 + 2;     /* NumberOfSections */
const uint32_t COFF_SYMBOL_TABLE = 4 + 8;      /* PointerToSymbolTable */
const uint32_t COFF_SYMBOL_COUNT = 4 + 12;     /* NumberOfSymbols */
const uint32_t COFF_OPTIONAL_SIZE = 4 + 16;    /* SizeOfOptionalHeader */
const uint32_t OPTIONAL_SIZE_OF_HEADERS = 60;
const uint32_t OPTIONAL_CHECKSUM = 64;
const uint32_t PE32_MAGIC = 0x10b;
const uint32_t PE32_DIRECTORY_COUNT = 92;      /* NumberOfRvaAndSizes; the */
const uint32_t PE32_PLUS_DIRECTORY_COUNT = 108; /* directories follow it */
const uint32_t SECURITY_DIRECTORY = 4;
const uint32_t DIRECTORY_ENTRY_SIZE = 8;
/* The optional header up to the end of a PE32+ security entry. */
const uint32_t OPTIONAL_READ = PE32_PLUS_DIRECTORY_COUNT + 4 + (SECURITY_DIRECTORY + 1) * DIRECTORY_ENTRY_SIZE;

static int read_at(FILE *stream, uint32_t offset, unsigned char *buffer, uint32_t length)
{
    return fseek(stream, (long)offset, SEEK_SET) == 0 && fread(buffer, 1, length, stream) == length;
}

/* The signing fields of an optional header of which length bytes (at least
   up to the end of its CheckSum) were read at file offset optional_offset. */
static void signing_fields(const unsigned char *optional, uint32_t length, uint32_t optional_offset,
                           PeSigningFields *fields)
{
    fields->is_pe = 1;
    fields->checksum_offset = optional_offset + OPTIONAL_CHECKSUM;
    uint32_t count_at = load_le16(optional) == PE32_MAGIC ? PE32_DIRECTORY_COUNT : PE32_PLUS_DIRECTORY_COUNT;
    uint32_t entry_at = count_at + 4 + SECURITY_DIRECTORY * DIRECTORY_ENTRY_SIZE;
    /* Check: the header lists the security directory and holds its entry. */
    if (entry_at + DIRECTORY_ENTRY_SIZE > length || load_le32(optional + count_at) <= SECURITY_DIRECTORY)
        return;
    fields->security_offset = optional_offset + entry_at;
    fields->table_offset = load_le32(optional + entry_at);
    fields->table_size = load_le32(optional + entry_at + 4);
}

int pe_headers_read(FILE *stream, uint32_t file_size, PeHeaders *headers)
{
    unsigned char dos[DOS_HEADER_SIZE];
    unsigned char nt[NT_HEADERS_SIZE];
    unsigned char optional[OPTIONAL_READ];
    memset(headers, 0, sizeof *headers);
    /* Check: the DOS header fits the file. */
    if (file_size < DOS_HEADER_SIZE)
        return 1;
    if (!read_at(stream, 0, dos, DOS_HEADER_SIZE))
        return 0;
    if (dos[0] != 'M' || dos[1] != 'Z')
        return 1;
    uint32_t nt_offset = load_le32(dos + DOS_NEW_HEADER_OFFSET);
    /* Check: the signature and the COFF header fit the file. */
    if ((uint64_t)nt_offset + NT_HEADERS_SIZE > file_size)
        return 1;
    if (!read_at(stream, nt_offset, nt, NT_HEADERS_SIZE))
        return 0;
    if (memcmp(nt, "PE\0\0", 4) != 0)
        return 1;
    headers->is_pe = 1;
    headers->section_count = load_le16(nt + COFF_SECTION_COUNT);
    headers->symbol_table = load_le32(nt + COFF_SYMBOL_TABLE);
    headers->symbol_count = load_le32(nt + COFF_SYMBOL_COUNT);
    headers->optional_size = load_le16(nt + COFF_OPTIONAL_SIZE);
    headers->optional_offset = nt_offset + NT_HEADERS_SIZE;
    uint32_t length = headers->optional_size < OPTIONAL_READ ? headers->optional_size : OPTIONAL_READ;
    /* Check: the optional header holds SizeOfHeaders and fits the file. */
    if (length < OPTIONAL_SIZE_OF_HEADERS + 4 || (uint64_t)headers->optional_offset + length > file_size)
        return 1;
    if (!read_at(stream, headers->optional_offset, optional, length))
        return 0;
    headers->has_size_of_headers = 1;
    headers->size_of_headers = load_le32(optional + OPTIONAL_SIZE_OF_HEADERS);
    /* Check: the optional header holds its CheckSum. */
    if (length >= OPTIONAL_CHECKSUM + 4)
        signing_fields(optional, length, headers->optional_offset, &headers->signing);
    return 1;
}

int pe_signing_fields(FILE *stream, uint32_t file_size, PeSigningFields *fields)
{
    PeHeaders headers;
    int ok = pe_headers_read(stream, file_size, &headers);
    *fields = headers.signing;
    return ok;
}

uint32_t container_end(const PeSigningFields *fields, uint32_t file_size)
{
    /* Check: a table that ends the file, read without wrapping. */
    if (fields->table_size != 0 && fields->table_offset <= file_size &&
        file_size - fields->table_offset == fields->table_size)
        return fields->table_offset;
    return file_size;
}

int find_container_end(FILE *stream, uint32_t *end, uint32_t *file_size)
{
    if (fseek(stream, 0, SEEK_END) != 0)
        return 0;
    long size = ftell(stream);
    /* Check: positions are signed 32-bit (a failed tell gives -1). */
    if (size < 0 || size > 0x7FFFFFFFL)
        return 0;
    PeSigningFields fields;
    if (!pe_signing_fields(stream, (uint32_t)size, &fields))
        return 0;
    *file_size = (uint32_t)size;
    *end = container_end(&fields, (uint32_t)size);
    return 1;
}
