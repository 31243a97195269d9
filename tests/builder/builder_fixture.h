#ifndef WYX_TESTS_BUILDER_FIXTURE_H
#define WYX_TESTS_BUILDER_FIXTURE_H

#include <stdint.h>

#include <string>
#include <vector>

#include "builder/deflate_encode.h"
#include "builder/pack_build.h"
#include "builder/pack_commands.h"
#include "builder/pack_report.h"
#include "payload/chunk_reader.h"
#include "tests/support/chain_writer.h"
#include "tests/support/scratch.h"

/* What the builder's tests share: a small but real PE image to use as the
   patcher stub, folders of files, and the chunks of a written patch read
   back through the patcher's own reader. */

/* A PE32 image of 1024 bytes: headers (SizeOfHeaders 512) and one section
   of 512 raw bytes at 512, which holds an empty payload record at
   PE_STUB_RECORD. With symbol_table, an unstripped image: a COFF
   symbol table of 2 symbols and a 10-byte string table follow the section. */
Bytes pe_stub(bool symbol_table = false);

/* pe_stub() with the manifest stamp of manifest in its section, as a
   patcher built from a release file carries it. */
Bytes pe_stub_stamped(const ManifestView *manifest);
const size_t PE_STUB_RECORD = 640;

/* Writes each (relative name, content) pair below folder, creating the
   subfolders of a name (separated by '\' as the manifest writes them). */
struct NamedFile {
    std::string name;
    Bytes content;
};
void write_tree(const std::string &folder, const std::vector<NamedFile> &files);

/* One chunk as the patcher's reader sees it. */
struct ReadChunk {
    bool opened;
    bool compressed;
    ChunkCoder coder;
    Bytes output;
};
ReadChunk read_chunk(const std::string &patch, uint32_t index);

/* A file name as the platform's folders spell it: UTF-8 on Linux
   (utf8_name), the ANSI code page 1250 on Windows (cp1250_name, a literal
   of the tests, which are compiled to code page 1250). */
std::string spelt(const std::string &cp1250_name, const char *utf8_name);

/* Clears the exit status that pack_fail records, before each command. */
void reset_status();

/* Captures what a command writes to its table stream. */
struct Captured {
    int result;
    std::string text;
};
Captured run_list(const ManifestView *manifest, const std::string &patch);
Captured run_verify(const ManifestView *manifest, const std::string &patch, const std::string &old_dir,
                    const std::string &new_dir);

/* Lines of text, without their line feeds. */
std::vector<std::string> lines_of(const std::string &text);

#endif
