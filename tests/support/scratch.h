#ifndef WYX_TESTS_SCRATCH_H
#define WYX_TESTS_SCRATCH_H

#include <string>

#include "tests/support/chain_writer.h"

/* Scratch files for tests: a fresh folder per call of scratch_folder, below
   the system's temporary folder, as a native absolute path (on Windows with
   a drive letter and backslashes). */
std::string scratch_folder();

/* Joins a folder and a name with the platform's separator. */
std::string join_path(const std::string &folder, const std::string &name);

void write_file(const std::string &path, const Bytes &content);
/* A file of size bytes of zeros, made by setting its length and writing
   nothing, so that one of gigabytes costs no disk (sparse on Linux, Wine's
   files included). */
bool write_sized_file(const std::string &path, unsigned long long size);
/* The file's bytes; *exists (if given) tells whether it could be read. */
Bytes read_file(const std::string &path, bool *exists = nullptr);
bool file_exists(const std::string &path);

/* Names of the entries of folder, without "." and "..", sorted. */
std::vector<std::string> folder_entries(const std::string &folder);

bool is_folder(const std::string &path);

/* The current directory, or the empty text when it cannot be read. */
std::string cwd();

/* A catalogue format with its one "%s" replaced by argument: the text a box
   is expected to show. */
std::string message(const char *format, const std::string &argument);

#endif
