/*
 * Builds patches from small made-up folders and checks them from several sides: the chunks read
 * back, the lines that verify and list write, and digests of whole files. The fixture writes the
 * stub and both folders anew for each of its tests, which then build, spoil a file or compare.
 * Further tests call the layers below directly: finding the end of a PE image, and writing single
 * chunks to a chain. Commands answer with a result and with the global g_pack_status, which is
 * cleared before a run so that it speaks for that run alone. The expected offsets, row numbers and
 * digests depend on the stub and the manifests used here, so a change of either changes them too.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <zlib.h>

#include "builder/chain_write.h"
#include "builder/lzma_encode.h"
#include "generator/diff_generate.h"
#include "builder/pack_plan.h"
#include "builder/pe_image.h"
#include "builder/stream_store.h"
#include "payload/seal.h"
#include "tests/builder/builder_fixture.h"
#include "tests/support/diff_writer.h"

namespace {

/* A manifest with every kind of chunk: a difference step (chunk 0), two
   extraction steps sharing chunk 2, an empty file (chunk 4, which can only
   be compressed), incompressible noise (chunk 5, stored) and two chunk
   indices no step names (1 and 3). */
const char *const NAMES[] = {
    "Game.exe",
    "Data\\strings\\a.lng",
    "Data\\strings\\b.lng",
    "empty.txt",
    "noise.bin",
};
// Each pair is an index into NAMES and a chunk index.
const FileStep DIFFS[] = {{0, 0}};
// {2, 2} writes b.lng from chunk 2, which {1, 2} has already named for a.lng. The highest chunk
// named is 5, so the seal becomes chunk 6 and the chain holds 7 chunks.
const FileStep EXTRACTS[] = {{1, 2}, {2, 2}, {3, 4}, {4, 5}};
const PatchManifest STEPS = {1, DIFFS, 4, EXTRACTS, 0, nullptr};
const ManifestView MANIFEST = manifest_view(&STEPS, NAMES, 5);

Bytes text_bytes(size_t lines, uint32_t seed)
{
    std::string t;
    for (size_t i = 0; i < lines; i++)
        t += "Linia " + std::to_string(i * seed % 1000) + ": Zażółć gęślą jaźń, rozdział " +
             std::to_string(i / 7) + ".\r\n";
    return bytes_of(t);
}

/* The old game file, and the new one: a few bytes changed, a block moved,
   something added. */
Bytes old_game()
{
    // 60000 bytes of noise and then text, so the difference has to cope with both kinds of data.
    Bytes b = pattern_bytes(60000, 1);
    Bytes t = text_bytes(800, 3);
    b.insert(b.end(), t.begin(), t.end());
    return b;
}

Bytes new_game()
{
    Bytes b = old_game();
    // Both changed bytes lie outside the block copied below and before the insertion at 50000, so
    // the three kinds of change do not overlap.
    b[100] ^= 0x5a;
    b[30000] ^= 0x11;
    // Copied out first: inserting a range of b into b itself would use iterators that the
    // insertion makes invalid. The 8000 bytes also stay at their old place.
    Bytes moved(b.begin() + 1000, b.begin() + 9000);
    b.insert(b.end(), moved.begin(), moved.end());
    Bytes more = text_bytes(50, 11);
    // Inserted last, so everything from offset 50000 on, the appended block included, moves up by
    // the length of the new text.
    b.insert(b.begin() + 50000, more.begin(), more.end());
    return b;
}

// The members are public because the spoil functions of RefusalsLeaveNoPatchBehind reach them
// through a plain PackBuild pointer, which protected access would not allow.
class PackBuild : public testing::Test {
public:
    // Also called by hand between the cases of one test, so it must write again every file that a
    // case may have changed or removed.
    void SetUp() override
    {
        root = scratch_folder();
        old_dir = join_path(root, "old");
        new_dir = join_path(root, "new");
        stub = join_path(root, "wyxpatch.exe");
        patch = join_path(root, "patch.exe");
        write_file(stub, pe_stub());
        // Only the difference step reads an old file, so the old folder needs no other.
        write_tree(old_dir, {{"Game.exe", old_game()}});
        // a.lng and b.lng get the same text because their steps share chunk 2; build refuses
        // differing files there.
        lang = text_bytes(3000, 1);
        write_tree(new_dir, {{"Game.exe", new_game()},
                             {"Data\\strings\\a.lng", lang},
                             {"Data\\strings\\b.lng", lang},
                             {"empty.txt", Bytes()},
                             {"noise.bin", pattern_bytes(20000, 9)}});
        reset_status();
    }

    // Returns nonzero on success. The options point into the fixture's strings, which outlive the
    // call, and the status is cleared first, so a test may read g_pack_status right after. No
    // folder of stored streams is given; tests that need one fill in their own BuildOptions.
    int build(const std::string &output, bool allow_stub_data = false, const ManifestView *manifest = &MANIFEST)
    {
        BuildOptions o = {stub.c_str(), new_dir.c_str(), old_dir.c_str(), output.c_str(), DEFLATE_LEVEL_DEFAULT, 9,
                          allow_stub_data, nullptr};
        reset_status();
        return pack_build(manifest, &o);
    }

