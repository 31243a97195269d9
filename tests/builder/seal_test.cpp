#include <gtest/gtest.h>

#include <algorithm>

#include <stdio.h>
#include <string.h>

#include <zlib.h>

#include "base/little_endian.h"
#include "messages/heap.h"
#include "payload/seal_check.h"
#include "tests/builder/builder_fixture.h"
#include "tests/support/expected_texts.h"
#include "tests/support/game_file.h"
#include "tests/support/message_box_recorder.h"
#include "tests/support/own_exe_path_stub.h"
#include "tests/support/payload_record_stub.h"
#include "update/manifest_seal.h"
#include "update/own_seal.h"

/* The seal of a built patch, read as the patcher's start-up check reads
   it: every way of damaging, cutting or extending the patch is refused with
   one box naming the patcher, and what signing changes is not. */

namespace {

/* A difference step, two compressed and a stored extraction step: small,
   so that every byte of the patch can be tried. The game file's new
   version is relinked too (a 16-bit address moved every 64 bytes), so that
   its difference chunk is an add stream (the second kind); the map is
   over 1 MiB but repeats itself, so that it is a short LZMA stream in
   blocks. */
const char *const NAMES[] = {"Gra.exe", "Dane\\tekst.lng", "szum.bin", "Dane\\mapa.dat"};
const FileStep DIFFS[] = {{0, 0}};
const FileStep EXTRACTS[] = {{1, 1}, {2, 2}, {3, 3}};
const PatchManifest STEPS = {1, DIFFS, 3, EXTRACTS, 0, nullptr};
const ManifestView MANIFEST = manifest_view(&STEPS, NAMES, 4);

/* Offsets in pe_stub(): the optional header, its CheckSum and its
   NumberOfRvaAndSizes, and the security directory entry. */
const size_t OPTIONAL = 0x84 + 20;
const size_t CHECKSUM = OPTIONAL + 64;
const size_t DIRECTORY_COUNT = OPTIONAL + 92;
const size_t SECURITY = OPTIONAL + 96 + 4 * 8;

/* The patterned bytes of the game file (tests/support/game_file.h). */
const size_t GAME = 3000;

/* new_game(GAME) with the 16-bit word at every 64th byte moved by 0x123. */
Bytes relinked_game()
{
    Bytes b = new_game(GAME);
    for (size_t i = 0; i + 2 <= GAME; i += 64) {
        uint32_t w = ((uint32_t)b[i] | (uint32_t)b[i + 1] << 8) + 0x123;
        b[i] = (unsigned char)w;
        b[i + 1] = (unsigned char)(w >> 8);
    }
    return b;
}

uint32_t crc_of(const Bytes &b)
{
    return (uint32_t)crc32(0, b.data(), (uInt)b.size());
}

struct Sealed {
    std::string root, patch;
    Bytes file;
};

/* The map: 1.2 MiB of one short pattern. */
Bytes map_bytes()
{
    Bytes pattern = pattern_bytes(97, 8), b;
    while (b.size() < 1200000)
        b.insert(b.end(), pattern.begin(), pattern.end());
    return b;
}

/* Builds the sealed patch from a stub that lists its data directories, as
   a linked executable does: the relinked game's add stream is an LZMA
   chunk, the short text a zlib one, the noise stored, so that the patch
   holds a chunk of every coder. */
Sealed build_sealed()
{
    Sealed s;
    s.root = scratch_folder();
    std::string old_dir = join_path(s.root, "old"), new_dir = join_path(s.root, "new");
    std::string stub = join_path(s.root, "stub.exe");
    s.patch = join_path(s.root, "patch.exe");
    Bytes image = pe_stub();
    image[DIRECTORY_COUNT] = 16;
    write_file(stub, image);
    write_tree(old_dir, {{"Gra.exe", old_game(GAME)}});
    write_tree(new_dir, {{"Gra.exe", relinked_game()},
                         {"Dane\\tekst.lng", bytes_of(std::string(300, 'a') + "koniec")},
                         {"szum.bin", pattern_bytes(100, 7)}, {"Dane\\mapa.dat", map_bytes()}});
    BuildOptions o = {stub.c_str(), new_dir.c_str(), old_dir.c_str(), s.patch.c_str(), DEFLATE_LEVEL_DEFAULT, 9, 0, nullptr};
    reset_status();
    EXPECT_TRUE(pack_build(&MANIFEST, &o));
    s.file = read_file(s.patch);
    return s;
}

/* The start-up check of a patcher whose file holds bytes, its record read
   from those bytes (the loaded image holds what its file holds). */
struct Started {
    int result;
    std::vector<std::string> boxes;
};

Started start_up(const std::string &path, const Bytes &bytes)
{
    write_file(path, bytes);
    set_own_exe_path(path);
    set_payload_record(Bytes(bytes.begin() + PE_STUB_RECORD, bytes.begin() + PE_STUB_RECORD + SEAL_RECORD_SIZE));
    clear_boxes();
    Started s = {check_own_payload(&MANIFEST), box_texts()};
    release_own_payload();
    clear_payload_record();
    return s;
}

/* The findings of seal_check on bytes. */
SealFindings findings_of(const std::string &path, const Bytes &bytes, const PatchManifest *steps = &STEPS)
{
    write_file(path, bytes);
    FILE *f = fopen(path.c_str(), "rb");
    const ManifestView view = manifest_view(steps, NAMES, 4);
    const SealExpect expect = seal_expect(&view);
    SealFindings found;
    seal_check(f, &bytes[PE_STUB_RECORD], &expect, &found);
    fclose(f);
    return found;
}

TEST(Seal, AnIntactPatchPassesAndGivesEachStepsSums)
{
    Sealed s = build_sealed();
    set_own_exe_path(s.patch);
    set_payload_record(Bytes(s.file.begin() + PE_STUB_RECORD, s.file.begin() + PE_STUB_RECORD + SEAL_RECORD_SIZE));
    clear_boxes();
    ASSERT_TRUE(check_own_payload(&MANIFEST));
    EXPECT_TRUE(box_texts().empty());
    ASSERT_NE(g_own_seal, nullptr);
    StepCheck check;
    const RunStep diff = stage_file_step(&MANIFEST, STAGE_DIFF, 0);
    const RunStep stored = stage_file_step(&MANIFEST, STAGE_EXTRACT, 1);
    ASSERT_NE(own_step_check(&MANIFEST, &diff, &check), nullptr);
    EXPECT_EQ(check.before.size, old_game(GAME).size());
    EXPECT_EQ(check.before.crc, crc_of(old_game(GAME)));
    EXPECT_EQ(check.after.crc, crc_of(relinked_game()));
    EXPECT_EQ(check.final_content.crc, crc_of(relinked_game()));
    ASSERT_NE(own_step_check(&MANIFEST, &stored, &check), nullptr);
    EXPECT_EQ(check.after.crc, crc_of(pattern_bytes(100, 7)));
    release_own_payload();
    EXPECT_EQ(g_own_seal, nullptr);
    EXPECT_EQ(own_step_check(&MANIFEST, &diff, &check), nullptr) << "no seal, no checks";

    /* An empty record: the payload is not even opened. */
    clear_payload_record();
    set_own_exe_path(join_path(s.root, "no such patcher.exe"));
    clear_boxes();
    EXPECT_TRUE(check_own_payload(&MANIFEST));
    EXPECT_TRUE(box_texts().empty());
    EXPECT_EQ(g_own_seal, nullptr);
}

/* Each kind of damage, with the problem the check names. */
TEST(Seal, FindingsNameWhatIsWrong)
{
    Sealed s = build_sealed();
    Captured l = run_list(&MANIFEST, s.patch);
    ASSERT_NE(l.text.find("diff 0 (Gra.exe); add stream\n"), std::string::npos) << l.text;
    SealRecord record;
    ASSERT_EQ(seal_record_read(&s.file[PE_STUB_RECORD], &record), SEAL_RECORD_FILLED);
    uint32_t seal_at = record.chain_start;
    uint32_t chunk0_word = (uint32_t)s.file.size() - 4;
    uint32_t chunk0_size = load_le32(&s.file[chunk0_word]);
    uint32_t chunk0 = chunk0_word - ((chunk0_size & 0x80000000u) ? 0u - chunk0_size : chunk0_size);
    struct Case {
        const char *what;
        size_t at;           /* the byte whose lowest bit flips */
        size_t cut;          /* or bytes cut off the end */
        SealProblem problem;
        uint32_t chunk;
    } cases[] = {
        {"a byte of the record", PE_STUB_RECORD + 17, 0, SEAL_PROBLEM_RECORD, 0},
        {"a byte of the image", 600, 0, SEAL_PROBLEM_IMAGE, 0},
        {"a byte of the seal", seal_at + 40, 0, SEAL_PROBLEM_SEAL, 0},
        {"a byte of chunk 0", chunk0 + 3, 0, SEAL_PROBLEM_CHUNK, 0},
        {"chunk 0's size word", chunk0_word + 1, 0, SEAL_PROBLEM_CHAIN, 0},
        {"the last byte cut off", 0, 1, SEAL_PROBLEM_LENGTH, 0},
    };
    std::string path = join_path(s.root, "damaged.exe");
    for (const Case &c : cases) {
        Bytes b = s.file;
        if (c.cut)
            b.resize(b.size() - c.cut);
        else
            b[c.at] ^= 1;
        SealFindings found = findings_of(path, b);
        EXPECT_EQ(found.result, SEAL_CHECK_DAMAGED) << c.what;
        EXPECT_EQ(found.problem, c.problem) << c.what;
        if (c.problem == SEAL_PROBLEM_CHUNK) {
            EXPECT_EQ(found.chunk, c.chunk) << c.what;
        }
        seal_findings_free(&found);
    }
    /* A seal made for other step tables. */
    static const FileStep other_extracts[] = {{2, 1}, {1, 2}};
    static const PatchManifest other = {1, DIFFS, 2, other_extracts, 0, nullptr};
    SealFindings found = findings_of(path, s.file, &other);
    EXPECT_EQ(found.problem, SEAL_PROBLEM_MANIFEST);
    seal_findings_free(&found);
}

/* Every cut inside the chain, one flipped bit at every byte of the patch,
   and bytes appended: each refused with exactly the damaged-patcher box.
   The CheckSum and the security entry are what signing rewrites: a flip
   there passes. */
TEST(Seal, SweepsOfCutsFlipsAndAppendedBytes)
{
    Sealed s = build_sealed();
    Captured l = run_list(&MANIFEST, s.patch);
    ASSERT_NE(l.text.find("diff 0 (Gra.exe); add stream\n"), std::string::npos) << l.text;
    SealRecord record;
    ASSERT_EQ(seal_record_read(&s.file[PE_STUB_RECORD], &record), SEAL_RECORD_FILLED);
    /* The sweep passes over a chunk of every coder. */
    std::vector<int> coders;
    for (uint32_t k = 0; k < 4; k++)
        coders.push_back(read_chunk(s.patch, k).coder);
    std::sort(coders.begin(), coders.end());
    EXPECT_EQ(coders, (std::vector<int>{CHUNK_STORED, CHUNK_ZLIB, CHUNK_LZMA, CHUNK_LZMA}));
    FILE *patch = fopen(s.patch.c_str(), "rb");
    ChunkReader *map = chunk_open(patch, 3, "patch");
    ASSERT_TRUE(map);
    EXPECT_NE(map->lzma_block, 0u) << "the map is in blocks";
    chunk_close(map);
    fclose(patch);
    std::string path = join_path(s.root, "try.exe");
    std::string expected = message(DAMAGED, path);
    size_t cuts = 0, flips = 0, appends = 0, refused = 0;
    auto refuse = [&](const Bytes &b, const std::string &what) {
        Started r = start_up(path, b);
        bool ok = r.result == 0 && r.boxes.size() == 1 && r.boxes[0] == expected;
        EXPECT_TRUE(ok) << what << ": result " << r.result << ", " << r.boxes.size() << " boxes"
                        << (r.boxes.empty() ? "" : ": " + r.boxes[0]);
        refused += ok;
    };
    for (size_t length = record.chain_start; length < s.file.size(); length++, cuts++)
        refuse(Bytes(s.file.begin(), s.file.begin() + length), "cut at " + std::to_string(length));
    for (size_t at = 0; at < s.file.size(); at++) {
        Bytes b = s.file;
        b[at] ^= (unsigned char)(1u << (at % 8));
        if ((at >= CHECKSUM && at < CHECKSUM + 4) || (at >= SECURITY && at < SECURITY + 8)) {
            EXPECT_EQ(start_up(path, b).result, 1) << "a flip in a field signing rewrites, byte " << at;
            continue;
        }
        refuse(b, "bit " + std::to_string(at % 8) + " of byte " + std::to_string(at));
        flips++;
    }
    for (size_t extra : {1, 4, 7, 8, 4096}) {
        Bytes b = s.file;
        b.resize(b.size() + extra, 0);
        refuse(b, std::to_string(extra) + " bytes appended");
        appends++;
    }
    printf("sweep over a %u-byte sealed patch: %u cuts, %u bit flips, %u appends; %u of %u refused\n",
           (unsigned)s.file.size(), (unsigned)cuts, (unsigned)flips, (unsigned)appends, (unsigned)refused,
           (unsigned)(cuts + flips + appends));
    EXPECT_EQ(refused, cuts + flips + appends);
    /* The untouched patch still passes, so the sweep refused damage only. */
    EXPECT_EQ(start_up(path, s.file).result, 1);
}

/* Signing rewrites the CheckSum and the security entry and appends the
   certificate table: the seal does not mind, the reader ends the chain
   where the table begins, and damage is still found. */
TEST(Seal, ASignedPatchStillChecksAndReads)
{
    Sealed s = build_sealed();
    ASSERT_EQ(s.file.size() % 8, 0u) << "signing adds no padding";
    Bytes table(1600, 0x5a);
    Bytes signed_file = s.file;
    uint32_t table_at = (uint32_t)signed_file.size();
    store_le32(&signed_file[SECURITY], table_at);
    store_le32(&signed_file[SECURITY + 4], (uint32_t)table.size());
    store_le32(&signed_file[CHECKSUM], 0x12345678u);
    signed_file.insert(signed_file.end(), table.begin(), table.end());
    std::string path = join_path(s.root, "signed.exe");

    Started r = start_up(path, signed_file);
    EXPECT_EQ(r.result, 1);
    EXPECT_TRUE(r.boxes.empty()) << (r.boxes.empty() ? "" : r.boxes[0]);
    EXPECT_EQ(read_chunk(path, 2).output, pattern_bytes(100, 7)) << "chunk 0 ends before the table";
    Captured l = run_list(&MANIFEST, path);
    EXPECT_TRUE(l.result) << l.text;
    EXPECT_NE(l.text.find("a certificate table of 1600 bytes ends the file"), std::string::npos) << l.text;

    struct Case {
        const char *what;
        void (*spoil)(Bytes *b, uint32_t table_at);
    } cases[] = {
        {"a byte of the chain", [](Bytes *b, uint32_t at) { (*b)[at - 10] ^= 1; }},
        {"a byte between chain and table",
         [](Bytes *b, uint32_t at) {
             b->insert(b->begin() + at, 0);
             store_le32(&(*b)[SECURITY], at + 1);
         }},
        {"a table that does not end the file", [](Bytes *b, uint32_t) { b->push_back(0); }},
    };
    for (const Case &c : cases) {
        Bytes b = signed_file;
        c.spoil(&b, table_at);
        Started d = start_up(path, b);
        EXPECT_EQ(d.result, 0) << c.what;
        EXPECT_EQ(d.boxes, std::vector<std::string>{message(DAMAGED, path)}) << c.what;
    }
}

}  // namespace

