#ifndef WYX_PAYLOAD_SEAL_H
#define WYX_PAYLOAD_SEAL_H

#include <stdint.h>
#include <stdio.h>

#include "payload/pe_fields.h"

/* The seal: what wyxpack build writes so that the patcher can tell, before
   it touches anything, that its payload is whole and that each file it
   rebuilds is the one it was built for. A payload without a seal (a chain
   appended by hand behind a stub whose record is empty) is read exactly as
   the container of payload/chunk_reader.h says, with no check.

   The record, in the executable image. The stub reserves SEAL_RECORD_SIZE
   bytes that begin with SEAL_RECORD_MAGIC and are otherwise 0 (empty). The
   builder finds the magic in the stub's image (exactly once) and fills the
   record; the patcher reads it from its own loaded image, so it knows
   whether a seal is there before it walks a chain that may be damaged.
   Words are 32-bit little-endian:

     +--------------+-------------+--------------+------------+-------------+
     | magic        | chain_start | chain_length | seal_index | record_crc  |
     | 16 bytes     |             |              |            | CRC-32 of   |
     |              |             |              |            | bytes 0..27 |
     +--------------+-------------+--------------+------------+-------------+
     0              16            20             24           28          32

   chain_start is the file offset where the chain begins (the end of the
   image), chain_length its length: the container is the file's bytes
   [chain_start, chain_start + chain_length), and nothing but a certificate
   table may follow it. The builder makes that end a multiple of 8, so that
   signing adds no padding. seal_index is the seal's chunk index, one more
   than the highest chunk the manifest uses, so the seal is the first chunk
   after the image.

   The seal chunk: a stored chunk (size word > 0) whose payload is

     +---------------------------------------------------------------+
     | magic "WYXSEAL\0" (8) | version (1) | chunk_count | diff_count |
     | extract_count | manifest_crc | image_crc | pad_length          |  36 bytes
     +---------------------------------------------------------------+
     | chunk_count x { size_word, crc }     chunks 0 .. chunk_count-1 |
     | diff_count x { old size, old crc, new size, new crc }          |
     | extract_count x { output size, output crc }                    |
     | removal_count x { old size, old crc }   (version 2 and 3)      |
     | diff_source_count x { old size, old crc }     (version 3 only) |
     | removal_source_count x { old size, old crc }  (version 3 only) |
     | pad_length zero bytes                                          |
     | seal_crc: CRC-32 of every byte above                           |
     +---------------------------------------------------------------+

   A release with removal steps has a seal of version 2: its header holds
   one word more, removal_count, after pad_length (40 bytes), and one entry
   per removal step, the content the file to be removed must hold. A
   release without removals keeps version 1, byte for byte.

   A release whose steps accept several old contents (built from several
   old versions, or rebuilding a moved file from its other name) has a
   seal of version 3: its header holds removal_count (possibly 0) and then
   diff_source_count and removal_source_count (48 bytes), and one entry per
   listed source of the manifest (update/manifest.h, OldSource), in the
   manifest's order: the content that source must hold. The difference or
   removal entry of a step with listed sources holds its first source's
   old content. A release without listed sources keeps version 1 or 2.

   chunk_count is seal_index: every chunk but the seal. A chunk's crc is the
   CRC-32 of its payload bytes as the file holds them (for a compressed
   chunk: the output-size word and the zlib stream). Difference steps and
   extraction steps are counted in the manifest's run order. manifest_crc
   binds the seal to the step tables and file names the patcher was built
   with (seal_manifest_crc, update/manifest_seal.h: this layer knows no
   manifest). image_crc is the CRC-32 of the file's bytes
   before chain_start, the PE CheckSum field and the security directory
   entry read as zeros (signing rewrites those two). All CRCs are zlib's
   crc32. */

/* The manifest stamp, in the image of a patcher built from a release file:
   SEAL_MANIFEST_STAMP_MAGIC and the little-endian seal_manifest_crc of the
   manifest it was built with (the release generator writes it beside the
   tables). wyxpack build refuses a stub whose stamp is not its own
   manifest's; a stub without one (a test build) is only noted. */
#define SEAL_MANIFEST_STAMP_MAGIC "WYXMANIFESTSTAMP"
const uint32_t SEAL_MANIFEST_STAMP_SIZE = 20;

const uint32_t SEAL_RECORD_SIZE = 32;
/* 16 bytes, found by the builder in the stub; they occur nowhere else. */
#define SEAL_RECORD_MAGIC "WYXPAYLOADREC\x01\xA7\x5C"
const uint32_t SEAL_MAGIC_SIZE = 8;
#define SEAL_MAGIC "WYXSEAL"
const uint32_t SEAL_VERSION = 1;
const uint32_t SEAL_REMOVAL_VERSION = 2;
const uint32_t SEAL_HEADER_SIZE = 36;
const uint32_t SEAL_REMOVAL_HEADER_SIZE = 40;
const uint32_t SEAL_SOURCES_VERSION = 3;
const uint32_t SEAL_SOURCES_HEADER_SIZE = 48;
const uint32_t SEAL_SOURCE_ENTRY = 8;
const uint32_t SEAL_REMOVAL_ENTRY = 8;
const uint32_t SEAL_CHUNK_ENTRY = 8;
const uint32_t SEAL_DIFF_ENTRY = 16;
const uint32_t SEAL_EXTRACT_ENTRY = 8;