    std::string root, old_dir, new_dir, stub, patch;
    // What both .lng files hold, kept to compare with chunk 2.
    Bytes lang;
};

TEST_F(PackBuild, EveryChunkHoldsWhatItsStepsNeed)
{
    ASSERT_TRUE(build(patch));
    EXPECT_EQ(g_pack_status, PACK_OK);
    Bytes file = read_file(patch);
    Bytes image = pe_stub();
    ASSERT_GT(file.size(), image.size());
    // Compared in two ranges, before and after the record at 640, because build fills the record
    // in and must leave the rest of the stub as it was.
    EXPECT_TRUE(std::equal(image.begin(), image.begin() + PE_STUB_RECORD, file.begin()) &&
                std::equal(image.begin() + PE_STUB_RECORD + SEAL_RECORD_SIZE, image.end(),
                           file.begin() + PE_STUB_RECORD + SEAL_RECORD_SIZE))
        << "the stub comes first, unchanged but for its payload record";
    SealRecord record;
    ASSERT_EQ(seal_record_read(&file[PE_STUB_RECORD], &record), SEAL_RECORD_FILLED);
    // The record must describe the file exactly: with this stub the chain starts at 1024, and its
    // start and length add up to the file's size.
    EXPECT_EQ(record.chain_start, image.size()) << "the chain begins right after the image";
    EXPECT_EQ(record.chain_start + record.chain_length, file.size()) << "and ends the file";
    EXPECT_EQ(record.seal_index, 6u) << "the seal follows the highest chunk the manifest names";
    EXPECT_EQ(file.size() % 8, 0u) << "so that signing adds no padding";
    ReadChunk seal = read_chunk(patch, 6);
    ASSERT_TRUE(seal.opened);
    EXPECT_FALSE(seal.compressed);
    EXPECT_TRUE(std::equal(seal.output.begin(), seal.output.begin() + 8, SEAL_MAGIC));

    ReadChunk diff = read_chunk(patch, 0);
    ASSERT_TRUE(diff.opened);
    EXPECT_GT(diff.output.size(), 8u);

    // Chunks are found by counting, so an index that no step names still needs a chunk in its
    // place. Its content is one stored zero byte.
    for (uint32_t unused : {1u, 3u}) {
        ReadChunk filler = read_chunk(patch, unused);
        ASSERT_TRUE(filler.opened);
        EXPECT_FALSE(filler.compressed);
        EXPECT_EQ(filler.output, Bytes(1, 0)) << "chunk " << unused << " is the smallest valid chunk";
    }

    ReadChunk language = read_chunk(patch, 2);
    EXPECT_TRUE(language.compressed) << "text compresses";
    EXPECT_EQ(language.output, lang);

    ReadChunk empty = read_chunk(patch, 4);
    ASSERT_TRUE(empty.opened);
    EXPECT_TRUE(empty.compressed) << "a stored chunk cannot be empty";
    EXPECT_TRUE(empty.output.empty());

    ReadChunk noise = read_chunk(patch, 5);
    EXPECT_FALSE(noise.compressed) << "noise is smaller stored";
    EXPECT_EQ(noise.output, pattern_bytes(20000, 9));

    // Both working files must be gone after a success; only the finished patch stays.
    EXPECT_FALSE(file_exists(patch + ".part"));
    EXPECT_FALSE(file_exists(patch + ".chain.part"));
}

/* With plan's folder of streams, build takes a stored stream only when it
   rebuilds the new file from the old: one that does is used as it is
   (another stream than the generator's, and the patch still verifies), one
   that does not is made again, and the generator's own gives the patch made
   without the folder. */
