#ifndef WYX_BUILDER_PACK_BUILD_H
#define WYX_BUILDER_PACK_BUILD_H

#include <vector>

#include "builder/pack_manifest.h"

/* wyxpack build: a patcher executable with the payload its manifest needs. */

struct BuildOptions {
    const char *stub;      /* the patcher as built, without payload */
    const char *new_dir;   /* the files as they are to be */
    const char *old_dir;   /* the files as installed; null when the manifest
                              has no difference step */
    const char *output;    /* the patch to write */
    int level;             /* deflate_encode's level */
    int diff_level;        /* the difference generator's level */
    int allow_stub_data;   /* accept a stub with data after its image */
    const char *streams;   /* the folder of plan's difference streams
                              (builder/stream_store.h); null for none */
};

/* Writes options->output: the stub's bytes followed by the chain of every
   chunk the manifest names, chunk 0 last. A chunk used by extraction steps
   holds the target's file from new_dir; one used by difference steps holds
   the difference stream from the target's old file (old_dir's, or new_dir's
   when an earlier difference step already rebuilt that target) to new_dir's;
   every step sharing a chunk must yield the same bytes. Chunk indices no
   step uses get the smallest valid chunk. The patch is written beside the
   output as OUTPUT.part and takes the output's name only when complete, so
   a failure leaves no half-written patch (and an existing output as it
   was). Returns nonzero on success, 0 after a message: a missing or
   unreadable input, a stub that is not a PE executable or (unless allowed)
   has data after its image, steps sharing a chunk with different bytes, a
   patch that would reach 2 GiB, an output that cannot be written. */
int pack_build(const ManifestView *manifest, const BuildOptions *options);

/* Reads the whole file path into *data (replacing its contents). Nonzero on
   success; 0 after a message naming the file. */
int load_file(const char *path, std::vector<unsigned char> *data);

#endif
