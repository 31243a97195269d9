#include <gtest/gtest.h>

#include <windows.h>

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "payload/chunk_reader.h"
#include "payload/seal.h"
#include "resources/resource_ids.h"
#include "tests/e2e/driver.h"
#include "tests/e2e/fixture.h"
#include "tests/e2e/patcher_run.h"
#include "tests/e2e/sealed_build.h"
#include "tests/support/case_name.h"
#include "tests/support/expected_texts.h"
#include "tests/support/missing_part.h"
#include "tests/support/scratch.h"

/* Sealed patchers end to end: the patcher linked with the test manifest
   (tests/support/test_manifest.cpp: a difference step, three extraction
   steps, two registry steps), built with wyxpack's own build code, so that
   its record is filled and its payload carries a seal; then damaged, run
   against wrong installations, run twice, swept and signed, each time
   under Wine through the real dialog and a real installation on the disk
   and in the registry. Last, the shipped patcher built by wyxpack.exe. The
   texts it expects are those of tests/support/expected_texts.h. */

namespace {

/* The installed executable of the update (sealed_build.h), which has two
   files no step touches. */
const Bytes OLD_EXE = pattern_bytes(60000, 7);

Release release()
{
    return test_manifest_release(OLD_EXE, {{"Data\\gra.dll", pattern_bytes(5000, 11)},
                                           {"readme.txt", bytes_of("Vantrell PL 1.0A\r\n")}});
}

/* Builds the patcher of the test manifest from r as root\name. */
std::string build_patcher(const std::string &root, const Release &r, const char *name)
{
    return build_sealed_patcher(windows_path(WYX_TEST_PATCHER), root, r.installed, target_files(r.targets),
                                join_path(root, name));
}

uint32_t word_at(const Bytes &b, size_t at)
{
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | (uint32_t)b[at + 3] << 24;
}

/* Where a sealed patch keeps what: its record (found by its magic), and
   each chunk walked back from the end of the chain the record gives. */
struct Chunk {
    size_t payload;  /* file offset of the payload */
    size_t length;   /* payload bytes; the size word follows them */
    bool compressed;
};
struct Layout {
    size_t record;   /* file offset of the record; 0 when not found once */
    uint32_t chain_start, chain_length, seal_index;
    std::vector<Chunk> chunks; /* chunks[i] is chunk i */
};

Layout layout_of(const Bytes &patch)
{
    Layout l = {};
    const char *magic = SEAL_RECORD_MAGIC;
    int found = 0;
    for (size_t i = 0; i + SEAL_RECORD_SIZE <= patch.size(); i++)
        if (memcmp(patch.data() + i, magic, 16) == 0 && found++ == 0)
            l.record = i;
    if (found != 1)
        return Layout();
    l.chain_start = word_at(patch, l.record + 16);
    l.chain_length = word_at(patch, l.record + 20);
    l.seal_index = word_at(patch, l.record + 24);
    size_t at = (size_t)l.chain_start + l.chain_length;
    while (at > l.chain_start && at <= patch.size()) {
        uint32_t word = word_at(patch, at - 4);
        bool compressed = (word & 0x80000000u) != 0;
        size_t length = compressed ? 0u - word : word;
        if (length > at - 4 - l.chain_start)
            break;
        l.chunks.push_back({at - 4 - length, length, compressed});
        at -= 4 + length;
    }
    return l;
}

/* A fresh game key: INSTALL_PATH only, none of the values the run sets. */
void register_fresh(const std::string &folder)
{
    unregister_installation();
    register_installation(folder);
}

enum BeforeStart {
    JUST_START,
    REMOVE_KEY_FIRST,      /* the game's key goes */
    REPLACE_PATCHER_FIRST  /* the running patcher's file is renamed and
                              another put in its place (Windows lets a
                              running program's file be renamed) */
};

/* A run of patcher in root with the change of before made while its
   dialog waits for "&Start"; replacement is the new file of
   REPLACE_PATCHER_FIRST. */
RunOutcome run_changing_first(const std::string &patcher, const std::string &root, BeforeStart before,
                              const Bytes &replacement = Bytes())
{
    RunOutcome o;
    Program program;
    HWND dialog = start_run(patcher, root, &program, &o);
    if (!dialog)
        return o;
    if (before == REMOVE_KEY_FIRST)
        unregister_installation();
    if (before == REPLACE_PATCHER_FIRST) {
        EXPECT_TRUE(MoveFileA(patcher.c_str(), (patcher + ".running").c_str()));
        write_file(patcher, replacement);
    }
    press_start_and_finish(&program, dialog, &o);
    return o;
}

/* One scratch root per test: the patcher, its build folders and the
   installation below it; gone unless the test failed. */
class Sealed : public testing::Test {
protected:
    void SetUp() override
    {
        root = scratch_folder();
        folder = join_path(root, "Gry\\Vantrell Łódź");
        r = release();
        built = build_patcher(root, r, "built.exe");
        ASSERT_FALSE(built.empty());
        patch = read_file(built);
        layout = layout_of(patch);
        ASSERT_NE(layout.record, 0u) << "one payload record";
        ASSERT_EQ(layout.chunks.size(), (size_t)layout.seal_index + 1) << "the chain walks whole";
        write_installation(folder, r.installed);
        register_fresh(folder);
        before = tree_of(folder);
    }
    void TearDown() override
    {
        if (!HasFailure())
            remove_folder(root);
    }

