#include <gtest/gtest.h>

#include <algorithm>

#include <windows.h>

#include <direct.h>
#include <stdlib.h>

#include <zlib.h>

#include "tests/support/chain_writer.h"
#include "tests/support/diff_writer.h"
#include "tests/support/expected_texts.h"
#include "tests/support/fault_heap.h"
#include "tests/support/message_box_recorder.h"
#include "tests/support/text_forms.h"
#include "tests/support/missing_part.h"
#include "tests/support/own_exe_path_stub.h"
#include "tests/support/scratch.h"
#include "messages/catalogue.h"
#include "update/patch_file.h"

namespace {

/* A second process that holds a file open: this test program started again
   with WYX_HOLD_* in its environment. It opens the file for reading with the
   share mode asked for, signals the ready event, and keeps the file open
   until the release event, before any test could run. */
int hold_if_asked()
{
    char path[MAX_PATH], share[16], ready[64], release[64];
    if (!GetEnvironmentVariableA("WYX_HOLD_FILE", path, sizeof path))
        return 0;
    GetEnvironmentVariableA("WYX_HOLD_SHARE", share, sizeof share);
    GetEnvironmentVariableA("WYX_HOLD_READY", ready, sizeof ready);
    GetEnvironmentVariableA("WYX_HOLD_RELEASE", release, sizeof release);
    HANDLE file = CreateFileA(path, GENERIC_READ, strtoul(share, nullptr, 10), nullptr, OPEN_EXISTING, 0, nullptr);
    HANDLE ready_event = OpenEventA(EVENT_MODIFY_STATE, FALSE, ready);
    HANDLE release_event = OpenEventA(SYNCHRONIZE, FALSE, release);
    if (file == INVALID_HANDLE_VALUE || !ready_event || !release_event)
        ExitProcess(2);
    SetEvent(ready_event);
    WaitForSingleObject(release_event, 60000);
    CloseHandle(file);
    ExitProcess(0);
}

const int holding = hold_if_asked();

struct Holder {
    HANDLE process;
    HANDLE release;
};

/* Starts a process that holds path open with share (FILE_SHARE_* bits) and
   returns once it does; process is null if it could not. */
Holder hold_file(const std::string &path, DWORD share)
{
    static unsigned counter = 0;
    Holder h = {nullptr, nullptr};
    std::string tag = std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++counter);
    std::string ready_name = "wyx-hold-ready-" + tag, release_name = "wyx-hold-release-" + tag;
    HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, ready_name.c_str());
    h.release = CreateEventA(nullptr, TRUE, FALSE, release_name.c_str());
    char self[MAX_PATH];
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    std::string command = "\"" + std::string(self) + "\"";
    SetEnvironmentVariableA("WYX_HOLD_FILE", path.c_str());
    SetEnvironmentVariableA("WYX_HOLD_SHARE", std::to_string(share).c_str());
    SetEnvironmentVariableA("WYX_HOLD_READY", ready_name.c_str());
    SetEnvironmentVariableA("WYX_HOLD_RELEASE", release_name.c_str());
    STARTUPINFOA si;
    memset(&si, 0, sizeof si);
    si.cb = sizeof si;
    PROCESS_INFORMATION pi;
    std::vector<char> line(command.begin(), command.end());
    line.push_back('\0');
    if (CreateProcessA(self, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
        CloseHandle(pi.hThread);
        HANDLE waits[2] = {ready, pi.hProcess};
        if (WaitForMultipleObjects(2, waits, FALSE, 30000) == WAIT_OBJECT_0)
            h.process = pi.hProcess;
        else
            CloseHandle(pi.hProcess);
    }
    SetEnvironmentVariableA("WYX_HOLD_FILE", nullptr);
    SetEnvironmentVariableA("WYX_HOLD_SHARE", nullptr);
    SetEnvironmentVariableA("WYX_HOLD_READY", nullptr);
    SetEnvironmentVariableA("WYX_HOLD_RELEASE", nullptr);
    CloseHandle(ready);
    return h;
}

void release_file(Holder *h)
{
    SetEvent(h->release);
    if (h->process) {
        WaitForSingleObject(h->process, 30000);
        CloseHandle(h->process);
    }
    CloseHandle(h->release);
    h->process = h->release = nullptr;
}

