#ifndef WYX_PAYLOAD_PE_FIELDS_H
#define WYX_PAYLOAD_PE_FIELDS_H

#include <stdint.h>
#include <stdio.h>

/* Reading the headers of a Windows executable (PE), once per file: the
   patcher needs the two places that signing rewrites, the builder also
   where the image ends (builder/pe_image.h), and both take them from
   pe_headers_read.

   Signing rewrites the CheckSum field of the optional header and the
   security directory entry, which points at the certificate table that
   signing appends at the end of the file (after zero padding to a multiple
   of 8 bytes). The seal leaves both out of the image's checksum, and the
   container of a signed patcher ends where its certificate table begins. */

struct PeSigningFields {
    int is_pe;                /* 1 when the file has "MZ" and "PE\0\0" headers
                                 and an optional header up to its CheckSum
                                 that fit it; every other field is 0 if not */
    uint32_t checksum_offset; /* file offset of the 4-byte CheckSum */
    uint32_t security_offset; /* file offset of the 8-byte security entry, 0
                                 when the optional header holds none (too
                                 short, or NumberOfRvaAndSizes leaves it out) */
    uint32_t table_offset;    /* the certificate table as the entry gives it; */
    uint32_t table_size;      /* both 0 when there is none */
};

/* What the headers say, as far as the file holds them. */
struct PeHeaders {
    int is_pe;                /* 1 when the file has "MZ" and "PE\0\0" headers
                                 with a whole COFF header; every other field
                                 is 0 if not */
    uint32_t section_count;   /* NumberOfSections */
    uint32_t symbol_table;    /* PointerToSymbolTable, 0 when stripped */
    uint32_t symbol_count;    /* NumberOfSymbols */
    uint32_t optional_offset; /* file offset of the optional header */
    uint32_t optional_size;   /* SizeOfOptionalHeader, as the COFF header says:
                                 it may reach past the file */
    int has_size_of_headers;  /* 1 when the optional header holds SizeOfHeaders
                                 and the file holds that part of it */
    uint32_t size_of_headers; /* SizeOfHeaders then, 0 if not */
    PeSigningFields signing;
};

/* Reads the headers of the file open as stream (file_size bytes) into
   *headers: the DOS header, the COFF header and the optional header up to
   the end of a PE32+ security entry, each once. A file that is no PE
   executable, or whose headers do not fit it, gives is_pe 0. Returns 0
   only when a read fails. Shows nothing; the stream is left anywhere. */
int pe_headers_read(FILE *stream, uint32_t file_size, PeHeaders *headers);

/* pe_headers_read for the signing fields alone. */
int pe_signing_fields(FILE *stream, uint32_t file_size, PeSigningFields *fields);

/* Where the payload container of a file of file_size bytes ends: where its
   certificate table begins when the security entry points at a table that
   ends exactly at the end of the file, the end of the file otherwise. */
uint32_t container_end(const PeSigningFields *fields, uint32_t file_size);

/* Reads the headers of stream and gives container_end in *end, and the
   file's size in *file_size. Returns 0 when the stream cannot seek, tell or
   be read, or the file is 2 GiB or larger. Shows nothing. */
int find_container_end(FILE *stream, uint32_t *end, uint32_t *file_size);

#endif
