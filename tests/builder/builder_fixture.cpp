/*
 * Makes the inputs that the builder's tests feed to its commands and reads back what comes out. A
 * PE image is put together field by field in memory, folders are written to disk, and a written
 * patch is read chunk by chunk. The list and verify helpers clear the global exit status, run the
 * command into a temporary file and return its result with the text, so g_pack_status then tells
 * how that one command ended.
 */
#include "tests/builder/builder_fixture.h"

#include <stdio.h>
#include <string.h>

#include "payload/chunk_reader.h"
#include "payload/seal.h"
#include "update/manifest_seal.h"

#ifdef _WIN32
#include <direct.h>
static void make_folder(const std::string &path) { _mkdir(path.c_str()); }
#else
#include <sys/stat.h>
static void make_folder(const std::string &path) { mkdir(path.c_str(), 0777); }
#endif

// Low byte first, the byte order of PE fields: 0x14c is stored as 4c 01.
static void put16(Bytes *b, size_t at, uint32_t v)
{
    (*b)[at] = (unsigned char)v;
    (*b)[at + 1] = (unsigned char)(v >> 8);
}

static void put32(Bytes *b, size_t at, uint32_t v)
{
    put16(b, at, v & 0xffff);
    put16(b, at + 2, v >> 16);
}

// Fields not set here stay zero. The section header starts at 0x84 + 20 + 224 = 376 and takes 40
// bytes, so it fits in the 512 bytes of headers.
Bytes pe_stub(bool symbol_table)
{
    Bytes b(1024, 0);
    b[0] = 'M';
    b[1] = 'Z';
    put32(&b, 0x3c, 0x80);                 /* e_lfanew */
    memcpy(&b[0x80], "PE\0\0", 4);
    size_t coff = 0x84;
    put16(&b, coff, 0x14c);                /* i386 */
    put16(&b, coff + 2, 1);                /* one section */
    put16(&b, coff + 16, 224);             /* SizeOfOptionalHeader */
    size_t optional = coff + 20;
    put16(&b, optional, 0x10b);            /* PE32 */
    put32(&b, optional + 60, 512);         /* SizeOfHeaders */
    size_t section = optional + 224;
    memcpy(&b[section], ".text", 5);
    put32(&b, section + 16, 512);          /* SizeOfRawData */
    put32(&b, section + 20, 512);          /* PointerToRawData */
    for (size_t i = 512; i < 1024; i++)
        b[i] = (unsigned char)(i * 7);
    /* The patcher's empty payload record, which the builder fills. */
    memset(&b[PE_STUB_RECORD], 0, SEAL_RECORD_SIZE);
    memcpy(&b[PE_STUB_RECORD], SEAL_RECORD_MAGIC, 16);
    if (symbol_table) {
        put32(&b, coff + 8, 1024);         /* PointerToSymbolTable */
        put32(&b, coff + 12, 2);           /* NumberOfSymbols */
        // Two symbol records of 18 bytes and a string table of 10 bring the file to 1024 + 36 + 10
        // = 1070 bytes.
        b.resize(1024 + 2 * 18 + 10, 0x55);
        // The length counts its own four bytes, as COFF has it.
        put32(&b, 1024 + 36, 10);          /* string table length */
    }
    return b;
}

Bytes pe_stub_stamped(const ManifestView *manifest)
{
    Bytes b = pe_stub();
    const size_t at = 700;
    memcpy(&b[at], SEAL_MANIFEST_STAMP_MAGIC, 16);
    put32(&b, at + 16, seal_manifest_crc(manifest));
    return b;
}

void write_tree(const std::string &folder, const std::vector<NamedFile> &files)
{
    make_folder(folder);
    for (const NamedFile &f : files) {
        std::string path = folder;
        size_t from = 0;
        // Each '\' ends one folder name: Data\strings\a.lng makes Data, then strings in it, and
        // leaves a.lng for the file. Parents come first because mkdir makes one level at a time.
        for (size_t at; (at = f.name.find('\\', from)) != std::string::npos; from = at + 1) {
            path = join_path(path, f.name.substr(from, at - from));
            make_folder(path);
        }
        write_file(join_path(path, f.name.substr(from)), f.content);
    }
}

// opened turns false again when a read fails midway, so output counts only while opened is true.
ReadChunk read_chunk(const std::string &patch, uint32_t index)
{
    ReadChunk r = {false, false, CHUNK_STORED, Bytes()};
    FILE *f = fopen(patch.c_str(), "rb");
    if (!f)
        return r;
    ChunkReader *reader = chunk_open(f, index, patch.c_str());
    if (reader) {
        r.opened = true;
        r.compressed = reader->compressed_size != 0;
        r.coder = reader->coder;
        r.output.resize(chunk_output_size(reader));
        for (size_t done = 0; done < r.output.size();) {
            uint32_t count = (uint32_t)std::min<size_t>(CHUNK_BLOCK, r.output.size() - done);
            if (chunk_read(&r.output[done], count, 1, reader) != 1) {
                r.opened = false;
                break;
            }
            done += count;
        }
        chunk_close(reader);
    }
    fclose(f);
    return r;
}

void reset_status()
{
    g_pack_status = PACK_OK;
}

static Captured captured_from(FILE *f, int result)
{
    Captured c = {result, std::string()};
    // A stream must be flushed or repositioned between writing and reading.
    fflush(f);
    rewind(f);
    char block[4096];
    size_t n;
    while ((n = fread(block, 1, sizeof block, f)) > 0)
        c.text.append(block, n);
    fclose(f);
    return c;
}

static FILE *capture_file(std::string *path)
{
    *path = join_path(scratch_folder(), "out.txt");
    // Binary, so that lines end in a bare line feed on Windows too; the w mode empties a file
    // already there.
    return fopen(path->c_str(), "wb+");
}

Captured run_list(const ManifestView *manifest, const std::string &patch)
{
    std::string path;
    FILE *f = capture_file(&path);
    reset_status();
    int result = pack_list(manifest, patch.c_str(), f);
    return captured_from(f, result);
}

Captured run_verify(const ManifestView *manifest, const std::string &patch, const std::string &old_dir,
                    const std::string &new_dir)
{
    std::string path;
    FILE *f = capture_file(&path);
    reset_status();
    int result = pack_verify(manifest, patch.c_str(), old_dir.c_str(), new_dir.c_str(), f);
    return captured_from(f, result);
}

// Text after the last line feed is dropped: "a\nb" gives one line.
std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    size_t from = 0;
    for (size_t at; (at = text.find('\n', from)) != std::string::npos; from = at + 1)
        lines.push_back(text.substr(from, at - from));
    return lines;
}

std::string spelt(const std::string &cp1250_name, const char *utf8_name)
{
#ifdef _WIN32
    (void)utf8_name;
    return cp1250_name;
#else
    (void)cp1250_name;
    return utf8_name;
#endif
}