/* The old file of every test, and a stream that takes from all of it:
   copies of 4096 and 4097 bytes, the same range twice, descending ranges,
   literals of 4096 and 4097 bytes. */
Bytes old_content()
{
    return pattern_bytes(20000, 11);
}

Bytes full_stream(Bytes *expected)
{
    const Bytes old = old_content();
    Bytes s;
    struct Copy {
        uint32_t length, offset;
    };
    const Copy copies[] = {{4096, 15000}, {4097, 100}, {4097, 100}, {700, 9000}, {700, 3000}};
    for (const Copy &c : copies) {
        diff_copy(&s, c.length, c.offset);
        expected->insert(expected->end(), old.begin() + c.offset, old.begin() + c.offset + c.length);
    }
    Bytes a = pattern_bytes(4096, 12), b = pattern_bytes(4097, 13);
    diff_literal(&s, a);
    diff_literal(&s, b);
    expected->insert(expected->end(), a.begin(), a.end());
    expected->insert(expected->end(), b.begin(), b.end());
    diff_end(&s);
    return s;
}

/* A scratch installation with one old target, and a patcher file whose
   chunk 1 holds the stream under test. */
class PatchFile : public testing::Test {
protected:
    void SetUp() override
    {
        root = scratch_folder();
        install = join_path(root, "Gra Łódź");
        CreateDirectoryA(install.c_str(), nullptr);
        exe = join_path(root, "łatka.exe");
        set_own_exe_path(exe);
        target = join_path(install, "Vantrell_PC.exe");
        write_file(target, old_content());
        start_folder = cwd();
        clear_boxes();
    }

    void TearDown() override
    {
        EXPECT_EQ(cwd(), start_folder) << "the current directory is unchanged";
        heap_disarm();
    }

    void set_stream(const Bytes &stream, bool compressed = false)
    {
        Bytes file = bytes_of("MZ patcher image");
        if (compressed)
            add_compressed(&file, stream);
        else
            add_stored(&file, stream);
        add_stored(&file, bytes_of("chunk 0"));
        write_file(exe, file);
    }

    std::string root, install, exe, target, start_folder;
};

TEST_F(PatchFile, RebuildsTheTargetFromItsOldContent)
{
    Bytes end_only;
    diff_end(&end_only);
    Bytes full;
    Bytes stream = full_stream(&full);
    struct Case {
        const char *name;
        const Bytes *stream;
        bool compressed;
        Bytes expected;
    } cases[] = {
        {"only the end command", &end_only, false, Bytes()},
        {"every kind of command, stored", &stream, false, full},
        {"every kind of command, compressed", &stream, true, full},
    };
    for (const Case &c : cases) {
        write_file(target, old_content());
        set_stream(*c.stream, c.compressed);
        clear_boxes();
        long live = heap_live_blocks();
        EXPECT_EQ(patch_file(utf8_of_cp1250(target).c_str(), 1), 1) << c.name;
        EXPECT_TRUE(recorded_boxes().empty()) << c.name;
        EXPECT_EQ(read_file(target), c.expected) << c.name;
        EXPECT_EQ(folder_entries(install), std::vector<std::string>{"Vantrell_PC.exe"}) << c.name;
        EXPECT_EQ(heap_live_blocks(), live) << c.name;
    }
}

/* Every failure before the delete: its boxes, the target as it was, no
   temporary file beside it. */
struct FailureCase {
    const char *name;
    void (*arrange)(Bytes *file); /* the patcher file; null: none at all */
    uint32_t chunk_index;
    std::vector<std::string> (*boxes)(const std::string &target, const std::string &exe);
};

void stream_without_end(Bytes *file)
{
    Bytes s;
    diff_copy(&s, 100, 0);
    diff_literal(&s, bytes_of("no end command follows"));
    add_stored(file, s);
    add_stored(file, bytes_of("chunk 0"));
}

void copy_with_top_bit(Bytes *file)
{
    Bytes s;
    diff_literal(&s, pattern_bytes(5000, 1));
    diff_copy(&s, 10, 0x80000010u);
    diff_end(&s);
    add_stored(file, s);
    add_stored(file, bytes_of("chunk 0"));
}

