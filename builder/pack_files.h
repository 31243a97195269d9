#ifndef WYX_BUILDER_PACK_FILES_H
#define WYX_BUILDER_PACK_FILES_H

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

/* File work of wyxpack. The portable part (pack_files.cpp) uses the
   run-time library's streams only; the few calls that differ between Linux
   and Windows live in pack_files_posix.cpp and pack_files_win32.cpp. None of
   them reports: the callers name the file and what failed. */

/* Largest file wyxpack reads or writes, 2 GiB - 1: file positions in the
   payload format are signed 32-bit. */
const uint32_t PACK_FILE_LIMIT = 0x7fffffffu;

/* Size of the file open as stream, which is left at its start. Returns
   nonzero on success; 0 when the stream cannot seek, or the file holds more
   than PACK_FILE_LIMIT bytes or its size cannot be told (*too_large is then
   set to 1; it is 0 otherwise). */
int stream_size(FILE *stream, uint32_t *size, int *too_large);

/* Reads exactly length bytes at offset of stream into buffer. Nonzero when
   all came. */
int read_at(FILE *stream, uint32_t offset, void *buffer, uint32_t length);

/* folder + "/" + name, name being a manifest name (code page 1250, '\'
   between folders): every '\' turned into '/' (Windows accepts either) and,
   on Linux, the name in UTF-8 as Linux folders hold it. A new heap string;
   null when memory runs out or the name holds a byte code page 1250 leaves
   undefined. */
char *join_name(const char *folder, const char *name);

/* The name as the platform's folders spell it: UTF-8 on Linux (pack_files_posix.cpp),
   code page 1250 as it is on Windows (pack_files_win32.cpp). Returns 0 when
   it cannot be spelt so. */
int native_name(const std::string &cp1250, std::string *native);

/* The path as the patcher's own file calls take it (base/wide_path.h:
   UTF-8): on Linux the path itself, on Windows the path as the builder's
   ANSI calls spell it, converted. Returns 0 when it cannot be converted. */
int utf8_path(const char *native, std::string *utf8);

/* What an entry found below a folder is. */
enum TreeKind {
    TREE_FILE,      /* a regular file */
    TREE_FOLDER,
    TREE_LINK,      /* a symbolic link (on Windows any reparse point),
                       never followed */
    TREE_SPECIAL,   /* a FIFO, a socket, a device */
};

/* One entry found below a folder. */
struct TreeFile {
    std::string name;   /* relative, code page 1250, '\' between folders */
    std::string part;   /* the entry's own name, code page 1250 */
    std::string path;   /* as the platform opens it */
    int carried;        /* 0 when the entry's own name cannot be written in
                           code page 1250 (part then holds what could be) */
    int kind;           /* TreeKind */
    int empty;          /* a folder that holds nothing */
};

/* Every entry below folder, at any depth, sorted by name; links are listed,
   not followed. Returns 0 when folder or a folder below it cannot be read,
   with that folder's path in *unreadable. */
int list_tree(const char *folder, std::vector<TreeFile> *entries, std::string *unreadable);

/* Appends the entries below folder, at any depth, in the order the platform
   gives them, their names prefixed with prefix; list_tree's platform part.
   Returns 0 with the path in *unreadable when a folder cannot be read. */
int list_below(const std::string &folder, const std::string &prefix, std::vector<TreeFile> *entries,
               std::string *unreadable);

/* Compares the whole contents of two open streams, each read from its
   start. Returns 1 when equal, 0 when they differ, -1 when a read fails
   (*failed_second tells which: 0 the first, 1 the second). */
int streams_equal(FILE *first, FILE *second, int *failed_second);

/* path + suffix (".part": a file written beside path until it is complete
   and takes path's name), as a new heap string; null when memory runs
   out. */
char *part_name(const char *path, const char *suffix);

/* Puts the file from in place of the file to, replacing it if it exists.
   Nonzero on success. */
int replace_file(const char *from, const char *to);

/* Creates a new empty folder of its own below the system's temporary folder
   and returns its path as a heap string; null on failure. */
char *make_scratch_folder(void);

/* Nonzero when paths a and b name one existing file (a link or another
   spelling of the same path included). */
int same_file(const char *a, const char *b);

/* Nonzero when stream is open on a regular file (not a folder, a device,
   a FIFO or a socket). */
int stream_is_regular(FILE *stream);

/* Nonzero when path names something that exists. */
int path_exists(const char *path);

/* Maps the first size bytes (size > 0) of the regular file open as stream
   into memory, read-only, its pages fetched at once where the platform
   can: *data the bytes, *handle what stream_unmap needs. The mapping stays
   after the stream is closed. Returns 0 when the platform cannot map it,
   or the file now holds fewer than size bytes (the caller reads it
   instead). On Linux a file cut shorter by another program while it is
   mapped ends the process at the next read of a lost page; on Windows no
   program can cut it while it is mapped. */
int stream_map(FILE *stream, uint32_t size, const unsigned char **data, void **handle);

/* Releases a mapping of stream_map (data, size and handle as it gave them). */
void stream_unmap(const unsigned char *data, uint32_t size, void *handle);

/* The absolute path of the existing path with every link (on Windows every
   junction) resolved, as the platform spells it ('/' between folders on
   Linux, '\\' on Windows). Returns 0 when path does not exist or cannot be
   resolved. */
int real_path(const char *path, std::string *real);

/* Nonzero when path is an existing folder. */
int is_folder(const char *path);

/* Sets the modification time of the existing file path to now. Nonzero on
   success. */
int touch_file(const char *path);

/* Removes the (empty) folder path. Nonzero on success. */
int remove_folder(const char *path);

#endif
