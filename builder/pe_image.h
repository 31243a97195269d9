#ifndef WYX_BUILDER_PE_IMAGE_H
#define WYX_BUILDER_PE_IMAGE_H

#include <stdint.h>
#include <stdio.h>

/* Where the image of a Windows executable (PE) ends in its file, so that the
   builder can tell an empty patcher from one that already carries data
   after its image (a payload, or a signature), and so that a listing knows
   where the chain must begin. */

enum PeImageResult {
    PE_IMAGE_FOUND,       /* *end is set */
    PE_IMAGE_NOT_PE,      /* no "MZ" header or no "PE\0\0" signature */
    PE_IMAGE_DAMAGED,     /* headers or sections reach past the file */
    PE_IMAGE_READ_FAILED  /* the stream could not be read */
};

/* Reads the headers of the executable open as stream (file_size bytes) and
   sets *end to the end of its image: the largest of the end of the headers
   (SizeOfHeaders), the end of every section's raw data and the end of the
   COFF symbol table with its string table (kept by an unstripped MinGW
   build). The certificate table of a signed file lies outside the image.
   *signed_image is set to 1 when the file has a certificate table, 0
   otherwise. Shows nothing. */
PeImageResult pe_image_end(FILE *stream, uint32_t file_size, uint32_t *end, int *signed_image);

#endif