void copy_past_the_end(Bytes *file)
{
    Bytes s;
    diff_copy(&s, 4097, 20000 - 4096);
    diff_end(&s);
    add_compressed(file, s);
    add_stored(file, bytes_of("chunk 0"));
}

/* Chunk 1 lies behind a zero size word. */
void chunk_behind_zero_word(Bytes *file)
{
    Bytes s;
    diff_end(&s);
    add_stored(file, s);
    add_raw(file, Bytes(), 0);
}

std::vector<std::string> read_exe(const std::string &, const std::string &exe)
{
    return {message(MSG_READ_FAILED, exe)};
}

std::vector<std::string> read_target(const std::string &target, const std::string &)
{
    return {message(MSG_READ_FAILED, target)};
}

std::vector<std::string> read_then_open_exe(const std::string &, const std::string &exe)
{
    return {message(MSG_READ_FAILED, exe), message(MSG_OPEN_FAILED, exe)};
}

std::vector<std::string> open_exe(const std::string &, const std::string &exe)
{
    return {message(MSG_OPEN_FAILED, exe)};
}

const FailureCase FAILURE_CASES[] = {
    {"chunk ends before the end command", stream_without_end, 1, read_exe},
    {"copy offset with its top bit set", copy_with_top_bit, 1, read_target},
    {"copy past the end of the old file", copy_past_the_end, 1, read_target},
    {"chunk that cannot be opened", chunk_behind_zero_word, 1, read_then_open_exe},
    {"no patcher file", nullptr, 1, open_exe},
};

TEST_F(PatchFile, FailuresBeforeTheDeleteLeaveTheTargetAsItWas)
{
    for (const FailureCase &c : FAILURE_CASES) {
        DeleteFileA(exe.c_str());
        if (c.arrange) {
            Bytes file = bytes_of("MZ patcher image");
            c.arrange(&file);
            write_file(exe, file);
        }
        clear_boxes();
        long live = heap_live_blocks();
        EXPECT_EQ(patch_file(utf8_of_cp1250(target).c_str(), c.chunk_index), 0) << c.name;
        EXPECT_EQ(box_texts(), c.boxes(target, exe)) << c.name;
        EXPECT_EQ(read_file(target), old_content()) << c.name;
        EXPECT_EQ(folder_entries(install), std::vector<std::string>{"Vantrell_PC.exe"}) << c.name;
        EXPECT_EQ(heap_live_blocks(), live) << c.name;
    }
}

TEST_F(PatchFile, OutOfMemory)
{
    Bytes s;
    diff_end(&s);
    set_stream(s);
    struct Case {
        unsigned skip;
        std::string box;
    } cases[] = {
        {0, message(MSG_OPEN_FAILED, target)}, /* the folder name */
        {1, MSG_OUT_OF_MEMORY},                 /* the executable path */
    };
    for (const Case &c : cases) {
        clear_boxes();
        long live = heap_live_blocks();
        heap_fail_after(c.skip);
        EXPECT_EQ(patch_file(utf8_of_cp1250(target).c_str(), 1), 0) << c.skip;
        heap_disarm();
        EXPECT_EQ(box_texts(), std::vector<std::string>{c.box}) << c.skip;
        EXPECT_EQ(read_file(target), old_content()) << c.skip;
        EXPECT_EQ(folder_entries(install), std::vector<std::string>{"Vantrell_PC.exe"}) << c.skip;
        EXPECT_EQ(heap_live_blocks(), live) << c.skip;
    }
}

TEST_F(PatchFile, MissingTargetFailsBeforeAnyTemporaryFile)
{
    Bytes s;
    diff_end(&s);
    set_stream(s);
    std::string missing = join_path(install, "Brak.dat");
    EXPECT_EQ(patch_file(utf8_of_cp1250(missing).c_str(), 1), 0);
    EXPECT_EQ(box_texts(), std::vector<std::string>{message(MSG_OPEN_FAILED, missing)});
    EXPECT_EQ(folder_entries(install), std::vector<std::string>{"Vantrell_PC.exe"});
}

