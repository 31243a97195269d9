#ifndef WYX_BUILDER_STREAM_STORE_H
#define WYX_BUILDER_STREAM_STORE_H

/* The difference streams that wyxpack plan made, kept in a folder for the
   wyxpack build of the same release (scripts/make-patch.sh gives both the
   same folder, --streams DIR), so that build does not generate again what
   plan already made. A stream is filed under the sizes and CRC-32s of its
   old and new file and the generator's level (and the mark of a store
   whose streams are of the kind the generator found smaller, "-kinds",
   so that a store of streams made before the add stream is not taken);
   build takes a stored stream
   only once diff_check has shown that it rebuilds the new file from the old
   byte for byte, and makes a new one otherwise. The generator gives the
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

/* The path in folder of the stream from old to new at level. */
std::string stream_store_path(const char *folder, const unsigned char *old_data, uint32_t old_size,
                              const unsigned char *new_data, uint32_t new_size, int level);

/* Files stream, the one from old to new at level, in folder (an existing
   folder), written beside and renamed into place. Nonzero on success; 0
   after a message. */
int stream_store_put(const char *folder, const unsigned char *old_data, uint32_t old_size,
                     const unsigned char *new_data, uint32_t new_size, int level,
                     const std::vector<unsigned char> &stream);

/* Sets *stream to the stream folder holds from old to new at level. Returns
   1 when there is one and it rebuilds new from old; 0 when there is none,
   it cannot be read or it does not rebuild new (then the caller makes it;
   nothing is reported). */
int stream_store_get(const char *folder, const unsigned char *old_data, uint32_t old_size,
                     const unsigned char *new_data, uint32_t new_size, int level,
                     std::vector<unsigned char> *stream);

#endif