    std::string root, folder, built;
    Release r;
    Bytes patch;
    Layout layout;
    Tree before;
};

/* A patcher that is damaged, or an installation that is not the one the
   patch was made for: one box, nothing written, no value set. */
enum Fault {
    STORED_BYTE,       /* one byte flipped inside a stored chunk */
    COMPRESSED_BIT,    /* one bit flipped inside a compressed chunk */
    OUTPUT_SIZE_ZERO,  /* a compressed chunk's output-size word set to 0 */
    EXE_DIFFERS,       /* the installed executable differs in 8 bytes */
    OTHER_FILE         /* another program in the executable's place */
};

struct Refusal {
    const char *name;
    Fault fault;
    long exit_code; /* a damaged patcher's is start-up's; a refused
                       installation's says nothing was written */
};

const Refusal REFUSALS[] = {
    {"StoredChunkByteFlipped", STORED_BYTE, EXIT_CODE_START_FAILED},
    {"CompressedChunkBitFlipped", COMPRESSED_BIT, EXIT_CODE_START_FAILED},
    {"OutputSizeWordZero", OUTPUT_SIZE_ZERO, EXIT_CODE_START_FAILED},
    {"ExecutableDiffersIn8Bytes", EXE_DIFFERS, EXIT_CODE_UNTOUCHED},
    {"AnotherFileInTheExecutablesPlace", OTHER_FILE, EXIT_CODE_UNTOUCHED},
};

void PrintTo(const Refusal &c, std::ostream *out)
{
    *out << c.name;
}

class Refused : public Sealed, public testing::WithParamInterface<Refusal> {};

TEST_P(Refused, WithOneBoxAndNothingTouched)
{
    const Refusal &c = GetParam();
    /* The stored chunk holds the notes (chunk 2), the compressed one the
       language file (chunk 1). */
    ASSERT_FALSE(layout.chunks[2].compressed);
    ASSERT_TRUE(layout.chunks[1].compressed);
    const Chunk &stored = layout.chunks[2], &compressed = layout.chunks[1];
    ASSERT_EQ(patch[compressed.payload + 4], CHUNK_LZMA_MARK) << "the language file is an LZMA chunk";
    Bytes damaged = patch;
    if (c.fault == STORED_BYTE)
        damaged[stored.payload + stored.length / 2] ^= 0xFF;
    else if (c.fault == COMPRESSED_BIT)
        damaged[compressed.payload + 4 + (compressed.length - 4) / 2] ^= 0x10;
    else if (c.fault == OUTPUT_SIZE_ZERO)
        memset(damaged.data() + compressed.payload, 0, 4);
    /* The box names the patcher as it was started, Polish letters and all. */
    std::string patcher = join_path(root, "łatka 1.1.exe");
    write_file(patcher, damaged);
    std::string exe = join_path(folder, TARGETS[0]);
    if (c.fault == EXE_DIFFERS) {
        Bytes changed = OLD_EXE;
        for (size_t i = 0; i < 8; i++)
            changed[30000 + i] ^= 0x5A;
        write_file(exe, changed);
    } else if (c.fault == OTHER_FILE) {
        write_file(exe, pattern_bytes(60000, 99));
    }
    before = tree_of(folder);

    RunOutcome o = run_patcher(patcher, root);
    if (c.fault == EXE_DIFFERS || c.fault == OTHER_FILE) {
        EXPECT_TRUE(o.dialog);
        EXPECT_EQ(o.boxes, std::vector<std::string>{message(OTHER_VERSION, exe)});
        EXPECT_EQ(o.log, refused_line(exe)) << "refused before the first step";
        EXPECT_EQ(o.status, FAILED);
    } else {
        EXPECT_FALSE(o.dialog) << "the box comes before any dialog";
        EXPECT_EQ(o.boxes, std::vector<std::string>{message(DAMAGED, patcher)});
    }
    EXPECT_TRUE(o.boxes_owned_right);
    EXPECT_EQ(o.exit_code, c.exit_code);
    EXPECT_EQ(tree_difference(before, tree_of(folder)), "") << "every file as it was, no wyx*.tmp";
    EXPECT_TRUE(temporary_files(folder).empty());
    EXPECT_EQ(values_set(), 0);

    /* Once the player puts the old executable back, the update finishes. */
    if (c.fault == EXE_DIFFERS || c.fault == OTHER_FILE) {
        write_file(exe, OLD_EXE);
        RunOutcome again = run_patcher(patcher, root);
        EXPECT_TRUE(again.boxes.empty()) << again.boxes[0];
        EXPECT_EQ(again.status, SUCCEEDED);
        EXPECT_EQ(again.exit_code, EXIT_CODE_FINISHED);
        EXPECT_EQ(tree_difference(tree_after(r, FILE_STEPS), tree_of(folder)), "");
        EXPECT_EQ(values_set(), 2);
    }
}

INSTANTIATE_TEST_SUITE_P(Sealed, Refused, testing::ValuesIn(REFUSALS), case_name<Refusal>);

/* A run that fails at step k, and a second run once the cause is gone: the
   second finishes the update and leaves what the first made new as it is
   (the difference step finds its target new already). */
struct Recovery {
    const char *name;
    size_t step;           /* the step that fails first */
    const char *box;       /* its box's format; %s the target */
    long exit_code;        /* the first run's */
};

/* The registry row takes the game's key away after the patcher has found
   the installation; both registry steps write that key, so no cause fails
   the second of them alone. */
const Recovery RECOVERIES[] = {
    {"DifferenceTargetMissing", 0, OPEN_FAILED, EXIT_CODE_UNTOUCHED},
    {"ExtractionTargetInUse", 1, IN_USE, EXIT_CODE_UNTOUCHED},
    {"FolderInPlaceOfATarget", 2, CREATE_FAILED, EXIT_CODE_STOPPED},
    {"FileInPlaceOfAFolder", 3, WRITE_FAILED, EXIT_CODE_STOPPED},
    {"GameKeyGone", 4, REGISTRY_FAILED, EXIT_CODE_STOPPED},
};

void PrintTo(const Recovery &c, std::ostream *out)
{
    *out << c.name;
}

class Rerun : public Sealed, public testing::WithParamInterface<Recovery> {};

TEST_P(Rerun, FinishesTheUpdate)
{
    const Recovery &c = GetParam();
    std::string patcher = join_path(root, "patch.exe");
    write_file(patcher, patch);
    std::string target = c.step < FILE_STEPS ? join_path(folder, TARGETS[c.step]) : "";
    std::string nowe = join_path(folder, "Nowe");
    /* In use, as by the running game: open, shared for reading only. */
    HANDLE in_use = INVALID_HANDLE_VALUE;
    if (c.step == 0)
        DeleteFileA(target.c_str());
    else if (c.step == 1)
        in_use = CreateFileA(target.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    else if (c.step == 2 && DeleteFileA(target.c_str()))
        CreateDirectoryA(target.c_str(), nullptr);
    else if (c.step == 3)
        write_file(nowe, bytes_of("plik w miejscu katalogu"));
    ASSERT_TRUE(c.step != 1 || in_use != INVALID_HANDLE_VALUE);
    before = tree_of(folder);

    RunOutcome first = run_changing_first(patcher, root, c.step == 4 ? REMOVE_KEY_FIRST : JUST_START);
    EXPECT_EQ(first.boxes, std::vector<std::string>{message(c.box, target)});
    EXPECT_TRUE(first.boxes_owned_right);
    /* A missing difference target and a target in use are found, and
       logged as missing or in use, before the first step. */
    bool before_any = c.exit_code == EXIT_CODE_UNTOUCHED;
    EXPECT_EQ(first.log, !before_any   ? run_log(folder, c.step, true)
                         : c.step == 0 ? missing_line(target)
                                       : held_line(target));
    EXPECT_EQ(first.status, FAILED);
    EXPECT_EQ(first.exit_code, c.exit_code);
    /* The steps before k made their targets new; nothing else changed. */
    Tree expected = before;
    for (size_t i = 0; !before_any && i < c.step && i < FILE_STEPS; i++)
        expected[TARGETS[i]] = r.targets[i];
    if (c.step == 4)
        expected["Nowe\\"] = Bytes();
    EXPECT_EQ(tree_difference(expected, tree_of(folder)), "");

    if (c.step == 0)
        write_file(target, OLD_EXE);
    else if (c.step == 1)
        CloseHandle(in_use);
    else if (c.step == 2)
        RemoveDirectoryA(target.c_str());
    else if (c.step == 3)
        DeleteFileA(nowe.c_str());
    else
        register_installation(folder);

    RunOutcome second = run_patcher(patcher, root);
    EXPECT_TRUE(second.boxes.empty()) << second.boxes[0];
    EXPECT_EQ(second.log, run_log(folder, STEPS, false));
    EXPECT_EQ(second.status, SUCCEEDED);
    EXPECT_EQ(second.exit_code, EXIT_CODE_FINISHED);
    EXPECT_EQ(tree_difference(tree_after(r, FILE_STEPS), tree_of(folder)), "") << "every target new, no wyx*.tmp";
    EXPECT_EQ(values_set(), 2);
}

INSTANTIATE_TEST_SUITE_P(Sealed, Rerun, testing::ValuesIn(RECOVERIES), case_name<Recovery>);

/* A difference step whose target holds the new content already logs " OK"
   and writes nothing: the target is read-only, so any write would fail. */
TEST_F(Sealed, NewExecutableIsLeftAsItIs)
{
    std::string patcher = join_path(root, "patch.exe");
    write_file(patcher, patch);
    std::string exe = join_path(folder, TARGETS[0]);
    write_file(exe, r.targets[0]);
    SetFileAttributesA(exe.c_str(), FILE_ATTRIBUTE_READONLY);
    RunOutcome o = run_patcher(patcher, root);
    SetFileAttributesA(exe.c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_TRUE(o.boxes.empty()) << o.boxes[0];
    EXPECT_EQ(o.log, run_log(folder, STEPS, false));
    EXPECT_EQ(o.status, SUCCEEDED);
    EXPECT_EQ(tree_difference(tree_after(r, FILE_STEPS), tree_of(folder)), "");
}

/* The modification time of path; 0 when it cannot be read. */
ULONGLONG written_at(const std::string &path)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data))
        return 0;
    return (ULONGLONG)data.ftLastWriteTime.dwHighDateTime << 32 | data.ftLastWriteTime.dwLowDateTime;
}

