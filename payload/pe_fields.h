#ifndef WYX_PAYLOAD_PE_FIELDS_H
#define WYX_PAYLOAD_PE_FIELDS_H

#include <stdint.h>
#include <stdio.h>

/* The two places of a Windows executable (PE) that signing rewrites: the
   CheckSum field of the optional header and the security directory entry,
   which points at the certificate table that signing appends at the end of
   the file (after zero padding to a multiple of 8 bytes). The seal leaves
   both out of the image's checksum, and the container of a signed patcher
   ends where its certificate table begins. */

struct PeSigningFields {
    int is_pe;                /* 1 when the file has "MZ" and "PE\0\0" headers
                                 that fit it; every other field is 0 if not */
    uint32_t checksum_offset; /* file offset of the 4-byte CheckSum */
    uint32_t security_offset; /* file offset of the 8-byte security entry, 0
                                 when the optional header holds none */
    uint32_t table_offset;    /* the certificate table as the entry gives it; */
    uint32_t table_size;      /* both 0 when there is none */
};

/* Reads the headers of the file open as stream (file_size bytes) into
   *fields; a file that is no PE executable, or whose headers do not fit it,
   gives is_pe 0. Returns 0 only when a read fails. Shows nothing; the
   stream is left anywhere. */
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