TEST_F(PackBuild, TakesStoredStreamsOnlyWhenTheyRebuildTheNewFile)
{
    // The reference: a patch for which the generator had to make the stream itself.
    ASSERT_TRUE(build(patch));
    Bytes made = read_file(patch);
    Bytes old_bytes = old_game(), new_bytes = new_game();
    Bytes literal, wrong, generated;
    // The whole new file as one literal: a valid stream that rebuilds it, yet not what the
    // generator makes, so its use shows in the patch's bytes.
    diff_literal(&literal, new_bytes);
    diff_end(&literal);
    Bytes other = new_bytes;
    // One changed byte gives a stream that is well formed but rebuilds another file. Only
    // replaying it against the new file can tell.
    other[10] ^= 1;
    diff_literal(&wrong, other);
    diff_end(&wrong);
    DiffOptions d;
    // Default options, which the third case expects to give the very stream that build makes.
    diff_options_init(&d);
    ASSERT_TRUE(diff_generate(old_bytes.data(), (uint32_t)old_bytes.size(), new_bytes.data(),
                              (uint32_t)new_bytes.size(), &generated, &d));
    struct Case {
        const char *what;
        const Bytes *stored;
        bool same_as_made;
    } cases[] = {
        {"a literal stream that rebuilds the file", &literal, false},
        {"a stream that rebuilds another file", &wrong, true},
        {"the generator's own stream", &generated, true},
    };
    for (const Case &c : cases) {
        std::string streams = scratch_folder();
        reset_status();
        // Every stream is stored under the real pair of old and new file, the wrong one too, so
        // build does find it and has to judge it by its result.
        ASSERT_TRUE(stream_store_put(streams.c_str(), old_bytes.data(), (uint32_t)old_bytes.size(),
                                     new_bytes.data(), (uint32_t)new_bytes.size(), 9, *c.stored))
            << c.what;
        std::string out = join_path(root, "stored.exe");
        BuildOptions o = {stub.c_str(), new_dir.c_str(), old_dir.c_str(), out.c_str(), DEFLATE_LEVEL_DEFAULT, 9,
                          0, streams.c_str()};
        reset_status();
        ASSERT_TRUE(pack_build(&MANIFEST, &o)) << c.what;
        // Equal bytes mean the stored stream was made again or was the generator's own; differing
        // bytes mean the literal one was used. Comparing with same_as_made checks both directions.
        EXPECT_EQ(read_file(out) == made, c.same_as_made) << c.what;
        // Verify must pass in each case, also where the patch differs from the reference.
        Captured v = run_verify(&MANIFEST, out, old_dir, new_dir);
        EXPECT_TRUE(v.result) << c.what << "\n" << v.text;
    }
}

/* A plan made again takes the stream an earlier plan kept for the same two
   files, once it rebuilds the new file from the old (here another stream
   than the generator's, which plan keeps as it took it), and makes a
   damaged one again. */
TEST_F(PackBuild, PlanTakesTheStreamsAnEarlierPlanKept)
{
    Bytes old_bytes = old_game(), new_bytes = new_game();
    std::string streams = scratch_folder();
    // The place in the store for this pair of files. The test reads and overwrites the stream
    // there directly.
    std::string kept = stream_store_path(streams.c_str(), old_bytes.data(), (uint32_t)old_bytes.size(),
                                         new_bytes.data(), (uint32_t)new_bytes.size(), 9);
    Plan plan;
    reset_status();
    ASSERT_TRUE(plan_release(old_dir.c_str(), new_dir.c_str(), 9, &plan, streams.c_str()));
    // The first plan found an empty folder, so this is the generator's own stream and the
    // reference for one that is made again.
    Bytes generated = read_file(kept);
    ASSERT_FALSE(generated.empty());
    /* The generator's fastest level: another stream that rebuilds the
       file. */
    Bytes other;
    DiffOptions fast;
    diff_options_init(&fast);
    fast.level = 1;
    ASSERT_TRUE(diff_generate(old_bytes.data(), (uint32_t)old_bytes.size(), new_bytes.data(),
                              (uint32_t)new_bytes.size(), &other, &fast));
    ASSERT_LT(other.size(), new_bytes.size());
    // Were the two streams equal, keeping one and making it again would look the same and the
    // cases below would prove nothing.
    ASSERT_NE(other, generated);
    Bytes damaged = other;
    // One flipped bit in the middle; the length stays the same.
    damaged[damaged.size() / 2] ^= 0x40;
    struct Case {
        const char *what;
        const Bytes *stored, *kept_after;
    } cases[] = {
        {"a stream that rebuilds the file", &other, &other},
        {"a damaged stream", &damaged, &generated},
    };
    for (const Case &c : cases) {
        write_file(kept, *c.stored);
        reset_status();
        Plan again;
        ASSERT_TRUE(plan_release(old_dir.c_str(), new_dir.c_str(), 9, &again, streams.c_str())) << c.what;
        ASSERT_EQ(again.steps.size(), plan.steps.size()) << c.what;
        // The file left in the store tells which way the plan went: the fast stream is still there
        // when it was accepted, while the damaged one is replaced by the generator's.
        EXPECT_EQ(read_file(kept), *c.kept_after) << c.what;
    }
}