/* A second run over a finished update finds every target new: " OK" for
   each, nothing written, every modification time kept (set back to 2001
   between the runs, so that any write would show). */
TEST_F(Sealed, SecondRunWritesNothing)
{
    std::string patcher = join_path(root, "patch.exe");
    write_file(patcher, patch);
    RunOutcome first = run_patcher(patcher, root);
    ASSERT_EQ(first.status, SUCCEEDED);
    FILETIME old_time = {0x3C5C4000u, 0x01C0F3B0u}; /* 2001 */
    std::vector<ULONGLONG> times;
    for (size_t i = 0; i < FILE_STEPS; i++) {
        std::string path = join_path(folder, TARGETS[i]);
        HANDLE h = CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE) << path;
        EXPECT_TRUE(SetFileTime(h, nullptr, nullptr, &old_time));
        CloseHandle(h);
        times.push_back(written_at(path));
    }
    RunOutcome second = run_patcher(patcher, root);
    EXPECT_TRUE(second.boxes.empty()) << second.boxes[0];
    EXPECT_EQ(second.log, run_log(folder, STEPS, false));
    EXPECT_EQ(second.status, SUCCEEDED);
    EXPECT_EQ(second.exit_code, EXIT_CODE_FINISHED);
    for (size_t i = 0; i < FILE_STEPS; i++)
        EXPECT_EQ(written_at(join_path(folder, TARGETS[i])), times[i]) << TARGETS[i] << " was written";
    EXPECT_EQ(tree_difference(tree_after(r, FILE_STEPS), tree_of(folder)), "");
}

