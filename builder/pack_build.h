#ifndef WYX_BUILDER_PACK_BUILD_H
#define WYX_BUILDER_PACK_BUILD_H

#include <vector>

#include "builder/pack_manifest.h"

/* wyxpack build: a patcher executable with the payload its manifest needs. */

struct BuildOptions {
    const char *stub;      /* the patcher as built, without payload */
    const char *new_dir;   /* the files as they are to be */
    const char *old_dir;   /* the files as installed (old folder 0); null
                              when the manifest has no difference or
                              removal step, or when old_dirs is given */
    const char *output;    /* the patch to write */
    int level;             /* deflate_encode's level */
    int diff_level;        /* the difference generator's level */
    int allow_stub_data;   /* accept a stub with data after its image */
    const char *streams;   /* the folder of plan's difference streams
                              (builder/stream_store.h); null for none */
    const char *const *old_dirs = nullptr; /* old_count old folders, in the
                              order the manifest's sources count them; null
                              for old_dir alone */
    uint32_t old_count = 0;
};

/* Writes options->output: the stub's bytes followed by the chain of every
   chunk the manifest names, chunk 0 last. A chunk used by extraction steps
   holds the target's file from new_dir; one used by a difference step's
   source (update/manifest_view.h: listed or implied) holds the difference
   stream from that source's old content to new_dir's target: the file the
   source names as its old folder holds it (absent, for a listed source:
   the empty content), or new_dir's when an earlier file step writes it.
   Every use of a chunk must yield the same bytes; the chunk indices are the
   manifest's. The seal gets each step's and each listed source's sums. Chunk indices no
   step uses get the smallest valid chunk. The patch is written beside the
   output as OUTPUT.part and takes the output's name only when complete, so
   a failure leaves no half-written patch (and an existing output as it
   was). Returns nonzero on success, 0 after a message: a missing or
   unreadable input, a manifest manifest_check refuses or whose sources
   read an old folder not given, an old folder that lacks a file the steps
   read from it (manifest_check_old_files: folders out of plan's order), a
   stub that is not a PE executable or (unless allowed) has data after its
   image, steps sharing a chunk with different bytes, a patch that would
   reach 2 GiB, an output that cannot be written. */
int pack_build(const ManifestView *manifest, const BuildOptions *options);

/* Reads the whole file path into *data (replacing its contents). Nonzero on
   success; 0 after a message naming the file. */
int load_file(const char *path, std::vector<unsigned char> *data);

/* A file's bytes, mapped into memory (pack_files.h, stream_map) or, where
   the platform cannot map it, in one heap block (messages/heap.h) read
   without being zero-filled first. */
struct FileBlock {
    const unsigned char *data; /* size bytes (a block of one byte when 0) */
    uint32_t size;
    void *mapping;             /* stream_map's handle, or null: a heap block */
};

/* Maps or reads the whole file path into *block. Nonzero on success; 0
   after a message naming the file (out of memory, a failed read,
   input_open's refusals), *block then empty (data null). */
int load_file_block(const char *path, FileBlock *block);

/* Releases block's bytes (none held: nothing) and empties it. */
void file_block_free(FileBlock *block);

#endif