/* A folder where no file can be created: a read-only file system (here
   the host's /proc, seen through Wine's drive Z:). The target can be read,
   but no temporary file can be made beside it. Windows refuses in
   GetTempFileNameA; Wine 8 hands out a name without creating the file, and
   the open "wb" of that name fails. Either way one box, and nothing
   changes. */
TEST_F(PatchFile, FolderWhereNoFileCanBeCreated)
{
    const std::string readonly_target = "Z:\\proc\\version";
    Bytes before = read_file(readonly_target);
    if (before.empty())
        MISSING_PART("a read-only file system at " + readonly_target);
    Bytes s;
    diff_end(&s);
    set_stream(s);
    EXPECT_EQ(patch_file(utf8_of_cp1250(readonly_target).c_str(), 1), 0);
    std::vector<std::string> boxes = box_texts();
    ASSERT_EQ(boxes.size(), 1u);
    std::string format = MSG_CREATE_FAILED;
    std::string head = format.substr(0, format.find("%s")) + "Z:\\proc\\wyx";
    if (boxes[0] != MSG_TEMP_FILE_FAILED) {
        EXPECT_EQ(boxes[0].compare(0, head.size(), head), 0) << boxes[0];
    }
    EXPECT_EQ(read_file(readonly_target), before);
}

SealSum sum_of(const Bytes &b)
{
    SealSum s = {(uint32_t)b.size(), (uint32_t)crc32(0, b.data(), (uInt)b.size())};
    return s;
}

/* A full disk shows up only when the last blocks are flushed: a new file
   smaller than the stream's buffer has been written without a fault until
   then. The old file must survive it. The test run provides a small drive
   (WYX_SMALL_DRIVE, e.g. "S:") backed by a tmpfs, which this test fills.
   Without a seal the box is the write-failure text naming the temporary
   file, as it always was; a sealed step (a check given) says that the disk
   is full and names the target. */
TEST_F(PatchFile, FullDiskAtTheLastFlushIsAWriteFailure)
{
    std::string drive = small_drive();
    if (drive.empty())
        MISSING_PART("the small drive (WYX_SMALL_DRIVE), which scripts/wine-env.sh mounts as root");
    std::string folder = std::string(drive) + "\\patch-" + std::to_string(GetCurrentProcessId());
    CreateDirectoryA(folder.c_str(), nullptr);
    std::string small_target = join_path(folder, "Vantrell_PC.exe");
    write_file(small_target, old_content());
    ASSERT_EQ(read_file(small_target), old_content());

    std::string filler = join_path(folder, "filler");
    FILE *f = fopen(filler.c_str(), "wb");
    ASSERT_TRUE(f);
    Bytes block(4096, 0xAA);
    while (fwrite(block.data(), 1, block.size(), f) == block.size()) {
    }
    fclose(f);

    Bytes s;
    diff_copy(&s, 1000, 0);
    diff_literal(&s, pattern_bytes(2000, 5));
    diff_end(&s);
    set_stream(s);
    const Bytes old = old_content();
    Bytes rebuilt(old.begin(), old.begin() + 1000);
    Bytes literal = pattern_bytes(2000, 5);
    rebuilt.insert(rebuilt.end(), literal.begin(), literal.end());
    StepCheck check = {sum_of(old), sum_of(rebuilt), sum_of(rebuilt), 0};
    for (bool sealed : {false, true}) {
        SCOPED_TRACE(sealed ? "sealed" : "without a seal");
        clear_boxes();
        EXPECT_EQ(patch_file(utf8_of_cp1250(small_target).c_str(), 1, sealed ? &check : nullptr), 0);
        std::vector<std::string> boxes = box_texts();
        ASSERT_EQ(boxes.size(), 1u);
        if (sealed) {
            EXPECT_EQ(boxes[0], message(MSG_DISK_FULL, small_target));
        } else {
            std::string format = MSG_WRITE_FAILED;
            std::string head = format.substr(0, format.find("%s")) + folder + "\\wyx";
            std::string tail = ".tmp" + format.substr(format.find("%s") + 2);
            EXPECT_EQ(boxes[0].compare(0, head.size(), head), 0) << boxes[0];
            EXPECT_TRUE(boxes[0].size() > head.size() + tail.size() &&
                        boxes[0].compare(boxes[0].size() - tail.size(), tail.size(), tail) == 0)
                << boxes[0];
        }
        EXPECT_EQ(read_file(small_target), old_content());
        EXPECT_EQ(folder_entries(folder), (std::vector<std::string>{"Vantrell_PC.exe", "filler"}));
    }
    DeleteFileA(filler.c_str());
    DeleteFileA(small_target.c_str());
    RemoveDirectoryA(folder.c_str());
}