/* The start-up check runs with the single-instance guard taken: a second
   patcher started while the first shows its damaged box shows the
   already-running box, not a check of its own. */
TEST_F(Sealed, SecondPatcherWhileTheDamagedBoxShows)
{
    std::string patcher = join_path(root, "patch.exe");
    Bytes damaged = patch;
    damaged[layout.chunks[2].payload] ^= 0x01;
    write_file(patcher, damaged);
    Program first = {}, second = {};
    ASSERT_TRUE(start_program(patcher, root, &first));
    HWND box = wait_box(first.process_id);
    EXPECT_EQ(box ? box_text(box) : "", message(DAMAGED, patcher));
    if (start_program(patcher, root, &second)) {
        HWND other = wait_box(second.process_id);
        EXPECT_EQ(other ? box_text(other) : "", ALREADY_RUNNING);
        if (other)
            dismiss_box(other);
        EXPECT_EQ(wait_exit(&second), EXIT_CODE_START_FAILED);
    } else {
        ADD_FAILURE() << "cannot start a second patcher";
    }
    if (box)
        dismiss_box(box);
    EXPECT_EQ(wait_exit(&first), EXIT_CODE_START_FAILED);
    EXPECT_EQ(tree_difference(before, tree_of(folder)), "");
}

/* A payload that changes after the start-up check (the patcher's file
   replaced while its dialog shows, one byte of the notes' stored chunk
   flipped): the step that reads it checks what it wrote against the seal,
   shows the damaged box and leaves its target as it was. */
