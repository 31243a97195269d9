/* diff_generate.h -- difference streams between two files: generation and an
   in-memory check.

   Two kinds of stream are drawn in payload/diff_patch.h; the first, of copy
   and literal commands, is a sequence of commands made of signed 32-bit
   little-endian words. Command word n:
     n == 0  end of stream; bytes after it are ignored;
     n >  0  one offset word follows (>= 0): append n bytes of the old file
             starting at that absolute offset;
     n <  0  |n| literal bytes follow (|n| read as unsigned 32-bit, so
             -2147483648 means 2^31 bytes): append them.
   The new file is the concatenation of what the commands append. The
   second, the add stream, is written from the same commands: copies at one
   delta joined across the changed bytes and the short copies between them,
   as old bytes plus a difference (diff_add_stream.cpp). The patch stores the stream as-is or
   zlib-compressed, whichever is smaller, so the generator chooses commands
   for their size after zlib compression, and the kind too.

   Portable C++17 (standard library and libdeflate, compiled from the same
   sources into every build), deterministic: the same inputs give the same
   stream bytes on every platform and word size. */
#ifndef WYX_DIFF_GENERATE_H
#define WYX_DIFF_GENERATE_H

#include <cstdint>
#include <cstdio>
#include <vector>

/* Memory the generator needs besides the two files, for --help texts:
   while matching, the old file's hash index (every 6th position: 0.58
   bytes per old byte, 0.75 from 96 MiB of old file on; below 1 MiB of
   old file its suffix array, 4 bytes
   per old byte; none for nearly equal files), 8 bytes per candidate
   match and 4 per position left unmatched (one in 4096 bytes of both
   files at most); then the gap search (30 bytes for each of those
   positions); then, while choosing, 4 bytes per candidate more (how far
   it matches) and about 3 bytes per command of each cost setting parsed at once
   (up to four at level 9, then twelve more for small streams) and about
   1 MiB for each thread. diff_plan keeps no stream; diff_generate adds the
   stream itself. On every pair measured the peak of `wyxpack diff` stays
   below 1.5 x (old + new) bytes and 8 MiB more. */
#define DIFF_MEMORY_TEXT "up to half the two files' size more, and 8 MiB"

/* Largest old + new the format allows (offsets and lengths are 31-bit). */
#define DIFF_MAX_TOTAL 0x7fffffffu

/* The generator's revision, raised whenever the same two files and level
   give other bytes than before: the streams plan keeps for build
   (builder/stream_store.h) are filed under it, so that a release made
   again with another generator is made as a fresh run would make it. */
#define DIFF_GENERATOR_REVISION 3

/* How matches between the files are found (DiffOptions.match_index). */
enum DiffMatchIndex {
    DIFF_MATCH_AUTO,         /* the suffix array below 1 MiB of old file,
                                the hash index from there on */
    DIFF_MATCH_SUFFIX_ARRAY, /* the longest match anywhere in the old file
                                at every search: time grows faster than
                                the input */
    DIFF_MATCH_HASH          /* chains of 6-byte hashes, a bounded number
                                of entries per search: linear time */
};

/* Which kind of stream diff_generate writes (DiffOptions.kind). */
enum DiffKind {
    DIFF_KIND_SMALLER, /* both, keeping the smaller after deflate as the
                          generator measures it (the first on a tie) */
    DIFF_KIND_COPY,    /* copy and literal commands */
    DIFF_KIND_ADD      /* the add stream */
};

struct DiffOptions {
    /* 1 (fast: one parse) .. 9 (best: several parses, the smallest after
       deflate is kept; 5..8 try two). Values outside 1..9 are clamped. From
       1 MiB of input on, the index of the old file, the search of the new
       one, the parses and the deflate measurements run in threads
       (std::thread); the stream does not depend on them. */
    int level;
    /* When not NULL, progress lines ("diff: ...") are written here as the
       work advances (the builder passes stderr when asked to show it). */
    FILE *progress;
    /* DIFF_MATCH_AUTO unless a test or a benchmark wants one of them. */
    DiffMatchIndex match_index;
    /* The kind of stream diff_generate writes. */
    DiffKind kind;
};

/* Fills *options with the defaults: level 9, no progress output,
   DIFF_MATCH_AUTO, DIFF_KIND_SMALLER. */
void diff_options_init(DiffOptions *options);

/* One command of a stream: len bytes, literal (delta == DIFF_LITERAL) or
   copied from the old file at (new position - delta). */
