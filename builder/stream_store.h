#ifndef WYX_BUILDER_STREAM_STORE_H
#define WYX_BUILDER_STREAM_STORE_H

/* The difference streams that wyxpack plan made, kept in a folder for the
   wyxpack build of the same release (scripts/make-patch.sh gives both the
   same folder, --streams DIR), so that build does not generate again what
   plan already made, and a plan made again takes what an earlier one
   kept. A stream is filed under the sizes and CRC-32s of its old and new
   file, the generator's level and its revision (DIFF_GENERATOR_REVISION);
   plan and build take a stored stream only once diff_check has shown that
   it rebuilds the new file from the old byte for byte, and make a new one
   otherwise (a damaged or foreign file in the folder is only a missed
   stream). The generator gives the
   same stream for the same files and level, so a patch built with a store
   is the patch built without one. */

#include <stdint.h>

#include <string>
#include <vector>

/* The difference stream of a file rebuilt from another file of the same
   content (a moved file), size bytes: copy commands only, into *stream
   (replacing it). wyxpack plan and build make it alike, and need not keep
   it. */
void copy_stream(uint32_t size, std::vector<unsigned char> *stream);

/* The difference stream of a file from an old content that does not pay
   (literal_needed): the new file, size bytes at data, as one literal
   command and the end word, into *stream (replacing it); 8 bytes more than
   the file. Such streams of one new file are the same bytes whatever the
   old content, so that they share a chunk. */
void literal_stream(const unsigned char *data, uint32_t size, std::vector<unsigned char> *stream);

/* 1 when a generated stream for a new file of new_size bytes is no
   smaller than the file (an add stream by its size after deflate,
   diff_plan_size of generator/diff_generate.h, as the generator weighs the
   two kinds), so that its step takes literal_stream instead; plan and
   build decide alike. */
int literal_needed(const std::vector<unsigned char> &stream, uint32_t new_size);

/* The path in folder of the stream from old to new at level. */
std::string stream_store_path(const char *folder, const unsigned char *old_data, uint32_t old_size,
                              const unsigned char *new_data, uint32_t new_size, int level);

/* Files stream, the one from old to new at level, in folder (an existing
   folder), written beside and renamed into place. Nonzero on success; 0
   after a message. */
int stream_store_put(const char *folder, const unsigned char *old_data, uint32_t old_size,
                     const unsigned char *new_data, uint32_t new_size, int level,
                     const std::vector<unsigned char> &stream);

/* Files stream at path, a name stream_store_path gave, as stream_store_put
   does. Nonzero on success; 0 after a message. */
int stream_store_write(const char *path, const std::vector<unsigned char> &stream);

/* Sets *stream to the stream folder holds from old to new at level. Returns
   1 when there is one and it rebuilds new from old (its file's modification
   time is then set to now: a stream in use stays newer than the start of
   the run that used it); 0 when there is none,
   it cannot be read or it does not rebuild new (then the caller makes it;
   nothing is reported). */
int stream_store_get(const char *folder, const unsigned char *old_data, uint32_t old_size,
                     const unsigned char *new_data, uint32_t new_size, int level,
                     std::vector<unsigned char> *stream);

#endif