TEST_F(Sealed, PayloadChangedAfterTheStartUpCheckIsCaughtByItsStep)
{
    std::string patcher = join_path(root, "patch.exe");
    write_file(patcher, patch);
    Bytes changed = patch;
    changed[layout.chunks[2].payload + layout.chunks[2].length / 2] ^= 0x20;
    RunOutcome o = run_changing_first(patcher, root, REPLACE_PATCHER_FIRST, changed);
    EXPECT_EQ(o.boxes, std::vector<std::string>{message(DAMAGED, patcher)});
    EXPECT_TRUE(o.boxes_owned_right);
    EXPECT_EQ(o.log, run_log(folder, 3, true));
    EXPECT_EQ(o.status, FAILED);
    EXPECT_EQ(o.exit_code, EXIT_CODE_STOPPED);
    Tree expected = before;
    for (size_t i = 0; i < 3; i++)
        expected[TARGETS[i]] = r.targets[i];
    expected["Nowe\\"] = Bytes();
    EXPECT_EQ(tree_difference(expected, tree_of(folder)), "") << "the notes not written, no wyx*.tmp";
}

/* Sweeps over the built patcher: cut at points of its chain, one bit
   flipped at bytes of every chunk and of the image, bytes appended. Every
   case shows the damaged box before any dialog and before any target is
   touched, and the patcher ends with start-up's status (a crash would end
   it with another). */
