#ifndef WYX_BUILDER_PE_IMAGE_H
#define WYX_BUILDER_PE_IMAGE_H

#include <stdint.h>
#include <stdio.h>

#include "payload/pe_fields.h"

/* Where the image of a Windows executable (PE) ends in its file, so that the
   builder can tell an empty patcher from one that already carries data
   after its image (a payload, or a signature), and so that a listing knows
   where the chain must begin. Built on the patcher's own reading of the
   headers (payload/pe_fields.h), which it reads once. */

enum PeImageResult {
    PE_IMAGE_FOUND,       /* image->end is set */
    PE_IMAGE_NOT_PE,      /* no "MZ" header or no "PE\0\0" signature */
    PE_IMAGE_DAMAGED,     /* headers or sections reach past the file */
    PE_IMAGE_READ_FAILED  /* the stream could not be read */
};

/* A file's headers and the end of its image. */
struct PeImage {
    PeHeaders headers;    /* as pe_headers_read gives them, whatever the
                             result but PE_IMAGE_READ_FAILED */
    uint32_t end;         /* the end of the image; 0 unless found */
    int signed_image;     /* 1 when the security entry gives a certificate
                             table and the section table fits the file, 0
                             otherwise */
};

/* Reads the headers of the executable open as stream (file_size bytes) and
   sets image->end to the end of its image: the largest of the end of the
   headers (SizeOfHeaders), the end of every section's raw data and the end
   of the COFF symbol table with its string table (kept by an unstripped
   MinGW build). The certificate table of a signed file lies outside the
   image. Shows nothing. */
PeImageResult pe_image_read(FILE *stream, uint32_t file_size, PeImage *image);

#endif
