#include <gtest/gtest.h>

#include <windows.h>

#include "tests/builder/builder_fixture.h"
#include "tests/support/message_box_recorder.h"
#include "tests/support/own_exe_path_stub.h"
#include "update/extract_file.h"
#include "update/patch_file.h"

namespace {

/* Two difference steps (one on a file that a later extraction step
   replaces again), extraction steps that share a chunk, an empty file and
   a file in a folder the installation lacks. The executable's new version
   is relinked as well: every 64th byte on, a 32-bit address moves, which
   the builder ships as an add stream; the readme's stream is of the first
   kind. */
const char *const NAMES[] = {
    "Vantrell_PC.exe",
    "Data\\strings\\Whole_E.Lng",
    "Data\\strings\\Whole_F.Lng",
    "readme.txt",
    "Nowe\\puste.txt",
};
const FileStep DIFFS[] = {{0, 1}, {3, 0}};
const FileStep EXTRACTS[] = {{1, 3}, {2, 3}, {4, 5}, {3, 2}};
const PatchManifest STEPS = {2, DIFFS, 4, EXTRACTS, 0, nullptr};
const ManifestView MANIFEST = manifest_view(&STEPS, NAMES, 5);

Bytes game(uint32_t version)
{
    Bytes b = pattern_bytes(300000, 17);
    for (uint32_t i = 0; i < version; i++) {
        b[1000 + i * 40000] ^= 0x80;
        Bytes extra = pattern_bytes(3000, 100 + i);
        b.insert(b.begin() + 5000 * (i + 1), extra.begin(), extra.end());
    }
    return b;
}

/* game(version) with the 32-bit word at every 64th byte moved by 0x1230. */
Bytes relinked(uint32_t version)
{
    Bytes b = game(version);
    for (size_t i = 0; i + 4 <= b.size(); i += 64) {
        uint32_t w = (uint32_t)b[i] | (uint32_t)b[i + 1] << 8;
        w += 0x1230;
        b[i] = (unsigned char)w;
        b[i + 1] = (unsigned char)(w >> 8);
        b[i + 2] = (unsigned char)(b[i + 2] + (w >> 16));
    }
    return b;
}

std::string win_path(const std::string &folder, const char *name)
{
    return folder + "\\" + name;
}

/* The patch made by wyxpack's build code, run step by step through the
   patcher's own patch_file and extract_file on a copy of the old
   installation, gives the new files exactly; verify agrees. */
TEST(PatcherRoundTrip, BuiltPatchGivesTheNewFiles)
{
    std::string root = scratch_folder();
    std::string old_dir = join_path(root, "old"), new_dir = join_path(root, "new");
    std::string install = join_path(root, "Gra");
    std::string stub = join_path(root, "wyxpatch.exe"), patch = join_path(root, "łatka.exe");
    write_file(stub, pe_stub());
    Bytes lang = bytes_of(std::string(20000, 'e') + "Język polski");
    std::vector<NamedFile> old_files = {{NAMES[0], game(0)},
                                        {NAMES[1], bytes_of("old E")},
                                        {NAMES[3], bytes_of("stary plik readme")}};
    write_tree(old_dir, old_files);
    write_tree(install, old_files);
    write_tree(new_dir, {{NAMES[0], relinked(3)},
                         {NAMES[1], lang},
                         {NAMES[2], lang},
                         {NAMES[3], bytes_of("nowy plik readme")},
                         {NAMES[4], Bytes()}});

    BuildOptions options = {stub.c_str(), new_dir.c_str(), old_dir.c_str(), patch.c_str(), DEFLATE_LEVEL_DEFAULT, 9, 0, nullptr};
    reset_status();
    ASSERT_TRUE(pack_build(&MANIFEST, &options));

    set_own_exe_path(patch);
    clear_boxes();
    for (uint32_t i = 0; i < STEPS.diff_count; i++) {
        std::string target = win_path(install, NAMES[DIFFS[i].target_index]);
        EXPECT_EQ(patch_file(target.c_str(), DIFFS[i].chunk_index), 1) << target;
    }
    for (uint32_t i = 0; i < STEPS.extract_count; i++) {
        std::string target = win_path(install, NAMES[EXTRACTS[i].target_index]);
        std::vector<char> path(target.begin(), target.end());
        path.push_back('\0');
        EXPECT_EQ(extract_file(path.data(), EXTRACTS[i].chunk_index), 1) << target;
    }
    EXPECT_TRUE(box_texts().empty());
    for (const char *name : NAMES)
        EXPECT_EQ(read_file(win_path(install, name)), read_file(win_path(new_dir, name))) << name;

    Captured v = run_verify(&MANIFEST, patch, old_dir, new_dir);
    EXPECT_TRUE(v.result) << v.text;
    EXPECT_NE(v.text.find("6 of 6 file steps match"), std::string::npos) << v.text;
    Captured l = run_list(&MANIFEST, patch);
    EXPECT_NE(l.text.find("diff 0 (Vantrell_PC.exe); add stream\n"), std::string::npos) << l.text;
    EXPECT_NE(l.text.find("diff 1 (readme.txt); copy stream\n"), std::string::npos) << l.text;
}

}  // namespace