TEST_F(Sealed, SweepIsRefusedAtStartUp)
{
    struct Case {
        std::string name;
        Bytes file;
    };
    std::vector<Case> cases;
    size_t chain_end = (size_t)layout.chain_start + layout.chain_length;
    std::vector<size_t> cuts = {layout.chain_start, layout.chain_start + 1, chain_end - 1, chain_end - 4};
    for (const Chunk &k : layout.chunks) {
        cuts.push_back(k.payload + k.length / 2);
        cuts.push_back(k.payload + k.length + 2); /* inside its size word */
    }
    for (size_t at : cuts)
        cases.push_back({"cut at " + std::to_string(at), Bytes(patch.begin(), patch.begin() + at)});
    /* In the image: the record, the DOS stub's text and the COFF time
       stamp, which the loader does not look at. */
    std::vector<size_t> flips = {layout.record + 17, layout.record + 29, 0x60, word_at(patch, 0x3c) + 8};
    for (const Chunk &k : layout.chunks) {
        flips.push_back(k.payload);
        flips.push_back(k.payload + k.length / 3);
        flips.push_back(k.payload + k.length - 1);
        flips.push_back(k.payload + k.length + 1); /* its size word */
    }
    for (size_t i = 0; i < flips.size(); i++) {
        Bytes b = patch;
        b[flips[i]] ^= (unsigned char)(1u << (i % 8));
        cases.push_back({"bit " + std::to_string(i % 8) + " of byte " + std::to_string(flips[i]), b});
    }
    for (size_t extra : {1, 4, 7, 8, 4096}) {
        Bytes b = patch;
        Bytes tail = extra == 8 ? Bytes(8, 0) : pattern_bytes(extra, (uint32_t)extra);
        b.insert(b.end(), tail.begin(), tail.end());
        cases.push_back({std::to_string(extra) + " bytes appended", b});
    }

    std::string patcher = join_path(root, "łatka 1.1.exe");
    size_t refused = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        write_file(patcher, c.file);
        RunOutcome o = run_patcher(patcher, root);
        bool ok = !o.dialog && o.boxes == std::vector<std::string>{message(DAMAGED, patcher)} &&
                  o.exit_code == EXIT_CODE_START_FAILED;
        EXPECT_TRUE(ok) << (o.boxes.empty() ? "no box" : o.boxes[0]) << ", exit " << o.exit_code;
        refused += ok;
    }
    EXPECT_EQ(tree_difference(before, tree_of(folder)), "");
    EXPECT_EQ(values_set(), 0);
    printf("sweep: %u cases tried (%u cuts, %u bit flips, 5 appends), %u refused at start-up\n",
           (unsigned)cases.size(), (unsigned)cuts.size(), (unsigned)flips.size(), (unsigned)refused);
}

