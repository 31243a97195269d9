#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <zlib.h>

#include "payload/seal_check.h"
#include "builder/pack_trees.h"
#include "tests/builder/builder_fixture.h"
#include "update/manifest_seal.h"

/* A patch built from several old folders: one chunk for each listed source
   of a step, the seal giving each source's content, the manifests the
   build refuses, and old folders given out of order or holding one
   another. */

/* The check of one installation points the patcher's target paths at its
   files: one for each name of the manifests below. */
char *g_target_paths[5];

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

    /* The keep list is part of the manifest the seal binds, and list shows
       it; a seal made without it is another manifest's. */
    const uint32_t kept_files[] = {0, 2};
    PatchManifest with_keep = STEPS;
    with_keep.kept_count = 2;
    with_keep.kept_files = kept_files;
    const ManifestView keeping = manifest_view(&with_keep, NAMES, 5);
    EXPECT_NE(seal_manifest_crc(&keeping), seal_manifest_crc(&manifest));
    Folders g = make_folders();
    ASSERT_TRUE(build(g, &keeping, 3, &err)) << err;
    l = run_list(&keeping, g.patch);
    EXPECT_TRUE(l.result) << l.text;
    for (const char *line : {"  keep 0: Gra.exe: a content of the player's stays as it is\n",
                             "  keep 1: Dane.dat: a content of the player's stays as it is\n",
                             "seal: every chunk and the image match it\n"})
        EXPECT_NE(l.text.find(line), std::string::npos) << line << "\n" << l.text;
    l = run_list(&manifest, g.patch);
    EXPECT_NE(l.text.find("seal: DAMAGED: its seal was made for other steps"), std::string::npos) << l.text;
}

Captured check_installation(const Folders &f, const ManifestView *manifest, const std::string &dir,
                            const char *new_dir)
{
    std::string path = join_path(f.root, "check.txt");
    FILE *out = fopen(path.c_str(), "wb");
    reset_status();
    testing::internal::CaptureStderr();
    int result = pack_check_installation(manifest, f.patch.c_str(), dir.c_str(), new_dir, out);
    std::string err = testing::internal::GetCapturedStderr();
    fclose(out);
    Bytes text = read_file(path);
    return {result, std::string(text.begin(), text.end()) + err};
}

/* One player's installation checked alone, as the patcher decides it: its
   check before the first write on the folder's files (which old content
   each step rebuilds from, what is new already, what it refuses and why),
   its removal decision, and with NEWDIR the replay from the folder. */