const int32_t DIFF_LITERAL = INT32_MIN;
struct DiffCommand {
    uint32_t len;
    int32_t delta;
};

/* Commands in the order chosen, held compactly (about 3 bytes each for
   those of real pairs): all but the last encoded in blocks of 1 MiB, the
   last held apart as it may still grow. Filled by diff_plan (or
   diff_commands_push), read by diff_reader_next and diff_stream_next; the
   fields belong to diff_commands.cpp. */
struct DiffCommands {
    std::vector<std::vector<unsigned char> > blocks;
    size_t count;       /* commands, the last one included */
    DiffCommand last;   /* the last command when count > 0 */
    int32_t last_copy;  /* delta of the last encoded copy */
    uint64_t raw;       /* stream bytes of the encoded commands */
};

/* Empties *cmds (also a record never used). */
void diff_commands_clear(DiffCommands *cmds);
/* Appends c, merging it into the last command when both are literal or
   both copy at the same delta; a command of length 0 adds nothing. */
void diff_commands_push(DiffCommands *cmds, DiffCommand c);
/* Gives back the unused end of the last block. */
void diff_commands_trim(DiffCommands *cmds);
/* Bytes of the stream the commands make, its end word included. */
size_t diff_commands_stream_size(const DiffCommands *cmds);

/* A place in a DiffCommands, for reading its commands in order. */
struct DiffCommandReader {
    size_t block;
    size_t at;
    size_t index;
    int32_t last_copy;
};
void diff_reader_start(DiffCommandReader *r);
/* The next command into *c; 0 after the last. */
int diff_reader_next(DiffCommandReader *r, const DiffCommands *cmds, DiffCommand *c);

/* A place in the stream that commands make. */
struct DiffStreamCursor {
    DiffCommandReader reader;
    DiffCommand cmd;   /* the command being written (state 0) */
    int state;         /* 0 a command, 1 the end word, 2 past the end */
    uint32_t into;     /* bytes of its encoding already written */
    uint32_t pos;      /* new position where its bytes start */
};

/* Puts *at at the start of the stream of cmds. */
void diff_stream_begin(DiffStreamCursor *at, const DiffCommands *cmds);
/* Writes the next bytes of the stream of cmds (the commands of new_data)
   from *at into buf[0 .. cap), moving *at past them: cap bytes, fewer at
   the end, 0 once the whole stream is written. */
size_t diff_stream_next(DiffStreamCursor *at, const DiffCommands *cmds,
                        const unsigned char *new_data, unsigned char *buf, size_t cap);

/* Where the add stream goes as it is written: bytes gathers it; with take,
   every part of part bytes is handed to take as soon as it is whole (the
   last may be shorter) and dropped from bytes, so that about one part is
   held; without take, bytes holds the whole stream at the end. */
struct AddSink {
    std::vector<unsigned char> bytes;
    size_t part;
    void (*take)(AddSink *sink, const unsigned char *data, size_t size);
    void *context; /* the caller's */
};

/* Writes the add stream (payload/diff_patch.h) of cmds, the commands that
   make new_data[0 .. new_size) from old_data (as diff_plan gives them),
   into sink. */
void write_add_stream(const unsigned char *old_data, uint32_t old_size, const unsigned char *new_data,
                      uint32_t new_size, const DiffCommands &cmds, AddSink *sink);

/* The kind diff_generate writes for cmds at options' kind: DIFF_KIND_COPY
   or DIFF_KIND_ADD; for DIFF_KIND_SMALLER the smaller as it measures them,
   without holding either stream. */
DiffKind diff_choose_kind(const unsigned char *old_data, uint32_t old_size, const unsigned char *new_data,
                          uint32_t new_size, const DiffCommands &cmds, const DiffOptions *options);

/* Chooses the commands of a difference stream that turns old_data into
   new_data, as diff_generate does, into *cmds (replacing its contents):
   the stream is then written in pieces (diff_stream_begin,
   diff_stream_next) and never held whole. Returns as diff_generate.
   Memory: DIFF_MEMORY_TEXT. */
int diff_plan(const unsigned char *old_data, uint32_t old_size,
              const unsigned char *new_data, uint32_t new_size,
              DiffCommands *cmds, const DiffOptions *options);