/* A signed patcher: signing with osslsigncode (a certificate made here)
   appends the certificate table and nothing else, the signed patcher
   updates the game, and one byte flipped in its chain fails both the
   signature and the seal. */
TEST_F(Sealed, SignedPatcherUpdatesAndRefusesAFlippedByte)
{
    std::string out;
    int have = run_shell(root, "command -v osslsigncode", &out);
    ASSERT_NE(have, -1) << "no /bin/sh to run here";
    if (have != 0)
        MISSING_PART("osslsigncode (scripts/setup.sh installs it): no signed patcher tested");
    write_file(join_path(root, "patch.exe"), patch);
    const char *sign =
        "openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 30 "
        "-subj '/CN=Vantrell PL test signing/O=Test' -addext extendedKeyUsage=codeSigning "
        "-addext keyUsage=digitalSignature || exit 10\n"
        "osslsigncode sign -certs cert.pem -key key.pem -n 'Vantrell PL - PATCH 1.1' -h sha256 "
        "-in patch.exe -out signed.exe || exit 11\n"
        "osslsigncode verify -CAfile cert.pem -in signed.exe";
    ASSERT_EQ(run_shell(root, sign, &out), 0) << out;
    EXPECT_NE(out.find("Signature verification: ok"), std::string::npos) << out;

    /* The table begins where the record's chain ends and ends the file; up
       to it the file is the patch, but for the CheckSum field and the
       security directory entry. */
    Bytes signed_patch = read_file(join_path(root, "signed.exe"));
    size_t chain_end = (size_t)layout.chain_start + layout.chain_length;
    ASSERT_GT(signed_patch.size(), chain_end);
    size_t optional = word_at(signed_patch, 0x3c) + 24;
    ASSERT_EQ(word_at(signed_patch, optional) & 0xFFFF, 0x10Bu) << "PE32";
    size_t checksum = optional + 64, security = optional + 96 + 4 * 8;
    EXPECT_EQ(word_at(signed_patch, security), chain_end) << "signing added no padding";
    EXPECT_EQ(word_at(signed_patch, security) + (size_t)word_at(signed_patch, security + 4), signed_patch.size());
    Bytes unsigned_part(patch.begin(), patch.begin() + chain_end);
    Bytes signed_part(signed_patch.begin(), signed_patch.begin() + chain_end);
    for (Bytes *b : {&unsigned_part, &signed_part}) {
        memset(b->data() + checksum, 0, 4);
        memset(b->data() + security, 0, 8);
    }
    EXPECT_TRUE(signed_part == unsigned_part);

    std::string signed_path = join_path(root, "signed.exe");
    RunOutcome o = run_patcher(signed_path, root);
    EXPECT_TRUE(o.boxes.empty()) << o.boxes[0];
    EXPECT_EQ(o.log, run_log(folder, STEPS, false));
    EXPECT_EQ(o.status, SUCCEEDED);
    EXPECT_EQ(o.exit_code, 0);
    EXPECT_EQ(tree_difference(tree_after(r, FILE_STEPS), tree_of(folder)), "");
    EXPECT_EQ(values_set(), 2);

    signed_patch[layout.chunks[0].payload + layout.chunks[0].length / 2] ^= 0x01;
    std::string flipped = join_path(root, "flipped.exe");
    write_file(flipped, signed_patch);
    EXPECT_NE(run_shell(root, "osslsigncode verify -CAfile cert.pem -in flipped.exe", &out), 0) << out;
    EXPECT_NE(out.find("MISMATCH"), std::string::npos) << out;
    remove_folder(folder);
    write_installation(folder, r.installed);
    register_fresh(folder);
    before = tree_of(folder);
    RunOutcome f = run_patcher(flipped, root);
    EXPECT_FALSE(f.dialog);
    EXPECT_EQ(f.boxes, std::vector<std::string>{message(DAMAGED, flipped)});
    EXPECT_EQ(f.exit_code, EXIT_CODE_START_FAILED);
    EXPECT_EQ(tree_difference(before, tree_of(folder)), "");
    EXPECT_EQ(values_set(), 0);
}