TEST_F(PackBuild, VerifyReplaysEveryStepAndTheListShowsTheChain)
{
    ASSERT_TRUE(build(patch));
    Captured v = run_verify(&MANIFEST, patch, old_dir, new_dir);
    EXPECT_TRUE(v.result) << v.text;
    EXPECT_EQ(g_pack_status, PACK_OK);
    std::vector<std::string> lines = lines_of(v.text);
    // One line for each of the five steps and a closing count. Differences come first and each
    // kind is numbered from 0, so extract k is on line k + 1.
    ASSERT_EQ(lines.size(), 6u) << v.text;
    EXPECT_EQ(lines[0], "diff 0 (Game.exe, chunk 0): matches");
    EXPECT_EQ(lines[1], "extract 0 (Data\\strings\\a.lng, chunk 2): matches");
    EXPECT_EQ(lines[3], "extract 2 (empty.txt, chunk 4): matches");
    EXPECT_EQ(lines[5], "5 of 5 file steps match");

    Captured l = run_list(&MANIFEST, patch);
    EXPECT_TRUE(l.result) << l.text;
    std::vector<std::string> rows = lines_of(l.text);
    // Rows 0 to 2 describe the image, the record and the seal, rows 4 to 7 the four extractions,
    // row 8 the result of the check. From row 10 on, row 10 + k is chunk k, up to the seal in row
    // 16, and row 17 closes the list.
    ASSERT_EQ(rows.size(), 18u) << l.text;
    EXPECT_NE(rows[0].find("image ends at offset 1024"), std::string::npos) << rows[0];
    // rfind with position 0 tests for a prefix. The chain's length depends on the encoders, so it
    // is left out of the comparison.
    EXPECT_EQ(rows[1].rfind("payload record: the chain starts at offset 1024, is ", 0), 0u) << rows[1];
    EXPECT_NE(rows[1].find("bytes long, the seal is chunk 6"), std::string::npos) << rows[1];
    EXPECT_EQ(rows[2].rfind("seal: 6 chunks, 1 difference step, 4 extraction steps; image CRC ", 0), 0u) << rows[2];
    // The CRC-32 of no bytes is 0, so an empty file shows all zeros.
    EXPECT_EQ(rows[6], "  extract 2: writes 0 bytes, CRC 00000000");
    EXPECT_EQ(rows[8], "seal: every chunk and the image match it");
    EXPECT_NE(rows[10].find("diff 0 (Game.exe)"), std::string::npos) << rows[10];
    EXPECT_NE(rows[11].find("stored               1           1  whole  none"), std::string::npos) << rows[11];
    EXPECT_NE(rows[12].find("extract 0 (Data\\strings\\a.lng), extract 1 (Data\\strings\\b.lng)"),
              std::string::npos) << rows[12];
    EXPECT_NE(rows[15].find("stored           20000       20000  whole  extract 3 (noise.bin)"),
              std::string::npos) << rows[15];
    // The seal has the highest index yet lies at 1024, the start of the chain: chunks are counted
    // back from the end of the file.
    EXPECT_NE(rows[16].find("    6        1024  stored  "), std::string::npos) << rows[16];
    EXPECT_NE(rows[16].find("whole  the seal"), std::string::npos) << rows[16];
    EXPECT_EQ(rows[17], "7 chunks; the chain starts at offset 1024");
}

// In each case one bit of one file changes and exactly one step may fail. Changing b.lng leaves
// extract 0 matching although it shares the chunk, because each step is compared with its own
// file.
TEST_F(PackBuild, VerifyNamesTheStepWhenAFolderChangesByOneByte)
{
    ASSERT_TRUE(build(patch));
    struct Case {
        const char *folder;
        const char *name;
        size_t at;
        const char *line;
    } cases[] = {
        {"new", "Data\\strings\\b.lng", 500, "extract 1 (Data\\strings\\b.lng, chunk 2): DIFFERS: the seal promises another file than "},
        {"new", "Game.exe", 70000, "diff 0 (Game.exe, chunk 0): DIFFERS: the seal promises another file than "},
        {"old", "Game.exe", 20, "diff 0 (Game.exe, chunk 0): DIFFERS: the seal expects another old file than "},
    };
    for (const Case &c : cases) {
        std::string folder = c.folder == std::string("new") ? new_dir : old_dir;
        std::string path = folder + "/" + std::string(c.name);
        // Forward slashes open the file on both platforms; on Linux a '\' would be part of the
        // name.
        for (char &ch : path)
            if (ch == '\\')
                ch = '/';
        Bytes original = read_file(path);
        Bytes changed = original;
        changed[c.at] ^= 1;
        write_file(path, changed);
        Captured v = run_verify(&MANIFEST, patch, old_dir, new_dir);
        // Put back before the checks, so the next case starts from folders that match even when
        // this one fails.
        write_file(path, original);
        EXPECT_FALSE(v.result) << c.name;
        EXPECT_EQ(g_pack_status, PACK_MISMATCH) << c.name;
        EXPECT_NE(v.text.find(c.line), std::string::npos) << v.text;
        EXPECT_NE(v.text.find("4 of 5 file steps match"), std::string::npos) << v.text;
    }
}

TEST_F(PackBuild, SameInputsGiveTheSameBytes)
{
    std::string second = join_path(root, "again.exe");
    ASSERT_TRUE(build(patch));
    ASSERT_TRUE(build(second));
    // The two builds differ only in the output's name, so neither that name nor the time of the
    // run may get into the bytes.
    EXPECT_EQ(read_file(patch), read_file(second));
}