/* Held open by another process, the target is not replaced, keeps its old
   content, and the folder ends with no temporary file. Windows refuses to
   replace a file that has open handles, whatever they share, and so does
   Wine 8 (measured, holders sharing deletion included): the in-use box,
   which says why (a program may open the file between the check before
   the first write and the step). A holder that shares nothing keeps the patcher from reading the
   target at all: the open-failure box. The targets are given as the patcher may be given them: absolute, a
   bare name, and a name whose only separator is its first character (the
   temporary file then goes into the current folder, "."). */
TEST_F(PatchFile, TargetHeldOpenIsRefusedAndKept)
{
    Bytes expected;
    set_stream(full_stream(&expected), true);
    _chdir(install.c_str());
    std::string rooted = "\\wyx-root-" + std::to_string(GetCurrentProcessId()) + "-" +
                         std::to_string(GetTickCount()) + ".bin";
    ASSERT_EQ(install[1], ':');
    std::string rooted_real = install.substr(0, 2) + rooted;
    struct Share {
        const char *name;
        DWORD mode;
        const char *refusal; /* the one box */
    } shares[] = {
        {"no sharing", 0, MSG_OPEN_FAILED},
        {"read", FILE_SHARE_READ, MSG_FILE_IN_USE},
        {"read and write", FILE_SHARE_READ | FILE_SHARE_WRITE, MSG_FILE_IN_USE},
        {"read and delete", FILE_SHARE_READ | FILE_SHARE_DELETE, MSG_FILE_IN_USE},
        {"read, write and delete", FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
         MSG_FILE_IN_USE},
    };
    struct Form {
        std::string target; /* as given */
        std::string real;   /* where it lies */
    } forms[] = {{target, target}, {"Vantrell_PC.exe", target}, {rooted, rooted_real}};
    for (const Share &share : shares) {
        for (const Form &f : forms) {
            std::string row = std::string(share.name) + ", " + f.target;
            write_file(f.real, old_content());
            clear_boxes();
            Holder h = hold_file(f.real, share.mode);
            ASSERT_TRUE(h.process) << row;
            EXPECT_EQ(patch_file(utf8_of_cp1250(f.target).c_str(), 1), 0) << row;
            release_file(&h);
            EXPECT_EQ(box_texts(), std::vector<std::string>{message(share.refusal, f.target)}) << row;
            EXPECT_EQ(read_file(f.real), old_content()) << row;
            EXPECT_EQ(folder_entries(install), std::vector<std::string>{"Vantrell_PC.exe"}) << row;
            if (f.real == rooted_real)
                DeleteFileA(rooted_real.c_str());
        }
    }
    _chdir(start_folder.c_str());
}

/* A read-only target, which Windows does not replace (the rule is enforced
   in this program, tests/support/windows_rules.h): the step clears the
   attribute and the rebuilt file is an ordinary one. */
