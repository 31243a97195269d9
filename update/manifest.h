#ifndef WYX_UPDATE_MANIFEST_H
#define WYX_UPDATE_MANIFEST_H

#include <stdint.h>

/* The manifest: what an update run does, as build-time constant tables.
   One patcher carries exactly one manifest and the payload built for it. The
   shipped tables are the release's: shipped_manifest.cpp in the build
   folder, which scripts/release_gen.py writes from the release file (and
   its steps file); a build may link another manifest file in its place (the
   end-to-end tests do), and the builder reads
   the same tables to know which chunk feeds which step. A manifest file
   needs no Win32 header: it names registry roots by the constants of
   update/registry_roots.h. */

/* One difference or extraction step. */
struct FileStep {
    uint32_t target_index; /* position in the file-name table */
    uint32_t chunk_index;  /* payload chunk, counted as chunk_open counts */
};

/* One registry step: store data as value value_name (type value_type) under
   the existing key subkey of root. */
struct RegistryStep {
    void *root;            /* a predefined root key (HKEY) */
    const char *subkey;
    const char *value_name;
    uint32_t value_type;
    const char *data;
};

/* One removal step: the file goes, but only when it holds the old content
   the seal gives for it (a file the player changed stays). */
struct RemovalStep {
    uint32_t target_index; /* position in the file-name table */
};

/* One old content a difference or removal step accepts, when a release is
   built from several old versions or rebuilds a file from another name (a
   moved file). A step with no entry in its table has one source, implied:
   its own target, as the first old folder holds it, rebuilt by the step's
   chunk (a removal step: its own target). A step with entries has exactly
   those, tried in the order listed; the first one's chunk is the step's
   chunk_index. Entries are grouped by step in ascending step order. The
   seal gives each entry's size and CRC-32, in the same order. */
struct OldSource {
    uint32_t step;        /* index in diff_steps, or in removal_steps */
    uint32_t file_index;  /* position in the file-name table of the file
                             that holds the content: for a difference step
                             the target itself or another file (a moved
                             one), for a removal step its target */
    uint32_t chunk_index; /* difference step: the chunk that rebuilds the
                             target from this content; removal step: 0 */
    uint32_t old_folder;  /* the old folder the builder reads the content
                             from, counted from 0 in the order the folders
                             were given; the patcher does not use it */
};

struct PatchManifest {
    uint32_t diff_count;
    const FileStep *diff_steps;        /* null when diff_count is 0 */
    uint32_t extract_count;
    const FileStep *extract_steps;     /* null when extract_count is 0 */
    uint32_t registry_count;
    const RegistryStep *registry_steps; /* null when registry_count is 0 */
    uint32_t removal_count = 0;
    const RemovalStep *removal_steps = nullptr; /* null when removal_count is 0 */
    uint32_t diff_source_count = 0;
    const OldSource *diff_sources = nullptr;    /* null when diff_source_count is 0 */
    uint32_t removal_source_count = 0;
    const OldSource *removal_sources = nullptr; /* null when removal_source_count is 0 */
    uint32_t kept_count = 0;
    const uint32_t *kept_files = nullptr;       /* the player's files (the release's
                                                   [installation] keep): positions in the
                                                   file-name table, ascending; a difference
                                                   step's target among them that holds a
                                                   content the patch does not know is kept
                                                   as it is (update/target_check.h); null
                                                   when kept_count is 0 */
};

/* The file-name table: target paths relative to the install folder, with
   backslashes between folders and no leading backslash. */
extern const uint32_t FILE_NAME_COUNT;
extern const char *const FILE_NAMES[];

/* TargetPathTable: one writable absolute path per entry of FILE_NAMES, in
   the same order, each the install folder, a backslash and the file name,
   all inside the path block (update/installation.h); null while no
   installation has been found. locate_installation fills it; the folder
   maker cuts and restores the texts in place, nothing else changes them.
   A manifest file defines it beside its file-name table, with the same
   count. */
typedef char *TargetPathTable[];
extern TargetPathTable g_target_paths;

/* The manifest this patcher was built with. Invariants, guaranteed when the
   manifest and its payload are built and not checked at run time: every
   target_index and file_index is below FILE_NAME_COUNT, no removal step's
   target is a file step's, every chunk_index names a chunk of the payload
   appended to the same executable, every source's step is below its
   table's count, and a file that a difference step reads under another name
   is written by no step before that one, and kept_files ascends below
   FILE_NAME_COUNT. */
extern const PatchManifest SHIPPED_MANIFEST;

/* The manifest stamp (payload/seal.h) of a manifest generated from a
   release file; a hand-written manifest has none. */
extern const volatile unsigned char MANIFEST_STAMP[];

#endif
