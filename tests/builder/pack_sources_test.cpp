#include <gtest/gtest.h>

#include <stdio.h>

#include <zlib.h>

#include "payload/seal_check.h"
#include "tests/builder/builder_fixture.h"
#include "update/manifest_seal.h"

/* A patch built from several old folders: one chunk for each listed source
   of a step, the seal giving each source's content, and the manifests the
   build refuses. */

namespace {

/* Gra.exe: three old versions, one of which lacks it (chunks 0, 1, 2).
   Filmy\Dodatki\Zwiastun.bik: moved from Filmy\Zwiastun.bik, which the
   first two old folders hold alike (one chunk, 3, for both); the third has
   another film there, and so it is rebuilt from nothing (chunk 5). Dane.dat:
   one source, implied (chunk 4). Filmy\Zwiastun.bik goes in two old
   contents; stary.txt with its one, implied. */
const char *const NAMES[] = {"Gra.exe", "Filmy\\Dodatki\\Zwiastun.bik", "Dane.dat", "Filmy\\Zwiastun.bik",
                             "stary.txt"};
const FileStep DIFFS[] = {{0, 0}, {1, 3}, {2, 4}};
const RemovalStep REMOVALS[] = {{3}, {4}};
const OldSource DIFF_SOURCES[] = {{0, 0, 0, 0}, {0, 0, 1, 1}, {0, 0, 2, 2},
                                  {1, 3, 3, 0}, {1, 3, 3, 1}, {1, 1, 5, 2}};
const OldSource REMOVAL_SOURCES[] = {{0, 3, 0, 0}, {0, 3, 0, 2}};
const PatchManifest STEPS = {3, DIFFS, 0, nullptr, 0, nullptr, 2, REMOVALS, 6, DIFF_SOURCES, 2, REMOVAL_SOURCES};

uint32_t crc_of(const Bytes &b)
{
    return (uint32_t)crc32(0, b.data(), (uInt)b.size());
}

Bytes game(uint32_t version)
{
    Bytes b = pattern_bytes(5000, 3);
    Bytes t = bytes_of("wersja " + std::to_string(version) + std::string(300, 'x'));
    b.insert(b.begin() + 1000 * version, t.begin(), t.end());
    return b;
}

struct Folders {
    std::string root, old_dirs[3], new_dir, stub, patch;
    Bytes trailer, other_trailer, data_old, data_new, old_text;
};

Folders make_folders()
{
    Folders f;
    f.root = scratch_folder();
    for (int k = 0; k < 3; k++)
        f.old_dirs[k] = join_path(f.root, "old" + std::to_string(k + 1));
    f.new_dir = join_path(f.root, "new");
    f.stub = join_path(f.root, "stub.exe");
    f.patch = join_path(f.root, "patch.exe");
    write_file(f.stub, pe_stub());
    f.trailer = pattern_bytes(30000, 11);
    f.other_trailer = pattern_bytes(2000, 12);
    f.data_old = bytes_of(std::string(2000, 'd') + "stare");
    f.data_new = bytes_of(std::string(2000, 'd') + "nowe dane");
    f.old_text = bytes_of("do usunięcia");
    write_tree(f.old_dirs[0], {{"Gra.exe", game(1)}, {"Filmy\\Zwiastun.bik", f.trailer},
                               {"Dane.dat", f.data_old}, {"stary.txt", f.old_text}});
    write_tree(f.old_dirs[1], {{"Gra.exe", game(2)}, {"Filmy\\Zwiastun.bik", f.trailer}, {"Dane.dat", f.data_old}});
    write_tree(f.old_dirs[2], {{"Filmy\\Zwiastun.bik", f.other_trailer}, {"Dane.dat", f.data_old}});
    write_tree(f.new_dir, {{"Gra.exe", game(3)}, {"Filmy\\Dodatki\\Zwiastun.bik", f.trailer},
                           {"Dane.dat", f.data_new}});
    return f;
}

int build(const Folders &f, const ManifestView *manifest, uint32_t old_count, std::string *err)
{
    const char *olds[] = {f.old_dirs[0].c_str(), f.old_dirs[1].c_str(), f.old_dirs[2].c_str()};
    BuildOptions o = {f.stub.c_str(), f.new_dir.c_str(), nullptr, f.patch.c_str(), DEFLATE_LEVEL_DEFAULT, 9, 0,
                      nullptr, olds, old_count};
    reset_status();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int ok = pack_build(manifest, &o);
    *err = testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    return ok;
}

/* The file chunk rebuilds from old, with the patcher's applier. */
Bytes applied(const Folders &f, uint32_t chunk, const Bytes &old)
{
    std::string stream = join_path(f.root, "stream"), old_path = join_path(f.root, "old.bin");
    std::string out = join_path(f.root, "rebuilt.bin");
    write_file(stream, read_chunk(f.patch, chunk).output);
    write_file(old_path, old);
    remove(out.c_str());
    reset_status();
    return pack_apply(old_path.c_str(), stream.c_str(), out.c_str()) ? read_file(out) : Bytes();
}

TEST(PackSources, EachListedSourceHasItsChunkAndItsSumsInTheSeal)
{
    Folders f = make_folders();
    const ManifestView manifest = manifest_view(&STEPS, NAMES, 5);
    std::string err;
    ASSERT_TRUE(build(f, &manifest, 3, &err)) << err;
    Bytes file = read_file(f.patch);
    FILE *stream = fopen(f.patch.c_str(), "rb");
    const SealExpect expect = seal_expect(&manifest);
    SealFindings found;
    EXPECT_EQ(seal_check(stream, &file[PE_STUB_RECORD], &expect, &found), SEAL_CHECK_INTACT);
    fclose(stream);
    ASSERT_NE(found.seal, nullptr);
    const Seal *seal = found.seal;
    ASSERT_EQ(seal->diff_source_count, 6u);
    ASSERT_EQ(seal->removal_source_count, 2u);
    const Bytes diff_old[] = {game(1), game(2), Bytes(), f.trailer, f.trailer, Bytes()};
    for (uint32_t i = 0; i < 6; i++) {
        EXPECT_EQ(seal->diff_sources[i].size, diff_old[i].size()) << "source " << i;
        EXPECT_EQ(seal->diff_sources[i].crc, crc_of(diff_old[i])) << "source " << i;
    }
    /* A step's own entry holds its first source's content; the implied
       source is the step's target in the first old folder. */
    const Bytes step_old[] = {game(1), f.trailer, f.data_old};
    const Bytes step_new[] = {game(3), f.trailer, f.data_new};
    for (uint32_t i = 0; i < 3; i++) {
        EXPECT_EQ(seal->diffs[i].old_file.crc, crc_of(step_old[i])) << "step " << i;
        EXPECT_EQ(seal->diffs[i].new_file.crc, crc_of(step_new[i])) << "step " << i;
        EXPECT_EQ(seal->diffs[i].new_file.size, step_new[i].size()) << "step " << i;
    }
    EXPECT_EQ(seal->removal_sources[0].crc, crc_of(f.trailer));
    EXPECT_EQ(seal->removal_sources[1].crc, crc_of(f.other_trailer));
    EXPECT_EQ(seal->removals[0].crc, crc_of(f.trailer));
    EXPECT_EQ(seal->removals[1].crc, crc_of(f.old_text));
    EXPECT_EQ(seal->removals[1].size, f.old_text.size());
    seal_findings_free(&found);

    /* Each chunk rebuilds the new file from its source's content: chunk 2
       from the empty one (the old folder that lacks the file). */
    for (uint32_t chunk = 0; chunk < 3; chunk++)
        EXPECT_EQ(applied(f, chunk, diff_old[chunk]), game(3)) << "chunk " << chunk;
    EXPECT_EQ(applied(f, 3, f.trailer), f.trailer);
    EXPECT_LT(read_chunk(f.patch, 3).output.size(), 100u) << "a moved file costs copy commands only";
    EXPECT_EQ(applied(f, 4, f.data_old), f.data_new);
    EXPECT_EQ(applied(f, 5, Bytes()), f.trailer);
}

Captured verify_all(const Folders &f, const ManifestView *manifest)
{
    std::string path = join_path(f.root, "verify.txt");
    FILE *out = fopen(path.c_str(), "wb");
    const char *olds[] = {f.old_dirs[0].c_str(), f.old_dirs[1].c_str(), f.old_dirs[2].c_str()};
    reset_status();
    testing::internal::CaptureStderr();
    int result = pack_verify_folders(manifest, f.patch.c_str(), olds, 3, f.new_dir.c_str(), out);
    std::string err = testing::internal::GetCapturedStderr();
    fclose(out);
    Bytes text = read_file(path);
    return {result, std::string(text.begin(), text.end()) + err};
}

/* verify replays the patch on each old folder as the patcher would: the
   first source whose content the folder holds, a moved file from its old
   name, a target already new left alone; it fails naming the folder and
   the file where the result is not NEWDIR's. list shows the sources. */
TEST(PackSources, VerifyReplaysEachOldFolderAndListShowsTheSources)
{
    Folders f = make_folders();
    const ManifestView manifest = manifest_view(&STEPS, NAMES, 5);
    std::string err;
    ASSERT_TRUE(build(f, &manifest, 3, &err)) << err;
    Captured v = verify_all(f, &manifest);
    EXPECT_TRUE(v.result) << v.text;
    for (const char *line : {"old folder 2: replayed on ", "diff 0 (Gra.exe, chunk 1): matches\n",
                             "diff 0 (Gra.exe, chunk 2): matches\n",
                             "diff 1 (Filmy\\Dodatki\\Zwiastun.bik from Filmy\\Zwiastun.bik, chunk 3): matches\n",
                             "remove 1 (stary.txt): matches\n"})
        EXPECT_NE(v.text.find(line), std::string::npos) << line << "\n" << v.text;

    /* The third folder already holds the new game: nothing to do for it. */
    write_file(join_path(f.old_dirs[2], "Gra.exe"), game(3));
    v = verify_all(f, &manifest);
    EXPECT_TRUE(v.result) << v.text;
    EXPECT_NE(v.text.find("diff 0 (Gra.exe, chunk 0): matches: already new\n"), std::string::npos) << v.text;

    /* A player's edit in the second folder: no source fits; the failure
       names the folder and the file. */
    write_file(join_path(f.old_dirs[1], "Gra.exe"), game(4));
    v = verify_all(f, &manifest);
    EXPECT_FALSE(v.result);
    EXPECT_EQ(g_pack_status, PACK_MISMATCH);
    /* The line names the second folder's file (its path as the platform
       joins it). */
    size_t refused = v.text.find("diff 0 (Gra.exe, chunk 0): DIFFERS: " + f.old_dirs[1]);
    ASSERT_NE(refused, std::string::npos) << v.text;
    std::string line = v.text.substr(refused, v.text.find('\n', refused) - refused);
    const std::string why = "Gra.exe holds none of the 3 old contents the seal gives";
    EXPECT_EQ(line.substr(line.size() - why.size()), why) << line;
    EXPECT_NE(v.text.find("old folder 2: 1 of 3 file steps do not give the files of " + f.new_dir +
                          " (first Gra.exe)"), std::string::npos) << v.text;
    EXPECT_EQ(v.text.find("old folder 1: 1 of"), std::string::npos) << v.text;
    write_file(join_path(f.old_dirs[1], "Gra.exe"), game(2));

    /* A file to be removed that the player changed would stay. */
    write_file(join_path(f.old_dirs[0], "stary.txt"), bytes_of("zmieniony"));
    v = verify_all(f, &manifest);
    EXPECT_FALSE(v.result);
    EXPECT_NE(v.text.find("old folder 1: 1 of 2 removal steps do not leave the files of " + f.new_dir +
                          " (first stary.txt)"), std::string::npos) << v.text;
    write_file(join_path(f.old_dirs[0], "stary.txt"), f.old_text);

    /* A player's file at the moved file's new name: the patcher does not
       rebuild it from the old name (the old name counts only while the new
       one is absent), and neither does the replay. */
    write_tree(f.old_dirs[0], {{"Filmy\\Dodatki\\Zwiastun.bik", bytes_of("gracza")}});
    v = verify_all(f, &manifest);
    EXPECT_FALSE(v.result) << v.text;
    EXPECT_NE(v.text.find("old folder 1: 1 of 3 file steps do not give the files of " + f.new_dir +
                          " (first Filmy\\Dodatki\\Zwiastun.bik)"), std::string::npos) << v.text;

    /* A file to be removed that cannot be read whole (here a folder in its
       place) stays too: the patcher keeps what it cannot read. */
    std::string stary = join_path(f.old_dirs[0], "stary.txt");
    ASSERT_EQ(remove(stary.c_str()), 0);
    write_tree(f.old_dirs[0], {{"stary.txt\\gracza.txt", bytes_of("gracza")}});
    v = verify_all(f, &manifest);
    EXPECT_FALSE(v.result);
    EXPECT_EQ(g_pack_status, PACK_MISMATCH);
    size_t kept = v.text.find("remove 1 (stary.txt): DIFFERS: " + f.old_dirs[0]);
    ASSERT_NE(kept, std::string::npos) << v.text;
    line = v.text.substr(kept, v.text.find('\n', kept) - kept);
    const std::string unread = "stary.txt cannot be read whole, and the patcher keeps a file it cannot read";
    EXPECT_EQ(line.substr(line.size() - unread.size()), unread) << line;
    EXPECT_NE(v.text.find("old folder 1: 1 of 2 removal steps do not leave the files of " + f.new_dir +
                          " (first stary.txt)"), std::string::npos) << v.text;

    Captured l = run_list(&manifest, f.patch);
    EXPECT_TRUE(l.result) << l.text;
    for (const char *line : {", 2 removal steps, 8 listed sources; image CRC",
                             "    source 3: Gra.exe in old 3, chunk 2: 0 bytes, CRC 00000000\n",
                             "whole  diff 1 (Filmy\\Dodatki\\Zwiastun.bik from Filmy\\Zwiastun.bik, old 1), "
                             "diff 1 (Filmy\\Dodatki\\Zwiastun.bik from Filmy\\Zwiastun.bik, old 2); copy stream\n",
                             "whole  diff 2 (Dane.dat); copy stream\n",
                             "remove 0 (Filmy\\Zwiastun.bik): its content in old 1, old 3\n",
                             "remove 1 (stary.txt)\n"})
        EXPECT_NE(l.text.find(line), std::string::npos) << line << "\n" << l.text;
}

/* Manifests the build refuses, each with one message and no patch. */
TEST(PackSources, ManifestsThatBreakTheSourcesInvariantsAreRefused)
{
    const OldSource out_of_range[] = {{0, 0, 0, 0}, {3, 0, 1, 1}};
    const OldSource descending[] = {{1, 3, 3, 0}, {0, 0, 0, 0}};
    const OldSource no_file[] = {{0, 9, 0, 0}};
    const OldSource wrong_chunk[] = {{0, 0, 1, 0}, {0, 0, 0, 1}};
    const OldSource third_folder[] = {{0, 0, 0, 0}, {0, 0, 1, 2}};
    /* Dane.dat (step 2) from Gra.exe, which step 0 has written by then. */
    const OldSource written_before[] = {{2, 0, 4, 0}};
    const OldSource removal_other[] = {{0, 4, 0, 0}};
    const OldSource removal_chunk[] = {{0, 3, 1, 0}};
    /* Gra.exe from the first and the second old folder, one chunk. */
    const OldSource shared_chunk[] = {{0, 0, 0, 0}, {0, 0, 0, 1}, {1, 3, 3, 0}};
    struct Case {
        const char *what;
        const OldSource *diff_sources;
        uint32_t diff_count;
        const OldSource *removal_sources;
        uint32_t removal_count;
        uint32_t old_count;
        const char *message;
    } cases[] = {
        {"a source's step beyond the table", out_of_range, 2, nullptr, 0, 3, "difference source 1 names step 3 of 3"},
        {"sources not in ascending steps", descending, 2, nullptr, 0, 3, "source 1 (step 0) follows one of step 1"},
        {"a file beyond the name table", no_file, 1, nullptr, 0, 3, "difference source 0 names file 9 of 5"},
        {"a first source with another chunk", wrong_chunk, 2, nullptr, 0, 3,
         "the first of step 0, names chunk 1, the step chunk 0"},
        {"an old folder not given", third_folder, 2, nullptr, 0, 2, "reads old folder 3, but 2 --old were given"},
        {"a moved file written before", written_before, 1, nullptr, 0, 3,
         "source 0 of step 2 reads file 0, which file step 0 writes before"},
        {"a removal source of another file", nullptr, 0, removal_other, 1, 3, "removal source 0 names file 4"},
        {"a removal source with a chunk", nullptr, 0, removal_chunk, 1, 3, "and chunk 1, not its step's target 3"},
        {"one chunk, two streams", shared_chunk, 3, nullptr, 0, 3,
         "gives another difference stream than"},
    };
    Folders f = make_folders();
    for (const Case &c : cases) {
        const PatchManifest steps = {3, DIFFS, 0, nullptr, 0, nullptr, 2, REMOVALS,
                                     c.diff_count, c.diff_sources, c.removal_count, c.removal_sources};
        const ManifestView manifest = manifest_view(&steps, NAMES, 5);
        std::string err;
        EXPECT_FALSE(build(f, &manifest, c.old_count, &err)) << c.what;
        EXPECT_EQ(g_pack_status, PACK_BAD_INPUT) << c.what;
        EXPECT_NE(err.find(c.message), std::string::npos) << c.what << ": " << err;
        size_t failures = 0;
        for (const std::string &line : lines_of(err))
            failures += line.find("wyxpack: note:") != 0;
        EXPECT_EQ(failures, 1u) << c.what << ": " << err;
        EXPECT_FALSE(path_exists(f.patch.c_str())) << c.what;
    }
}

}  // namespace