namespace {

/* The steps of STEPS but the map and one removal step. */
const char *const REMOVAL_NAMES[] = {"Gra.exe", "Dane\\tekst.lng", "szum.bin", "Stary\\plik.dat"};
const RemovalStep REMOVALS[] = {{3}};
const PatchManifest REMOVAL_STEPS = {1, DIFFS, 2, EXTRACTS, 0, nullptr, 1, REMOVALS};

} // namespace

/* Removal steps and kept files enter the manifest's CRC (as the release
   generator computes it: the same figures are checked there) only when
   there are some, and a
   seal with removals is of version 2 and gives each one's old content; a
   seal with listed sources is of version 3 and gives each source's old
   content; a seal with neither stays version 1. */
TEST(Seal, EachVersionIsWrittenForTheEntriesThatNeedIt)
{
    static const PatchManifest plain_steps = {1, DIFFS, 2, EXTRACTS, 0, nullptr};
    const ManifestView plain = manifest_view(&plain_steps, REMOVAL_NAMES, 3);
    const ManifestView removing = manifest_view(&REMOVAL_STEPS, REMOVAL_NAMES, 4);
    EXPECT_EQ(seal_manifest_crc(&plain), 0x89757b08u);
    EXPECT_EQ(seal_manifest_crc(&removing), 0x27189c7bu);
    /* The keep list enters it too, only when there is one. */
    const uint32_t kept[] = {0, 2};
    PatchManifest keeping_steps = REMOVAL_STEPS;
    keeping_steps.kept_count = 2;
    keeping_steps.kept_files = kept;
    const ManifestView keeping = manifest_view(&keeping_steps, REMOVAL_NAMES, 4);
    EXPECT_EQ(seal_manifest_crc(&keeping), 0x69dbf864u);
    EXPECT_EQ(seal_expect(&removing).removal_count, 1u);

    SealChunk chunks[3] = {{5, 1}, {6, 2}, {7, 3}};
    SealDiff diffs[1] = {{{10, 11}, {12, 13}}};
    SealSum extracts[2] = {{14, 15}, {16, 17}};
    SealSum removals[1] = {{18, 19}};
    SealSum sources[3] = {{20, 21}, {22, 23}, {24, 25}};
    /* removals, difference sources, removal sources -> version, header */
    const struct {
        uint32_t removals, diff_sources, removal_sources, version, header;
    } cases[] = {
        {0, 0, 0, SEAL_VERSION, 36},         {1, 0, 0, SEAL_REMOVAL_VERSION, 40},
        {0, 2, 0, SEAL_SOURCES_VERSION, 48}, {1, 2, 1, SEAL_SOURCES_VERSION, 48},
    };
    for (const auto &c : cases) {
        Seal seal = {3,        1,         2, 0xABCD, 0x1234,          chunks,      diffs, extracts, c.removals,
                     removals, c.diff_sources, sources, c.removal_sources, sources + 2};
        const SealCounts counts = seal_counts(&seal);
        uint32_t size = seal_size(&counts, 3);
        Bytes bytes(size);
        seal_write(&seal, 3, bytes.data());
        EXPECT_EQ(load_le32(&bytes[8]), c.version);
        EXPECT_EQ(size, c.header + 3 * 8 + 16 + 2 * 8 + 8 * (c.removals + c.diff_sources + c.removal_sources) + 3 + 4);
        Seal *parsed = nullptr;
        ASSERT_EQ(seal_parse(bytes.data(), size, &parsed), SEAL_PARSED) << c.version;
        EXPECT_EQ(parsed->removal_count, c.removals);
        EXPECT_EQ(parsed->diff_source_count, c.diff_sources);
        EXPECT_EQ(parsed->removal_source_count, c.removal_sources);
        EXPECT_EQ(parsed->extracts[1].crc, 17u);
        if (c.removals) {
            EXPECT_EQ(parsed->removals[0].crc, 19u);
        }
        if (c.diff_sources) {
            EXPECT_EQ(parsed->diff_sources[1].crc, 23u);
        }
        if (c.removal_sources) {
            EXPECT_EQ(parsed->removal_sources[0].crc, 25u);
        }
        heap_free(parsed);
    }
    /* A version is written only for the counts that need it: version 2
       without a removal, or version 3 without a listed source, is no seal
       the builder writes. */
    const struct {
        uint32_t removals, diff_sources, count_at;
    } needless[] = {{1, 0, 36}, {0, 1, 40}};
    for (const auto &c : needless) {
        Seal seal = {3, 1, 2, 0xABCD, 0x1234, chunks, diffs, extracts, c.removals, removals, c.diff_sources, sources};
        const SealCounts counts = seal_counts(&seal);
        Bytes bytes(seal_size(&counts, 0));
        seal_write(&seal, 0, bytes.data());
        store_le32(&bytes[c.count_at], 0);
        store_le32(&bytes[bytes.size() - 4], (uint32_t)crc32(0, bytes.data(), (uInt)bytes.size() - 4));
        Seal *parsed = nullptr;
        EXPECT_EQ(seal_parse(bytes.data(), (uint32_t)bytes.size(), &parsed), SEAL_BAD_SIZE) << c.count_at;
        EXPECT_EQ(parsed, nullptr);
    }
}