TEST(PackSources, OneInstallationIsCheckedAsThePatcherDecides)
{
    Folders f = make_folders();
    const ManifestView manifest = manifest_view(&STEPS, NAMES, 5);
    std::string err;
    ASSERT_TRUE(build(f, &manifest, 3, &err)) << err;
    const Bytes edited = game(4);
    const std::vector<NamedFile> v1 = {{"Gra.exe", game(1)}, {"Filmy\\Zwiastun.bik", f.trailer},
                                       {"Dane.dat", f.data_old}, {"stary.txt", f.old_text}};
    const std::vector<NamedFile> v2 = {{"Gra.exe", game(2)}, {"Filmy\\Zwiastun.bik", f.trailer},
                                       {"Dane.dat", f.data_old}};
    const std::vector<NamedFile> v3 = {{"Filmy\\Zwiastun.bik", f.other_trailer}, {"Dane.dat", f.data_old}};
    const std::vector<NamedFile> v21 = {{"Gra.exe", game(3)}, {"Filmy\\Dodatki\\Zwiastun.bik", f.trailer},
                                        {"Dane.dat", f.data_new}};
    const std::string become = ": the patch would make this installation the new version: ";
    const std::string refuse = ": the patcher would refuse this installation and write nothing: ";
    struct Case {
        const char *what;
        std::vector<NamedFile> files;
        int status;
        std::vector<std::string> lines; /* each found, in this order */
    } cases[] = {
        {"the first old version", v1, PACK_OK,
         {"diff 0 (Gra.exe): rebuild from old content 1 of 3: gives NEWDIR's file\n",
          "diff 1 (Filmy\\Dodatki\\Zwiastun.bik): rebuild from Filmy\\Zwiastun.bik (old content 1 of 3): gives "
          "NEWDIR's file\n",
          "diff 2 (Dane.dat): rebuild from its old content: gives NEWDIR's file\n",
          "remove 0 (Filmy\\Zwiastun.bik): remove: it holds an old content the patch removes\n",
          "remove 1 (stary.txt): remove: it holds an old content the patch removes\n",
          become + "3 files to write, 0 already new, 2 to remove\n"}},
        {"the second", v2, PACK_OK,
         {"diff 0 (Gra.exe): rebuild from old content 2 of 3: gives NEWDIR's file\n",
          /* The first two old versions hold one film: the first source fits. */
          "diff 1 (Filmy\\Dodatki\\Zwiastun.bik): rebuild from Filmy\\Zwiastun.bik (old content 1 of 3)",
          "remove 1 (stary.txt): nothing to remove: no such file\n", become + "3 files to write, 0 already new, 1 to remove\n"}},
        {"the third, which lacks the game and has another film", v3, PACK_OK,
         {"diff 0 (Gra.exe): rebuild from nothing (old content 3 of 3): gives NEWDIR's file\n",
          "diff 1 (Filmy\\Dodatki\\Zwiastun.bik): rebuild from nothing (old content 3 of 3): gives NEWDIR's file\n",
          "remove 0 (Filmy\\Zwiastun.bik): remove: it holds an old content the patch removes\n",
          become + "3 files to write, 0 already new, 1 to remove\n"}},
        {"already new", v21, PACK_OK,
         {"diff 0 (Gra.exe): already new: gives NEWDIR's file\n", "diff 2 (Dane.dat): already new",
          "remove 0 (Filmy\\Zwiastun.bik): nothing to remove: no such file\n",
          ": already the new version: the patcher would find nothing to do and write nothing\n"}},
        {"half updated", {{"Gra.exe", game(3)}, v1[1], v1[2], v1[3]}, PACK_OK,
         {"diff 0 (Gra.exe): already new", become + "2 files to write, 1 already new, 2 to remove\n"}},
        {"a player's edit of a file to be removed", {v1[0], v1[1], v1[2], {"stary.txt", bytes_of("moje")}}, PACK_OK,
         {"remove 1 (stary.txt): keep: it holds none of the old contents the patch removes (the player changed it)\n",
          become + "3 files to write, 0 already new, 1 to remove; 1 file to remove stays (first stary.txt)\n"}},
        {"an edited game", {{"Gra.exe", edited}, v1[1], v1[2], v1[3]}, PACK_MISMATCH,
         {"refused: Gra.exe: another version: it holds neither its new content nor an old one the patch rebuilds "
          "from\n", refuse + "1 file refused, first Gra.exe (another version: "}},
        {"two files refused, one missing", {{"Gra.exe", edited}, v1[1], v1[3]}, PACK_MISMATCH,
         {"refused: Gra.exe: another version", "refused: Dane.dat: missing\n",
          refuse + "2 files refused, first Gra.exe (another version: "}},
        {"a missing file", {v1[0], v1[1], v1[3]}, PACK_MISMATCH,
         {"refused: Dane.dat: missing\n", refuse + "1 file refused, first Dane.dat (missing)\n"}},
    };
    for (const Case &c : cases) {
        std::string dir = scratch_folder();
        write_tree(dir, c.files);
        for (const char *new_dir : {f.new_dir.c_str(), (const char *)nullptr}) {
            SCOPED_TRACE(std::string(c.what) + (new_dir ? ", with NEWDIR" : ", alone"));
            Captured v = check_installation(f, &manifest, dir, new_dir);
            EXPECT_EQ(v.result, c.status == PACK_OK) << v.text;
            EXPECT_EQ(g_pack_status, c.status) << v.text;
            EXPECT_EQ(v.text.find("the seal is intact, as the patcher's start-up checks it\n"),
                      f.patch.size() + 2) << v.text;
            size_t at = 0;
            for (std::string line : c.lines) {
                /* Without NEWDIR nothing is replayed. */
                size_t replayed = line.find(": gives NEWDIR's file");
                if (!new_dir && replayed != std::string::npos)
                    line.erase(replayed, strlen(": gives NEWDIR's file"));
                at = v.text.find(line, at);
                EXPECT_NE(at, std::string::npos) << line << "\n" << v.text;
                at = at == std::string::npos ? 0 : at;
            }
            EXPECT_EQ(v.text.find("NEWDIR") != std::string::npos, new_dir != nullptr && c.status == PACK_OK)
                << v.text;
            /* Refused: no step is told, as the patcher does none. */
            if (c.status != PACK_OK) {
                EXPECT_EQ(v.text.find("diff 0"), std::string::npos) << v.text;
            }
        }
        Bytes before = read_file(join_path(dir, "Gra.exe"));
        EXPECT_EQ(before, c.files[0].name == "Gra.exe" ? c.files[0].content : Bytes()) << "DIR is only read";
    }

    /* The patcher would accept the folder, but it would not become NEWDIR:
       a step's file that NEWDIR holds otherwise, a file no step writes. */
    std::string dir = scratch_folder();
    write_tree(dir, v1);
    write_tree(f.new_dir, {{"Dane.dat", bytes_of("inne")}, {"Czytaj.txt", bytes_of("nowy plik")}});
    Captured v = check_installation(f, &manifest, dir, f.new_dir.c_str());
    EXPECT_FALSE(v.result);
    EXPECT_EQ(g_pack_status, PACK_MISMATCH);
    for (const std::string &line :
         {std::string("diff 2 (Dane.dat): rebuild from its old content: DIFFERS from NEWDIR's file: the seal promises "
                      "another file than "),
          std::string("Czytaj.txt: not in the installation, and no step writes it\n"),
          dir + ": the patcher would accept this installation, but 1 step would not leave NEWDIR's file (first "
                "Dane.dat)\n"})
        EXPECT_NE(v.text.find(line), std::string::npos) << line << "\n" << v.text;
    EXPECT_EQ(v.text.find(become), std::string::npos) << v.text;

    /* A damaged patch ends at the seal's check, as the patcher's start-up
       ends it, with one line. */
    Bytes patch = read_file(f.patch);
    patch[patch.size() / 2] ^= 1;
    write_file(f.patch, patch);
    v = check_installation(f, &manifest, dir, nullptr);
    EXPECT_FALSE(v.result);
    EXPECT_EQ(g_pack_status, PACK_BAD_INPUT);
    EXPECT_EQ(v.text.find("the seal is intact"), std::string::npos) << v.text;
    EXPECT_EQ(lines_of(v.text).size(), 1u) << v.text;

    /* A whole patch without a seal (its record empty): the patcher would
       check no file before its first write, so nothing can be told. */
    Bytes unsealed = pe_stub();
    for (int chunk = 5; chunk >= 0; chunk--)
        add_stored(&unsealed, Bytes(1, 0));
    write_file(f.patch, unsealed);
    v = check_installation(f, &manifest, dir, nullptr);
    EXPECT_FALSE(v.result);
    EXPECT_EQ(g_pack_status, PACK_BAD_INPUT);
    EXPECT_EQ(v.text, "wyxpack: " + f.patch + ": has no seal, so the patcher checks no file before it writes: an "
                      "installation cannot be checked against it (wyxpack build seals every patch)\n");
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
    const uint32_t kept_beyond[] = {0, 5}, kept_descending[] = {1, 0}, kept_removed[] = {4};
    struct Case {
        const char *what;
        const OldSource *diff_sources;
        uint32_t diff_count;
        const OldSource *removal_sources;
        uint32_t removal_count;
        uint32_t old_count;
        const char *message;
        const uint32_t *kept;
        uint32_t kept_count;
    } cases[] = {
        {"a source's step beyond the table", out_of_range, 2, nullptr, 0, 3, "difference source 1 names step 3 of 3", nullptr, 0},
        {"sources not in ascending steps", descending, 2, nullptr, 0, 3, "source 1 (step 0) follows one of step 1", nullptr, 0},
        {"a file beyond the name table", no_file, 1, nullptr, 0, 3, "difference source 0 names file 9 of 5", nullptr, 0},
        {"a first source with another chunk", wrong_chunk, 2, nullptr, 0, 3,
         "the first of step 0, names chunk 1, the step chunk 0", nullptr, 0},
        {"an old folder not given", third_folder, 2, nullptr, 0, 2, "reads old folder 3, but 2 --old were given", nullptr, 0},
        {"a moved file written before", written_before, 1, nullptr, 0, 3,
         "source 0 of step 2 reads file 0, which file step 0 writes before", nullptr, 0},
        {"a removal source of another file", nullptr, 0, removal_other, 1, 3, "removal source 0 names file 4", nullptr, 0},
        {"a removal source with a chunk", nullptr, 0, removal_chunk, 1, 3, "and chunk 1, not its step's target 3", nullptr, 0},
        {"one chunk, two streams", shared_chunk, 3, nullptr, 0, 3,
         "gives another difference stream than", nullptr, 0},
        {"a kept file beyond the name table", nullptr, 0, nullptr, 0, 3, "manifest kept file 1 names file 5 of 5",
         kept_beyond, 2},
        {"kept files not ascending", nullptr, 0, nullptr, 0, 3, "manifest kept file 1 (file 0) does not follow 1",
         kept_descending, 2},
        {"a kept file removed", nullptr, 0, nullptr, 0, 3, "manifest kept file 0 names the target of removal 1",
         kept_removed, 1},
    };
    Folders f = make_folders();
    for (const Case &c : cases) {
        const PatchManifest steps = {3, DIFFS, 0, nullptr, 0, nullptr, 2, REMOVALS,
                                     c.diff_count, c.diff_sources, c.removal_count, c.removal_sources,
                                     c.kept_count, c.kept};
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

/* Old folders in another order than the steps were made from: a file the
   steps read from a folder that lacks it is said before any work, naming
   the folder's number, by build and by verify (exit code 1, no patch). */
TEST(PackSources, OldFoldersOutOfOrderAreRefusedBeforeAnyWork)
{
    Folders f = make_folders();
    const ManifestView manifest = manifest_view(&STEPS, NAMES, 5);
    std::string err;
    ASSERT_TRUE(build(f, &manifest, 3, &err)) << err;
    Bytes built = read_file(f.patch);
    std::swap(f.old_dirs[0], f.old_dirs[2]);
    const std::string order = ": give the --old folders in the order plan was given them (the steps file lists it "
                              "in its first lines)\n";
    /* The third folder, first now, lacks the removal's stary.txt. */
    EXPECT_FALSE(build(f, &manifest, 3, &err));
    EXPECT_EQ(g_pack_status, PACK_BAD_INPUT);
    /* The path as the builder joins it ('/' on either platform). */
    EXPECT_EQ(err, "wyxpack: " + f.old_dirs[0] + "/stary.txt" +
                       ": is not there, but the steps read it from OLDDIR 1" + order);
    EXPECT_EQ(read_file(f.patch), built) << "the patch is left as it was";
    /* verify, which replays what the installation holds, says it where a
       difference step's file is missing. */
    ASSERT_EQ(remove(join_path(f.old_dirs[0], "Dane.dat").c_str()), 0);
    Captured v = verify_all(f, &manifest);
    EXPECT_FALSE(v.result);
    EXPECT_EQ(g_pack_status, PACK_BAD_INPUT);
    EXPECT_EQ(v.text, "wyxpack: " + f.old_dirs[0] + "/Dane.dat" +
                          ": is not there, but the steps read it from OLDDIR 1" + order);
}

/* NEWDIR and the OLDDIRs must not hold one another, as their real paths
   say: each pair is one line, inner folder first. */
TEST(PackSources, FoldersThatHoldOneAnotherAreRefused)
{
    std::string root = scratch_folder();
    std::string a = join_path(root, "gra"), inner = join_path(a, "nowa"), sibling = join_path(root, "gra2");
    write_tree(a, {{"nowa\\a.dat", bytes_of("a")}});
    write_tree(sibling, {{"a.dat", bytes_of("b")}});
    std::string dot = join_path(a, "."), missing = join_path(root, "brak");
    const std::string tail = ": a release's folders must not hold one another\n";
    struct Case {
        const char *what;
        std::vector<std::string> olds;
        std::string new_dir, lines;
    } cases[] = {
        {"NEWDIR inside OLDDIR", {a}, inner, "wyxpack: " + inner + ": NEWDIR is inside OLDDIR " + a + tail},
        {"OLDDIR inside NEWDIR", {inner}, a, "wyxpack: " + inner + ": OLDDIR is inside NEWDIR " + a + tail},
        {"OLDDIR inside NEWDIR, spelt with a dot", {join_path(dot, "nowa")}, dot,
         "wyxpack: " + join_path(dot, "nowa") + ": OLDDIR is inside NEWDIR " + dot + tail},
        {"two old folders, one in the other, and NEWDIR in both", {a, sibling, inner}, inner,
         "wyxpack: " + inner + ": NEWDIR is inside OLDDIR 1 " + a + tail + "wyxpack: " + inner +
             ": OLDDIR 3 is inside OLDDIR 1 " + a + tail},
        {"one folder as NEWDIR and OLDDIR", {dot}, a, ""},
        {"a name that begins like another", {a}, sibling, ""},
        {"one old folder given twice", {sibling, sibling}, inner, ""},
        {"a folder that is not there, left to the command", {missing}, a, ""},
    };
    for (const Case &c : cases) {
        std::vector<const char *> olds;
        for (const std::string &o : c.olds)
            olds.push_back(o.c_str());
        reset_status();
        testing::internal::CaptureStderr();
        int ok = folders_apart(olds.data(), (uint32_t)olds.size(), c.new_dir.c_str());
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(ok, c.lines.empty()) << c.what;
        EXPECT_EQ(err, c.lines) << c.what;
        EXPECT_EQ(g_pack_status, c.lines.empty() ? PACK_OK : PACK_BAD_INPUT) << c.what;
    }
}

}  // namespace
