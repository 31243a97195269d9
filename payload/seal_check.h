#ifndef WYX_PAYLOAD_SEAL_CHECK_H
#define WYX_PAYLOAD_SEAL_CHECK_H

#include <stdint.h>
#include <stdio.h>

#include "payload/chain_walk.h"
#include "payload/seal.h"

/* Checking a sealed payload as a whole (the seal is drawn in seal.h): the
   start-up check of the patcher, and wyxpack list and verify, which give
   the findings in their own words. */

/* What a seal must say to be made for the patcher's manifest, given by the
   layer that knows the manifest (seal_expect, update/manifest_seal.h): the
   number of entries of each kind and the manifest's CRC. */
struct SealExpect {
    uint32_t diff_count;
    uint32_t extract_count;
    uint32_t manifest_crc;
    uint32_t removal_count = 0;
    uint32_t diff_source_count = 0;
    uint32_t removal_source_count = 0;
};

/* The counts of a seal made as expect says over chunk_count chunks. */
SealCounts expected_counts(const SealExpect *expect, uint32_t chunk_count);

enum SealCheck {
    SEAL_CHECK_ABSENT,       /* the record is empty: nothing was checked */
    SEAL_CHECK_INTACT,       /* every check passed */
    SEAL_CHECK_DAMAGED,      /* the file is not what its record and seal say */
    SEAL_CHECK_READ_FAILED,  /* the stream could not be read */
    SEAL_CHECK_NO_MEMORY
};

/* What was wrong with a damaged payload. */
enum SealProblem {
    SEAL_PROBLEM_NONE,
    SEAL_PROBLEM_RECORD,     /* the record is neither empty nor filled */
    SEAL_PROBLEM_LENGTH,     /* the file does not end where the record says
                                (nor does a certificate table begin there) */
    SEAL_PROBLEM_CHAIN,      /* the walk does not end exactly at chain_start,
                                or finds another number of chunks */
    SEAL_PROBLEM_SEAL,       /* the seal chunk is no whole seal */
    SEAL_PROBLEM_MANIFEST,   /* the seal was made for other step tables */
    SEAL_PROBLEM_CHUNK,      /* chunk `chunk` differs from its entry */
    SEAL_PROBLEM_IMAGE       /* the executable image differs */
};

/* Everything a check found; chain_walk_free(&walk) and heap_free(seal)
   release it. */
struct SealFindings {
    SealCheck result;
    SealProblem problem;
    uint32_t chunk;          /* the chunk of SEAL_PROBLEM_CHUNK */
    uint32_t file_size;
    SealRecord record;       /* when the record is filled */
    ChainWalk walk;          /* the chain as walked (empty when not) */
    Seal *seal;              /* the parsed seal, or null */
};

/* Checks the file open as stream ("rb") against record_bytes, the
   SEAL_RECORD_SIZE bytes of its record: that the file ends where the record
   says (or a certificate table that ends the file begins there), that the
   chain walked back from there ends exactly at chain_start and holds
   seal_index + 1 chunks, that the seal is whole and gives what expect
   says, and that the image and every chunk have the size words and CRCs
   the seal gives. Reads the file once from its start in blocks of 4096
   bytes. Fills *found (result and, for a damaged one, the problem) and
   returns its result. Shows nothing. */
SealCheck seal_check(FILE *stream, const unsigned char *record_bytes, const SealExpect *expect,
                     SealFindings *found);

/* Releases what *found holds. */
void seal_findings_free(SealFindings *found);

#endif
