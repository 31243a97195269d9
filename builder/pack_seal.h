#ifndef WYX_BUILDER_PACK_SEAL_H
#define WYX_BUILDER_PACK_SEAL_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <vector>

#include "builder/chain_write.h"
#include "payload/seal_check.h"

/* The seal (payload/seal.h) as wyxpack makes and reads it: the record found
   in the stub, the seal written in front of the chain, and the findings of
   payload/seal_check.h told in the builder's own words. */

/* What a build gathers for the seal while it writes the chain. */
struct SealBuild {
    std::vector<SealDiff> diffs;        /* by difference step */
    std::vector<SealSum> extracts;      /* by extraction step */
    std::vector<SealSum> removals;      /* by removal step: the old content */
    std::vector<SealSum> diff_sources;  /* by listed source of a difference step */
    std::vector<SealSum> removal_sources; /* by listed source of a removal step */
    std::vector<ChunkWritten> written;  /* by chunk index */
};

/* Finds the 16 bytes of magic in the first image_end bytes of stream:
   *count tells how often they occur, *offset where first. Returns 0 when a
   read fails. */
int find_magic(FILE *stream, uint32_t image_end, const char *magic, uint32_t *offset, uint32_t *count);

/* find_magic for the payload record (SEAL_RECORD_MAGIC). */
int find_payload_record(FILE *stream, uint32_t image_end, uint32_t *offset, uint32_t *count);

/* The most bytes a seal of chunk_count chunks and the steps expect counts
   takes in front of the chain: its payload, its size word and up to 7
   bytes of padding, which make the patch's length a multiple of 8. */
uint32_t seal_room(const SealExpect *expect, uint32_t chunk_count);

/* Writes the patch into out (empty, open "wb+", named out_name): the stub
   (stub_size bytes, its record at record_offset filled), the seal made for
   expect as the chunk after build->written's, padded so that the patch's
   length is a multiple of 8, then the chain_length bytes of chain (open,
   written by chain_add from its start), whose chunks build->written
   describes. The seal's CRCs are taken while the bytes are copied; *size
   is the patch's length. Returns nonzero on success; 0 after a message. */
int seal_assemble(FILE *out, const char *out_name, const std::vector<unsigned char> &stub,
                  const PeSigningFields *fields, uint32_t record_offset, FILE *chain,
                  const char *chain_name, uint32_t chain_length, const SealExpect *expect,
                  const SealBuild *build, uint32_t *size);

/* One line telling what a damaged finding means ("chunk 3 differs from the
   seal", ...), into text (capacity bytes, always terminated). */
void describe_seal_problem(const SealFindings *found, char *text, size_t capacity);

/* Checks the patch open as stream, of file_size bytes, whose PE image ends
   at image_end (0 when it is none): finds its record and runs seal_check
   with expect. *found holds what was found; *record_count how often the
   record magic occurs (0: a stub of another build, or no patcher at all).
   Returns 0 only when a read fails. */
int check_patch_seal(FILE *stream, uint32_t image_end, const SealExpect *expect,
                     SealFindings *found, uint32_t *record_count);

#endif