/* A filled record. */
struct SealRecord {
    uint32_t chain_start;
    uint32_t chain_length;
    uint32_t seal_index;
};

enum SealRecordState {
    SEAL_RECORD_EMPTY,    /* every byte after the magic is 0: no seal */
    SEAL_RECORD_FILLED,   /* its CRC matches: *record is set */
    SEAL_RECORD_DAMAGED   /* neither */
};

/* Reads the SEAL_RECORD_SIZE bytes of a record (its magic is not looked at:
   the patcher's own record always has it). */
SealRecordState seal_record_read(const unsigned char *bytes, SealRecord *record);

/* Fills bytes, a record that holds its magic, with record and its CRC. */
void seal_record_fill(unsigned char *bytes, const SealRecord *record);

/* The size and CRC-32 of a file's content. */
struct SealSum {
    uint32_t size;
    uint32_t crc;
};

struct SealChunk {
    uint32_t size_word;
    uint32_t crc;
};

struct SealDiff {
    SealSum old_file;
    SealSum new_file;
};

/* What one file step checks, taken from the seal. */
struct StepCheck {
    SealSum before;         /* difference step: the old content it rebuilds
                               from (the source the check before the run
                               chose); the empty content {0, 0} is also
                               held by an absent file */
    SealSum after;          /* the content the step writes */
    SealSum final_content;  /* the target's content once the run is done */
    int before_known;       /* difference step: 1 when the check before the
                               run's first write (update/target_check.h)
                               has just found the source holding before,
                               so that the step need not read it again */
    const char *source_path = nullptr; /* difference step: the file that
                               holds before when it is not the target (a
                               moved file's other name), an absolute path;
                               null: the target itself */
};

/* A seal as a record of arrays; seal_parse gives one heap block holding
   the arrays too, to be released with heap_free. */
struct Seal {
    uint32_t chunk_count;
    uint32_t diff_count;
    uint32_t extract_count;
    uint32_t manifest_crc;
    uint32_t image_crc;
    SealChunk *chunks;
    SealDiff *diffs;
    SealSum *extracts;
    uint32_t removal_count = 0;
    SealSum *removals = nullptr; /* by removal step: the old content */
    uint32_t diff_source_count = 0;
    SealSum *diff_sources = nullptr;    /* by listed source of a difference step */
    uint32_t removal_source_count = 0;
    SealSum *removal_sources = nullptr; /* by listed source of a removal step */
};

/* The entry counts of a seal. */
struct SealCounts {
    uint32_t chunk_count;
    uint32_t diff_count;
    uint32_t extract_count;
    uint32_t removal_count;
    uint32_t diff_source_count;
    uint32_t removal_source_count;
};

/* The counts of seal. */
SealCounts seal_counts(const Seal *seal);

/* The version a seal with these counts is written in: 3 with listed
   sources, else 2 with removals, else 1. */
uint32_t seal_version(const SealCounts *counts);

/* Bytes of a seal's payload with these counts and pad_length bytes of
   padding, in the version seal_version gives; 0 when that would reach
   2 GiB. */
uint32_t seal_size(const SealCounts *counts, uint32_t pad_length);

/* Writes the payload of seal into out, seal_size(...) bytes. */
void seal_write(const Seal *seal, uint32_t pad_length, unsigned char *out);

/* Why a seal's payload was refused. */
enum SealParse {
    SEAL_PARSED,
    SEAL_NOT_A_SEAL,      /* too short, no magic, or another version */
    SEAL_BAD_SIZE,        /* its counts do not give its size */
    SEAL_BAD_CRC,         /* its own CRC does not match */
    SEAL_NO_MEMORY
};

/* Parses size bytes of a seal's payload into a new heap block (*seal; null
   unless SEAL_PARSED). Shows nothing. */
SealParse seal_parse(const unsigned char *bytes, uint32_t size, Seal **seal);

/* Zeroes, in bytes (the file's bytes [offset, offset + length)), those of
   the PE CheckSum field and of the security directory entry of fields: the
   image's CRC reads them as zeros. Nothing when fields is no PE. */
void seal_blank_signing_fields(unsigned char *bytes, uint32_t offset, uint32_t length,
                               const PeSigningFields *fields);

/* Reads the stream from where it stands to its end in blocks of 4096 bytes
   through buffer (4096 bytes) and gives the size and CRC-32 of what came.
   Returns 0 when a read fails or the content reaches 2 GiB, and when the
   yield point, called before each block, stops the step
   (payload/step_yield.h). */
int stream_sum(FILE *stream, unsigned char *buffer, SealSum *sum);

/* 1 when both sums are equal. */
int sums_equal(const SealSum *a, const SealSum *b);

/* 1 when sum is the empty content's, {0, 0}: the content a source of a file
   that is absent stands for too (update/manifest.h, OldSource). */
int sum_is_empty(const SealSum *sum);

#endif