/* Builds a difference stream that turns old_data[0 .. old_size) into
   new_data[0 .. new_size) and stores it in *stream (replacing its contents);
   the stream ends with its end-of-stream word. Either buffer may be NULL when
   its size is 0. options may be NULL (defaults).
   With the hash index and a new file of 1 MiB or more, the old file is
   first searched for samples of the new one (32 bytes every 1 KiB); when
   none occurs, the single-literal stream is the result at once (the files
   share no run of 1055 bytes or more).
   The stream of the first kind is never larger after deflate, as the
   generator measures it (libdeflate level 4, in parts of 256 KiB, which
   ranks streams like the builder's level 12), than the single-literal
   stream (the whole new file as one literal command), which compresses to
   about the deflate size of the new file. With DIFF_KIND_SMALLER the add
   stream is written from the same commands (the stream is then held twice
   for a moment: the add stream is about the new file's size) and kept when
   it measures smaller, raw or after deflate, than the first kind's.
   Returns nonzero on success; 0 when old_size + new_size >= 2^31
   (DIFF_MAX_TOTAL) or when a buffer is NULL with a nonzero size (*stream is
   then empty). Memory: DIFF_MEMORY_TEXT; running out of memory ends the
   process (std::vector in a -fno-exceptions build). */
int diff_generate(const unsigned char *old_data, uint32_t old_size,
                  const unsigned char *new_data, uint32_t new_size,
                  std::vector<unsigned char> *stream,
                  const DiffOptions *options);

/* Applies stream[0 .. stream_size) of either kind to old_data in memory and
   compares the result with new_data[0 .. new_size), without allocating.
   Returns nonzero when the stream is well formed (every command complete,
   every copy or add inside the old file, an end-of-stream word present) and
   rebuilds new_data exactly; 0 otherwise: a truncated command, a negative
   offset, a copy beyond old_size, output beyond new_size or a byte that
   differs, a missing end word, or output shorter than new_size. */
int diff_check(const unsigned char *old_data, uint32_t old_size,
               const unsigned char *new_data, uint32_t new_size,
               const unsigned char *stream, size_t stream_size);

/* 1 when stream[0 .. stream_size) starts as an add stream (its first two
   words), else 0: a stream of the first kind. */
int diff_is_add_stream(const unsigned char *stream, size_t stream_size);

/* diff_check of an add stream fed in pieces of any size, without holding
   it: diff_add_check_begin, diff_add_check_feed for each piece in order
   (the stream's two first words included), then diff_add_check_end gives
   diff_check's result. The fields belong to diff_check.cpp. */
struct DiffAddCheck {
    const unsigned char *old_data;
    uint32_t old_size;
    const unsigned char *new_data;
    uint32_t new_size;
    uint64_t out;           /* new bytes rebuilt so far */
    int64_t position;       /* the old position */
    unsigned char word[12]; /* a command's words, as they arrive */
    uint32_t have, want;    /* bytes of word[] filled, and wanted */
    int marked;             /* the two first words have been read */
    uint32_t add_left;      /* difference bytes of the command still to come */
    uint32_t literal_left;  /* literal bytes of the command still to come */
    int state;
};
void diff_add_check_begin(DiffAddCheck *check, const unsigned char *old_data, uint32_t old_size,
                          const unsigned char *new_data, uint32_t new_size);
void diff_add_check_feed(DiffAddCheck *check, const unsigned char *bytes, size_t n);
int diff_add_check_end(const DiffAddCheck *check);

/* The size by which wyxpack plan weighs stream against its new file: a
   stream of the first kind by its bytes; an add stream, about as long as
   the new file whatever it changes, by its size after deflate as the
   generator measures it (its bytes when that is smaller, or when
   libdeflate's state cannot be had). */
size_t diff_plan_size(const unsigned char *stream, size_t stream_size);

/* The same check of a stream of the first kind fed in pieces of any size,
   without holding it:
   diff_check_begin, then diff_check_feed for each piece in order, then
   diff_check_end gives diff_check's result. The fields belong to
   diff_check.cpp. */
struct DiffCheck {
    const unsigned char *old_data;
    uint32_t old_size;
    const unsigned char *new_data;
    uint32_t new_size;
    uint64_t out;          /* new bytes rebuilt so far */
    unsigned char word[8]; /* a command's words, as they arrive */
    uint32_t have;         /* bytes of word[] filled */
    uint32_t literal_left; /* bytes of a literal still to come */
    int state;             /* 0 reading words, 1 in a literal, 2 ended, 3 failed */
};
void diff_check_begin(DiffCheck *check, const unsigned char *old_data, uint32_t old_size,
                      const unsigned char *new_data, uint32_t new_size);
void diff_check_feed(DiffCheck *check, const unsigned char *bytes, size_t n);
int diff_check_end(const DiffCheck *check);

#endif