TEST_F(PackBuild, RefusalsLeaveNoPatchBehind)
{
    write_file(patch, bytes_of("an older patch"));
    struct Case {
        const char *what;
        // Spoils one input after the fixture has set everything up. The lambdas capture nothing,
        // as they must to convert to a plain function pointer.
        void (*spoil)(PackBuild *);
        const char *message;
        // True for the file that is no executable: allowing extra data after an image must not let
        // a stub without any image through.
        bool allow_stub_data;
    } cases[] = {
        {"steps sharing a chunk get different files",
         [](PackBuild *t) { write_tree(t->new_dir, {{"Data\\strings\\b.lng", bytes_of("other")}}); },
         "b.lng: differs from", false},
        {"a file of NEWDIR is missing",
         [](PackBuild *t) { remove((t->new_dir + "/noise.bin").c_str()); }, "noise.bin: cannot open", false},
        {"a file of OLDDIR is missing",
         [](PackBuild *t) { remove((t->old_dir + "/Game.exe").c_str()); }, "Game.exe: is not there, but the steps read it from OLDDIR: give the old folder plan was given", false},
        {"the stub carries data after its image",
         [](PackBuild *t) {
             Bytes s = pe_stub();
             // A stored chunk is its content and a size word of 4 bytes, so "payload" adds 7 + 4 =
             // 11 bytes, the number in the message.
             add_stored(&s, bytes_of("payload"));
             write_file(t->stub, s);
         },
         "carries 11 bytes after the end of its image (offset 1024)", false},
        {"the stub is no executable",
         [](PackBuild *t) { write_file(t->stub, bytes_of("#!/bin/sh\necho not a patcher\n")); },
         "not a Windows executable", true},
    };
    for (const Case &c : cases) {
        // Undoes the previous case, whose missing or changed files would otherwise cause the
        // refusal in place of this one's.
        SetUp();
        write_file(patch, bytes_of("an older patch"));
        c.spoil(this);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(build(patch, c.allow_stub_data)) << c.what;
        // Ends the capture in every round; GoogleTest allows only one capture of stderr at a time.
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(g_pack_status, PACK_BAD_INPUT) << c.what;
        EXPECT_NE(err.find(c.message), std::string::npos) << c.what << ": " << err;
        // A refused build must leave the file already at the output path untouched, not just avoid
        // writing a new one.
        EXPECT_EQ(read_file(patch), bytes_of("an older patch")) << c.what;
        EXPECT_FALSE(file_exists(patch + ".part")) << c.what;
    }
}

/* A chunk index whose fillers alone would pass 2 GiB is refused before
   any chunk is made or any memory taken for them. */
TEST_F(PackBuild, RefusesAChunkIndexNoPatchCanHold)
{
    // One step that names the highest index allowed, so every index below it would need a filler.
    // The 165191049 chunks of 5 bytes come to 825955245 bytes, and the seal, with its entry for
    // every chunk, brings the total to the limit.
    static const FileStep far[] = {{0, PACK_CHUNK_INDEX_LIMIT - 1}};
    static const PatchManifest far_steps = {0, nullptr, 1, far, 0, nullptr};
    static const ManifestView far_manifest = manifest_view(&far_steps, NAMES, 1);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(build(patch, false, &far_manifest));
    std::vector<std::string> lines = lines_of(testing::internal::GetCapturedStderr());
    ASSERT_FALSE(lines.empty());
    // Only the last line is compared, so other output may come before it.
    EXPECT_EQ(lines.back(), "wyxpack: " + stub + ": with the seal and 165191049 chunks of 5 bytes at least, the "
                            "patch would reach 2 GiB");
    EXPECT_EQ(g_pack_status, PACK_BAD_INPUT);
    // The chain's working file must not even have been left behind by the refusal.
    EXPECT_FALSE(file_exists(patch + ".chain.part"));
}

TEST_F(PackBuild, StubDataIsKeptWhenAllowed)
{
    Bytes s = pe_stub();
    add_stored(&s, bytes_of("payload"));
    write_file(stub, s);
    ASSERT_TRUE(build(patch, true));
    Bytes file = read_file(patch);
    // Runs to the end of s, so it covers the 11 added bytes as well as the rest of the section.
    EXPECT_TRUE(std::equal(s.begin() + PE_STUB_RECORD + SEAL_RECORD_SIZE, s.end(),
                           file.begin() + PE_STUB_RECORD + SEAL_RECORD_SIZE));
    // Chunk 5 is still found at its index: counting starts at the end of the file, so a chunk in
    // the stub comes after the new ones and shifts none of them.
    EXPECT_EQ(read_chunk(patch, 5).output, pattern_bytes(20000, 9));

    /* Bytes kept after the image belong to what the seal counts as the
       image: the chain begins after them. */
    Bytes odd = pe_stub();
    // Ten bytes that form no chunk. The chain then starts at 1024 + 10 = 1034, which the record
    // has to tell, since the image's own headers still end at 1024.
    Bytes junk = bytes_of("signature?");
    odd.insert(odd.end(), junk.begin(), junk.end());
    write_file(stub, odd);
    ASSERT_TRUE(build(patch, true));
    Captured l = run_list(&MANIFEST, patch);
    EXPECT_TRUE(l.result) << l.text;
    EXPECT_NE(l.text.find("seal: every chunk and the image match it"), std::string::npos) << l.text;
    EXPECT_NE(l.text.find("7 chunks; the chain starts at offset 1034"), std::string::npos) << l.text;
}

