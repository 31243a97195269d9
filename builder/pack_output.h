#ifndef WYX_BUILDER_PACK_OUTPUT_H
#define WYX_BUILDER_PACK_OUTPUT_H

/* The outputs of wyxpack: each written beside its final name (PATH.part)
   and put in its place only when complete, so that a failure leaves no
   half-written file and an existing output as it was. Failures are reported
   here (pack_report.h). */

#include <stdio.h>

struct PartFile {
    FILE *stream;   /* open while it is written; null once closed */
    char *part;     /* path + suffix (heap) */
    const char *path;
};

/* Refuses (PACK_BAD_INPUT) an output path that names an existing folder or
   the same file as input (given as what, "OLD" say): the output would take
   its place. Nonzero when path may be written; input may be null. */
int output_allowed(const char *path, const char *input, const char *what);

/* Creates path + suffix (".part") with mode ("wb", or "wb+" to read it back)
   and sets out up. Returns nonzero on success; 0 after a message (out of
   memory, path a folder, the file cannot be created), out then owning
   nothing. */
int part_create(PartFile *out, const char *path, const char *suffix, const char *mode);

/* Closes the stream of out, if open. Nonzero when all of it was written; 0
   after a message. */
int part_close(PartFile *out);

/* Ends out: with ok nonzero the part is closed and takes the place of path
   (replacing what was there); otherwise, or when that fails, it is removed.
   Returns nonzero when path now holds the complete output; 0 when ok was 0
   or after a message. Frees what out owns; safe on an out that
   part_create failed to set up. */
int part_finish(PartFile *out, int ok);

#endif