TEST_F(PatchFile, ReadOnlyTargetIsReplacedByAnOrdinaryFile)
{
    Bytes expected;
    set_stream(full_stream(&expected));
    ASSERT_TRUE(SetFileAttributesA(target.c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(patch_file(utf8_of_cp1250(target).c_str(), 1), 1);
    EXPECT_EQ(box_texts(), std::vector<std::string>());
    EXPECT_EQ(read_file(target), expected);
    EXPECT_EQ(GetFileAttributesA(target.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
    EXPECT_EQ(folder_entries(install), std::vector<std::string>{"Vantrell_PC.exe"});
}

/* What an earlier run that was killed left in the target's folder goes
   before the step makes its own temporary file; every other name stays. */
TEST_F(PatchFile, LeftoversOfEarlierRunsAreRemoved)
{
    Bytes expected;
    set_stream(full_stream(&expected));
    const char *removed[] = {"wyx1.tmp", "wyx1a0b.tmp", "WYXFFFF.TMP", "wyx0.tmp"};
    const char *kept[] = {"wyx12345.tmp", "wyxg.tmp", "wyx.tmp", "mywyx1.tmp", "wyx1.tmp.bak",
                          "wyx1.tmpx", "wyx1a.txt"};
    for (const char *name : removed)
        write_file(join_path(install, name), bytes_of("half a file"));
    for (const char *name : kept)
        write_file(join_path(install, name), bytes_of("not ours"));
    std::string folder = join_path(install, "wyx2.tmp");
    ASSERT_EQ(_mkdir(folder.c_str()), 0);
    EXPECT_EQ(patch_file(utf8_of_cp1250(target).c_str(), 1), 1);
    EXPECT_TRUE(recorded_boxes().empty());
    EXPECT_EQ(read_file(target), expected);
    std::vector<std::string> left = {"Vantrell_PC.exe", "wyx2.tmp"};
    for (const char *name : kept)
        left.push_back(name);
    std::vector<std::string> entries = folder_entries(install);
    std::sort(left.begin(), left.end());
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, left);
    for (const char *name : kept)
        DeleteFileA(join_path(install, name).c_str());
    RemoveDirectoryA(folder.c_str());
}

TEST_F(PatchFile, BareTargetNameIsPatchedInTheCurrentFolder)
{
    Bytes expected;
    set_stream(full_stream(&expected));
    _chdir(install.c_str());
    EXPECT_EQ(patch_file("Vantrell_PC.exe", 1), 1);
    _chdir(start_folder.c_str());
    EXPECT_TRUE(recorded_boxes().empty());
    EXPECT_EQ(read_file(target), expected);
    EXPECT_EQ(folder_entries(install), std::vector<std::string>{"Vantrell_PC.exe"});
}

} // namespace

namespace {

/* With the seal's checks: what the target holds decides whether the step
   rebuilds it, counts as done, or refuses; and what it rebuilt must be the
   new content before it may take the target's place. */
TEST_F(PatchFile, SealedStepChecksTheOldAndTheRebuiltFile)
{
    Bytes full;
    Bytes stream = full_stream(&full);
    Bytes later = bytes_of("what a later step leaves");
    Bytes other = old_content();
    other[8] ^= 0xff;
    struct Case {
        const char *name;
        Bytes installed;
        SealSum promised;      /* the new content the seal promises */
        int result;
        Bytes after;           /* the target afterwards */
        const char *box;       /* null: none; else a format naming what %s says */
        bool names_exe;
    } cases[] = {
        {"the old content is rebuilt", old_content(), sum_of(full), 1, full, nullptr, false},
        {"the new content counts as done", full, sum_of(full), 1, full, nullptr, false},
        {"the run's final content counts as done", later, sum_of(full), 1, later, nullptr, false},
        {"another version is refused", other, sum_of(full), 0, other, OTHER_VERSION, false},
        {"a rebuilt file that is not the promised one is dropped", old_content(), sum_of(later), 0, old_content(),
         DAMAGED, true},
    };
    set_stream(stream);
    for (const Case &c : cases) {
        write_file(target, c.installed);
        StepCheck check = {sum_of(old_content()), c.promised, sum_of(later), 0};
        if (c.promised.crc == sum_of(later).crc)
            check.final_content = check.after;
        clear_boxes();
        long live = heap_live_blocks();
        EXPECT_EQ(patch_file(utf8_of_cp1250(target).c_str(), 1, &check), c.result) << c.name;
        EXPECT_EQ(read_file(target), c.after) << c.name;
        EXPECT_EQ(folder_entries(install), std::vector<std::string>{"Vantrell_PC.exe"})
            << c.name << ": no temporary file is left";
        std::vector<std::string> boxes;
        if (c.box)
            boxes.push_back(message(c.box, c.names_exe ? exe : target));
        EXPECT_EQ(box_texts(), boxes) << c.name;
        EXPECT_EQ(heap_live_blocks(), live) << c.name;
    }
}

/* A step whose source is not its target: a moved file rebuilt from its
   old name, which is only read; a file new to one old version rebuilt from
   nothing (an absent source of the empty content); the target absent
   either way, as it is before such a step. */
TEST_F(PatchFile, SealedStepRebuildsFromAnotherFileOrFromNothing)
{
    Bytes full;
    Bytes moved_stream = full_stream(&full);
    const Bytes whole = pattern_bytes(6000, 21);
    Bytes literal_stream;
    diff_literal(&literal_stream, whole);
    diff_end(&literal_stream);
    Bytes copying_stream;
    diff_copy(&copying_stream, 10, 0);
    diff_end(&copying_stream);
    const std::string old_name = join_path(install, "Stary.bik");
    const std::string absent_name = join_path(install, "Brak.bik");
    const SealSum empty = {0, 0};
    struct Case {
        const char *name;
        const Bytes *stream;
        const std::string *source; /* null: the target itself */
        bool source_there;
        bool target_new;           /* the target holds the new content already */
        int known;                 /* before_known */
        int result;
        const Bytes *after;        /* the target afterwards; null: absent */
        const char *box;           /* null: none */
        const std::string *named;
    } cases[] = {
        {"moved, found by the check", &moved_stream, &old_name, true, false, 1, 1, &full, nullptr, nullptr},
        {"moved, read by the step", &moved_stream, &old_name, true, false, 0, 1, &full, nullptr, nullptr},
        {"moved, the target new already", &moved_stream, &old_name, true, true, 0, 1, &full, nullptr, nullptr},
        {"moved, the old name missing", &moved_stream, &absent_name, false, false, 0, 0, nullptr,
         MSG_OPEN_FAILED, &absent_name},
        {"from nothing", &literal_stream, nullptr, false, false, 1, 1, &whole, nullptr, nullptr},
        {"from nothing, read by the step", &literal_stream, nullptr, false, false, 0, 1, &whole, nullptr, nullptr},
        {"from nothing, a copy from it", &copying_stream, nullptr, false, false, 1, 0, nullptr, MSG_READ_FAILED,
         &target},
    };
    for (const Case &c : cases) {
        DeleteFileA(target.c_str());
        DeleteFileA(old_name.c_str());
        if (c.source_there)
            write_file(*c.source, old_content());
        if (c.target_new)
            write_file(target, full);
        set_stream(*c.stream);
        const Bytes &promised = c.after ? *c.after : full;
        StepCheck check = {c.source ? sum_of(old_content()) : empty, sum_of(promised), sum_of(promised), c.known};
        std::string source_utf8 = c.source ? utf8_of_cp1250(*c.source) : std::string();
        check.source_path = c.source ? source_utf8.c_str() : nullptr;
        clear_boxes();
        long live = heap_live_blocks();
        EXPECT_EQ(patch_file(utf8_of_cp1250(target).c_str(), 1, &check), c.result) << c.name;
        if (c.after) {
            EXPECT_EQ(read_file(target), *c.after) << c.name;
        } else {
            EXPECT_EQ(GetFileAttributesA(target.c_str()), INVALID_FILE_ATTRIBUTES) << c.name;
        }
        if (c.source_there) {
            EXPECT_EQ(read_file(*c.source), old_content()) << c.name << ": the source is only read";
        }
        std::vector<std::string> entries;
        if (c.after)
            entries.push_back("Vantrell_PC.exe");
        if (c.source_there)
            entries.push_back("Stary.bik");
        std::vector<std::string> listed = folder_entries(install);
        std::sort(entries.begin(), entries.end());
        std::sort(listed.begin(), listed.end());
        EXPECT_EQ(listed, entries) << c.name << ": no temporary file is left";
        std::vector<std::string> boxes;
        if (c.box)
            boxes.push_back(message(c.box, *c.named));
        EXPECT_EQ(box_texts(), boxes) << c.name;
        EXPECT_EQ(heap_live_blocks(), live) << c.name;
    }
}

}  // namespace