/* The Windows build of the builder makes the same bytes as the Linux one:
   this test runs in both and expects the same digest. A change of the
   encoder or of the chain layout changes it on purpose, in both at once. */
TEST(PackBuildBytes, TheSameOnEveryPlatform)
{
    static const char *const names[] = {"Gra.exe", "a.lng", "b.lng"};
    // There are no difference steps, which is why the build below can do without an old folder.
    static const FileStep extracts[] = {{0, 0}, {1, 2}, {2, 2}};
    static const PatchManifest steps = {0, nullptr, 3, extracts, 0, nullptr};
    static const ManifestView manifest = manifest_view(&steps, names, 3);
    std::string root = scratch_folder();
    std::string new_dir = join_path(root, "new"), stub = join_path(root, "stub.exe");
    std::string patch = join_path(root, "patch.exe");
    Bytes game = pattern_bytes(40000, 3);
    Bytes text = text_bytes(2000, 5);
    game.insert(game.end(), text.begin(), text.end());
    // The unstripped stub ends at 1070, and its symbol and string tables count as image, so it is
    // accepted although extra stub data is not allowed.
    write_file(stub, pe_stub(true));
    // a.lng and b.lng are equal again, as both come from chunk 2.
    write_tree(new_dir, {{"Gra.exe", game}, {"a.lng", text_bytes(900, 2)}, {"b.lng", text_bytes(900, 2)}});
    BuildOptions o = {stub.c_str(), new_dir.c_str(), nullptr, patch.c_str(), DEFLATE_LEVEL_DEFAULT, 9, 0, nullptr};
    reset_status();
    ASSERT_TRUE(pack_build(&manifest, &o));
    Bytes file = read_file(patch);
    // The size is checked beside the CRC, so a failure also shows whether the length has changed
    // or only the content.
    EXPECT_EQ(file.size(), 44696u);
    EXPECT_EQ(crc32(0, file.data(), (uInt)file.size()), 3662635359u);
}

TEST(PeImage, EndOfTheImage)
{
    Bytes image = pe_stub();
    struct Case {
        const char *what;
        Bytes file;
        // end and signed_image are compared only when result is PE_IMAGE_FOUND; for the other
        // results their values here do not matter.
        PeImageResult result;
        uint32_t end;
        int signed_image;
    } cases[] = {
        {"a bare image", pe_stub(), PE_IMAGE_FOUND, 1024, 0},
        {"an unstripped image: its symbol and string tables", pe_stub(true), PE_IMAGE_FOUND, 1070, 0},
        {"text", bytes_of("MZ but nothing else of an executable, and more text to fill sixty-four bytes."),
         PE_IMAGE_NOT_PE, 0, 0},
        {"a cut image", Bytes(image.begin(), image.begin() + 800), PE_IMAGE_DAMAGED, 0, 0},
    };
    Bytes with_payload = pe_stub();
    // A chunk after the image must not move its end, which follows from the headers and not from
    // the file's size.
    add_compressed(&with_payload, pattern_bytes(100, 1));
    Bytes signed_stub = pe_stub();
    signed_stub[0x84 + 20 + 92] = 16;          /* NumberOfRvaAndSizes */
    // The directories start 96 bytes into the optional header and take 8 bytes each. The security
    // one has index 4, so its size is at 96 + 4 * 8 + 4. A size other than zero is enough here for
    // the image to count as signed.
    signed_stub[0x84 + 20 + 96 + 32 + 4] = 8; /* the security directory's size */
    std::string folder = scratch_folder();
    int n = 0;
    auto check = [&](const char *what, const Bytes &file, PeImageResult result, uint32_t end, int signed_image) {
        std::string path = join_path(folder, std::to_string(n++));
        write_file(path, file);
        FILE *f = fopen(path.c_str(), "rb");
        PeImage got;
        // Values no case expects, so a field that pe_image_read leaves unset fails the comparison.
        got.end = 12345;
        got.signed_image = -1;
        EXPECT_EQ(pe_image_read(f, (uint32_t)file.size(), &got), result) << what;
        if (result == PE_IMAGE_FOUND) {
            EXPECT_EQ(got.end, end) << what;
            EXPECT_EQ(got.signed_image, signed_image) << what;
        }
        fclose(f);
    };
    for (const Case &c : cases)
        check(c.what, c.file, c.result, c.end, c.signed_image);
    check("an image with a payload", with_payload, PE_IMAGE_FOUND, 1024, 0);
    check("a signed image", signed_stub, PE_IMAGE_FOUND, 1024, 1);
}