/* Runs command_line (a console program and its arguments) in folder and
   gives its exit code, -1 when it cannot be started or does not end. */
long run_command(const std::string &command_line, const std::string &folder)
{
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info = {};
    std::vector<char> line(command_line.begin(), command_line.end());
    line.push_back('\0');
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(), &startup, &info))
        return -1;
    CloseHandle(info.hThread);
    Program program = {info.hProcess, info.dwProcessId, info.dwThreadId};
    return wait_exit(&program);
}

/* The shipped patcher built by wyxpack.exe itself, the Windows build, as a
   publisher runs it: its six extraction steps update the game, and one
   byte flipped in its chain is refused at start-up. */
TEST(ShippedPatcher, BuiltByWyxpackUpdatesAndRefusesAFlippedByte)
{
    const char *const names[] = {"Vantrell_PC.exe",           "Data\\strings\\Whole_E.Lng",
                                 "Data\\strings\\Whole_F.Lng", "Data\\strings\\Whole_G.Lng",
                                 "Data\\strings\\Whole_I.Lng", "Data\\strings\\Whole_S.Lng"};
    std::string root = scratch_folder(), folder = join_path(root, "Gry\\Vantrell Łódź");
    std::string new_dir = join_path(root, "Nowa wersja"), patcher = join_path(root, "Łatka 1.1.exe");
    std::vector<InstalledFile> old_files, new_files;
    Tree updated;
    std::string log;
    for (size_t i = 0; i < 6; i++) {
        Bytes content = i == 0 ? pattern_bytes(200000, 3) : bytes_of(std::string(30000, 'x') + "Język polski");
        old_files.push_back({names[i], bytes_of(std::string("stara wersja ") + names[i])});
        new_files.push_back({names[i], content});
        updated[names[i]] = content;
        log += file_line(folder + "\\" + names[i]) + OK_MARK;
    }
    updated["Data\\"] = updated["Data\\strings\\"] = Bytes();
    write_installation(new_dir, new_files);
    write_installation(folder, old_files);
    register_fresh(folder);
    std::string command = "\"" + windows_path(WYXPACK) + "\" build --stub \"" + windows_path(WYX_PATCHER) +
                          "\" --new \"" + new_dir + "\" -o \"" + patcher + "\"";
    ASSERT_EQ(run_command(command, root), 0) << command;

    RunOutcome o = run_patcher(patcher, root);
    EXPECT_TRUE(o.boxes.empty()) << o.boxes[0];
    EXPECT_EQ(o.log, log);
    EXPECT_EQ(o.status, SUCCEEDED);
    EXPECT_EQ(o.exit_code, 0);
    EXPECT_EQ(tree_difference(updated, tree_of(folder)), "");

    Bytes damaged = read_file(patcher);
    Layout layout = layout_of(damaged);
    ASSERT_EQ(layout.chunks.size(), 5u) << "chunks 0 to 3 and the seal";
    damaged[layout.chunks[0].payload + layout.chunks[0].length / 2] ^= 0x04;
    std::string damaged_patcher = join_path(root, "Łatka uszkodzona.exe");
    write_file(damaged_patcher, damaged);
    remove_folder(folder);
    write_installation(folder, old_files);
    Tree before = tree_of(folder);
    o = run_patcher(damaged_patcher, root);
    EXPECT_FALSE(o.dialog);
    EXPECT_EQ(o.boxes, std::vector<std::string>{message(DAMAGED, damaged_patcher)});
    EXPECT_EQ(o.exit_code, EXIT_CODE_START_FAILED);
    EXPECT_EQ(tree_difference(before, tree_of(folder)), "");
    if (!HasFailure())
        remove_folder(root);
}

} // namespace