/* A patch built for removal steps carries the old content of each, as
   OLDDIR holds it, and its seal checks against the manifest. */
TEST(Seal, BuiltWithRemovalsGivesTheOldContentOfEach)
{
    std::string root = scratch_folder();
    std::string old_dir = join_path(root, "old"), new_dir = join_path(root, "new");
    std::string stub = join_path(root, "stub.exe"), patch = join_path(root, "patch.exe");
    write_file(stub, pe_stub());
    Bytes gone = bytes_of("stara zawartosc");
    write_tree(old_dir, {{"Gra.exe", old_game(GAME)}, {"Stary\\plik.dat", gone}});
    write_tree(new_dir, {{"Gra.exe", relinked_game()},
                         {"Dane\\tekst.lng", bytes_of("tekst")},
                         {"szum.bin", pattern_bytes(100, 7)}});
    const ManifestView removing = manifest_view(&REMOVAL_STEPS, REMOVAL_NAMES, 4);
    BuildOptions o = {stub.c_str(), new_dir.c_str(), old_dir.c_str(), patch.c_str(), DEFLATE_LEVEL_DEFAULT, 9, 0, nullptr};
    reset_status();
    ASSERT_TRUE(pack_build(&removing, &o));
    Bytes file = read_file(patch);
    write_file(patch, file);
    FILE *f = fopen(patch.c_str(), "rb");
    const SealExpect expect = seal_expect(&removing);
    SealFindings found;
    EXPECT_EQ(seal_check(f, &file[PE_STUB_RECORD], &expect, &found), SEAL_CHECK_INTACT);
    fclose(f);
    ASSERT_NE(found.seal, nullptr);
    ASSERT_EQ(found.seal->removal_count, 1u);
    EXPECT_EQ(found.seal->removals[0].size, gone.size());
    EXPECT_EQ(found.seal->removals[0].crc, crc_of(gone));
    seal_findings_free(&found);
    /* Without the removals the manifest is another. */
    found = findings_of(join_path(root, "other.exe"), file);
    EXPECT_EQ(found.problem, SEAL_PROBLEM_MANIFEST);
    seal_findings_free(&found);

    /* list shows the removal step; verify replays it: NEWDIR must lack the
       file, and OLDDIR's must be the one the seal gives. */
    Captured listed = run_list(&removing, patch);
    EXPECT_EQ(listed.result, 1) << listed.text;
    EXPECT_NE(listed.text.find(", 1 removal step; image CRC"), std::string::npos) << listed.text;
    EXPECT_NE(listed.text.find("\nremove 0 (Stary\\plik.dat)\n"), std::string::npos) << listed.text;
    testing::internal::CaptureStderr();
    Captured verified = run_verify(&removing, patch, old_dir, new_dir);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(verified.result, 1) << verified.text;
    EXPECT_NE(verified.text.find("remove 0 (Stary\\plik.dat): matches\n"),
              std::string::npos) << verified.text;
    std::string kept_dir = join_path(root, "kept");
    write_tree(kept_dir, {{"Gra.exe", new_game(GAME)},
                          {"Dane\\tekst.lng", bytes_of("tekst")},
                          {"szum.bin", pattern_bytes(100, 7)},
                          {"Stary\\plik.dat", gone}});
    testing::internal::CaptureStderr();
    verified = run_verify(&removing, patch, old_dir, kept_dir);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(verified.result, 0);
    EXPECT_NE(verified.text.find("remove 0 (Stary\\plik.dat): DIFFERS: "), std::string::npos) << verified.text;
    EXPECT_NE(err.find("1 of 1 removal steps do not leave the files of"), std::string::npos) << err;
}