/* A chunk over 1 MiB is an LZMA stream in blocks, encoded on several
   threads: the same bytes from a file as from memory, read back whole by
   the patcher's reader, and the same bytes in the Windows build as in the
   Linux one (this test runs in both and expects the same digest). */
TEST(ChainWrite, LargeChunkInLzmaBlocksTheSameOnEveryPlatform)
{
    std::string folder = scratch_folder();
    /* 2.2 MB of a short text, each copy with two bytes of its own. */
    Bytes line = text_bytes(200, 4), data;
    // Two blocks of 1 MiB are 2097152 bytes, so at 2200000 or more a third, shorter block is left.
    // The counter after each copy, low byte first, keeps the copies from being all alike.
    for (uint32_t k = 0; data.size() < 2200000; k++) {
        data.insert(data.end(), line.begin(), line.end());
        data.push_back((unsigned char)k);
        data.push_back((unsigned char)(k >> 8));
    }
    std::string source_path = join_path(folder, "source");
    write_file(source_path, data);
    FILE *source_file = fopen(source_path.c_str(), "rb");
    ASSERT_NE(source_file, nullptr);
    // A source gives either an open file or a pointer to memory; the other one is null.
    ChunkSource from_memory = {nullptr, data.data(), (uint32_t)data.size(), "memory"};
    ChunkSource from_file = {source_file, nullptr, (uint32_t)data.size(), "file"};
    Bytes chunks[2];
    for (int k = 0; k < 2; k++) {
        std::string path = join_path(folder, "out" + std::to_string(k));
        FILE *f = fopen(path.c_str(), "wb+");
        ASSERT_NE(f, nullptr);
        ChainOutput out;
        chain_start_at(&out, f, "out", DEFLATE_LEVEL_DEFAULT, 0);
        ChunkWritten written;
        reset_status();
        ASSERT_TRUE(chain_add(&out, k == 0 ? &from_memory : &from_file, &written));
        // The chain is finished before the same stream is moved back to the start and read.
        ASSERT_TRUE(chain_finish(&out));
        EXPECT_EQ(written.coder, CHUNK_LZMA);
        ASSERT_TRUE(fseek(f, 0, SEEK_SET) == 0);
        // The payload lies at offset 0 and its size word is made from what chain_add reported, so
        // the reader opens it without walking the chain.
        ChunkReader *r = chunk_open_at(f, 0, size_word_make(written.payload_size, 1), "out");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->lzma_block, LZMA_BLOCK_MIN) << "two blocks of 1 MiB and the rest";
        Bytes read(data.size());
        // One read for the whole content, so it has to cross the borders between the blocks.
        EXPECT_EQ(chunk_read(read.data(), (uint32_t)read.size(), 1, r), 1u);
        EXPECT_TRUE(read == data);
        chunk_close(r);
        fclose(f);
        Bytes file = read_file(path);
        // Cut to the size the output reports, so only the chain's own bytes are compared and
        // counted.
        chunks[k] = Bytes(file.begin(), file.begin() + out.size);
    }
    fclose(source_file);
    EXPECT_TRUE(chunks[0] == chunks[1]);
    // The size and CRC pin the encoder's output: a change of its settings or of how blocks are
    // laid out has to change both numbers.
    EXPECT_EQ(chunks[0].size(), 2302u);
    EXPECT_EQ(crc32(0, chunks[0].data(), (uInt)chunks[0].size()), 3917737646u);
}

/* Near the 2 GiB limit, told by the size the output believes it has (the
   bytes go to a small file): a chunk that would make the file larger than
   2 GiB - 1 is refused, one that just fits is written. */
TEST(ChainWrite, RefusesToReachTwoGibibytes)
{
    std::string folder = scratch_folder();
    std::string path = join_path(folder, "out");
    FILE *f = fopen(path.c_str(), "wb+");
    ASSERT_NE(f, nullptr);
    Bytes zeros(100, 0);
    Bytes noise = pattern_bytes(100, 5);
    ChunkSource compressible = {nullptr, zeros.data(), (uint32_t)zeros.size(), "zeros"};
    ChunkSource incompressible = {nullptr, noise.data(), (uint32_t)noise.size(), "noise"};

    ChainOutput out;
    chain_start_at(&out, f, "out", DEFLATE_LEVEL_DEFAULT, 0);
    ChunkWritten written;
    reset_status();
    ASSERT_TRUE(chain_add(&out, &compressible, &written));
    ASSERT_TRUE(written.compressed);
    // The first chunk is written far from the limit to learn its size: the compressed payload and
    // 4 bytes for the size word.
    uint32_t chunk = written.payload_size + 4;

    struct Case {
        ChunkSource *source;
        // Bytes left below PACK_FILE_LIMIT. A room of chunk fits to the last byte and chunk - 1 is
        // one short. The noise is stored and needs 100 + 4 = 104 bytes, so 103 is one short too.
        uint32_t room;
        bool fits;
    } cases[] = {
        {&compressible, chunk, true},
        {&compressible, chunk - 1, false},
        {&incompressible, 103, false},
    };
    for (const Case &c : cases) {
        // The real file goes back to its start while the size below pretends to be near the limit,
        // so no large file is ever written.
        rewind(f);
        out.size = PACK_FILE_LIMIT - c.room;
        reset_status();
        testing::internal::CaptureStderr();
        EXPECT_EQ(chain_add(&out, c.source, nullptr) != 0, c.fits) << c.source->name << " in " << c.room;
        std::string err = testing::internal::GetCapturedStderr();
        if (c.fits) {
            // The chunk that just fits leaves no room at all: the size ends at the limit itself.
            EXPECT_EQ(out.size, PACK_FILE_LIMIT);
        } else {
            EXPECT_EQ(g_pack_status, PACK_BAD_INPUT);
            EXPECT_NE(err.find(std::string("would reach 2 GiB with ") + c.source->name), std::string::npos) << err;
        }
    }
    fclose(f);
}

}  // namespace

namespace {

/* The manifest holds code page 1250, the folders their platform's names:
   the builder finds "Dane\Trasy\Łódź.dat" whichever way the disk spells
   it; and verify fails when NEWDIR holds a change that no step writes. */
TEST(PackBuildFolders, PolishNamesAndChangesNoStepWrites)
{
    static const char *const names[] = {"Gra.exe", "Dane\\Trasy\\Łódź.dat"};
    static const FileStep extracts[] = {{0, 0}, {1, 1}};
    static const PatchManifest steps = {0, nullptr, 2, extracts, 0, nullptr};
    static const ManifestView manifest = manifest_view(&steps, names, 2);
    std::string root = scratch_folder();
    std::string old_dir = join_path(root, "old"), new_dir = join_path(root, "new");
    std::string stub = join_path(root, "stub.exe"), patch = join_path(root, "patch.exe");
    write_file(stub, pe_stub());
    // The literal is split before the d because a hex escape takes every hex digit that follows;
    // unsplit, the d would be read as part of \xB3.
    std::string trasa = spelt("Łódź.dat", "\xC5\x81\xC3\xB3" "d\xC5\xBA.dat");
    // czytaj.txt is the same in both folders and has no step, which verify accepts. The route file
    // is missing here, but a step writes it, so it does not count as a stray change.
    write_tree(old_dir, {{"Gra.exe", bytes_of("stara gra")}, {"czytaj.txt", bytes_of("bez zmian")}});
    write_tree(new_dir, {{"Gra.exe", bytes_of("nowa gra")}, {"czytaj.txt", bytes_of("bez zmian")},
                         {"Dane\\Trasy\\" + trasa, bytes_of("trasa")}});
    BuildOptions o = {stub.c_str(), new_dir.c_str(), nullptr, patch.c_str(), DEFLATE_LEVEL_DEFAULT, 9, 0, nullptr};
    reset_status();
    ASSERT_TRUE(pack_build(&manifest, &o));
    EXPECT_EQ(read_chunk(patch, 1).output, bytes_of("trasa"));
    Captured v = run_verify(&manifest, patch, old_dir, new_dir);
    EXPECT_TRUE(v.result) << v.text;
    EXPECT_NE(v.text.find("2 of 2 file steps match"), std::string::npos) << v.text;

    /* A new file and a changed one that no step writes. */
    std::string krakow = spelt("Kraków.dat", "Krak\xC3\xB3w.dat");
    // Adds to the folder and replaces one file in it; the files that the steps write stay as they
    // were, so only the comparison of the folders can fail.
    write_tree(new_dir, {{"Dane\\Trasy\\" + krakow, bytes_of("nowa trasa")}, {"czytaj.txt", bytes_of("zmiana")}});
    testing::internal::CaptureStderr();
    v = run_verify(&manifest, patch, old_dir, new_dir);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(v.result);
    EXPECT_EQ(g_pack_status, PACK_MISMATCH);
    // Each stray file is named in the table, a changed one and a new one in different words.
    EXPECT_NE(v.text.find("czytaj.txt: differs from OLDDIR's, and no step writes it"), std::string::npos) << v.text;
    EXPECT_NE(v.text.find(krakow + ": new (not in OLDDIR), and no step writes it"), std::string::npos) << v.text;
    // The count of stray files goes to stderr with the folder's name, apart from the table.
    EXPECT_NE(err.find("2 files of " + new_dir), std::string::npos) << err;
}

}  // namespace
