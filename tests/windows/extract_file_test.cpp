#include <gtest/gtest.h>

#include <windows.h>

#include <direct.h>
#include <stdlib.h>

#include <zlib.h>

#include "payload/chunk_reader.h"
#include "tests/support/chain_writer.h"
#include "tests/support/expected_texts.h"
#include "tests/support/fault_heap.h"
#include "tests/support/message_box_recorder.h"
#include "tests/support/text_forms.h"
#include "tests/support/missing_part.h"
#include "tests/support/own_exe_path_stub.h"
#include "tests/support/scratch.h"
#include "tests/support/windows_rules.h"
#include "messages/catalogue.h"
#include "base/safe_write.h"
#include "payload/own_payload.h"
#include "update/extract_file.h"
#include "update/make_path_dirs.h"

namespace {

/* A scratch installation and a patcher file whose payload the test sets. */
class Extract : public testing::Test {
protected:
    void SetUp() override
    {
        root = scratch_folder();
        install = join_path(root, "Gra Łódź");
        CreateDirectoryA(install.c_str(), nullptr);
        exe = join_path(root, "patch.exe");
        set_own_exe_path(exe);
        start_folder = cwd();
        clear_boxes();
    }

    void TearDown() override { EXPECT_EQ(cwd(), start_folder) << "the current directory is restored"; }

    void set_payload(const Bytes &chain)
    {
        Bytes file = bytes_of("MZ patcher image");
        file.insert(file.end(), chain.begin(), chain.end());
        write_file(exe, file);
    }

    int extract(const std::string &target, uint32_t index)
    {
        std::string utf8 = utf8_of_cp1250(target);
        std::vector<char> path(utf8.begin(), utf8.end());
        path.push_back('\0');
        int result = extract_file(path.data(), index);
        EXPECT_EQ(std::string(path.data()), utf8) << "the path is given back unchanged";
        return result;
    }

    std::string root, install, exe, start_folder;
};

TEST_F(Extract, OutputSizesAroundTheBlock)
{
    const size_t sizes[] = {0, 4096, 4097, 8192, 100000};
    for (size_t size : sizes) {
        /* A stored chunk cannot be empty: its size word would be 0. */
        for (int compressed = size == 0; compressed < 2; compressed++) {
            Bytes data = pattern_bytes(size, (uint32_t)size);
            Bytes chain;
            if (compressed)
                add_compressed(&chain, data);
            else
                add_stored(&chain, data);
            add_stored(&chain, bytes_of("chunk 0"));
            set_payload(chain);
            std::string target = join_path(install, "Vantrell_PC.exe");
            write_file(target, pattern_bytes(9000, 99)); /* an old, longer file */
            clear_boxes();
            EXPECT_EQ(extract(target, 1), 1) << size << (compressed ? " compressed" : " stored");
            EXPECT_EQ(read_file(target), data) << size;
            EXPECT_TRUE(recorded_boxes().empty());
            EXPECT_EQ(folder_entries(install), std::vector<std::string>{"Vantrell_PC.exe"});
        }
    }
}

TEST_F(Extract, ChunkInflatingBeyondItsOutputSizeGivesExactlyThatSize)
{
    Bytes data = pattern_bytes(5000, 5);
    Bytes chain;
    add_compressed(&chain, data, 4100);
    set_payload(chain);
    std::string target = join_path(install, "a.lng");
    EXPECT_EQ(extract(target, 0), 1);
    EXPECT_EQ(read_file(target), Bytes(data.begin(), data.begin() + 4100));
}

TEST_F(Extract, MissingFoldersAreCreated)
{
    Bytes chain;
    add_stored(&chain, bytes_of("Whole_E"));
    set_payload(chain);
    std::string target = join_path(install, "Data\\strings\\deep\\Whole_E.Lng");
    EXPECT_EQ(extract(target, 0), 1);
    EXPECT_EQ(read_file(target), bytes_of("Whole_E"));
    EXPECT_EQ(folder_entries(join_path(install, "Data\\strings\\deep")), std::vector<std::string>{"Whole_E.Lng"});
}

/* Each failure shows one box and leaves the old target as it was, with no
   temporary file beside it. */
struct FailureCase {
    const char *name;
    void (*arrange)(Bytes *chain);
    const char *box_format;
    bool names_target; /* else the box names the executable */
};

void zero_word_on_the_way(Bytes *chain)
{
    add_stored(chain, bytes_of("new"));
    add_raw(chain, Bytes(), 0);
    add_stored(chain, bytes_of("chunk 0"));
}

void stream_shorter_than_claimed(Bytes *chain)
{
    add_compressed(chain, pattern_bytes(5000, 1), 9000);
    add_stored(chain, bytes_of("chunk 1"));
    add_stored(chain, bytes_of("chunk 0"));
}

void gzip_stream(Bytes *chain)
{
    add_gzip(chain, bytes_of("gzip"));
    add_stored(chain, bytes_of("chunk 1"));
    add_stored(chain, bytes_of("chunk 0"));
}

const FailureCase FAILURE_CASES[] = {
    {"chunk behind a zero size word", zero_word_on_the_way, MSG_READ_FAILED, false},
    {"stream ending before its output size", stream_shorter_than_claimed, MSG_READ_FAILED, false},
    {"gzip in place of zlib", gzip_stream, MSG_READ_FAILED, false},
};

TEST_F(Extract, FailuresLeaveTheTargetAsItWas)
{
    for (const FailureCase &c : FAILURE_CASES) {
        Bytes chain;
        c.arrange(&chain);
        set_payload(chain);
        std::string target = join_path(install, "Vantrell_PC.exe");
        Bytes old = pattern_bytes(7000, 7);
        write_file(target, old);
        clear_boxes();
        EXPECT_EQ(extract(target, 2), 0) << c.name;
        EXPECT_EQ(box_texts(), std::vector<std::string>{message(c.box_format, c.names_target ? target : exe)})
            << c.name;
        EXPECT_EQ(read_file(target), old) << c.name;
        EXPECT_EQ(folder_entries(install), std::vector<std::string>{"Vantrell_PC.exe"}) << c.name;
    }
}

TEST_F(Extract, ChunkThatCannotBeOpenedMakesNoFolder)
{
    Bytes chain;
    zero_word_on_the_way(&chain);
    set_payload(chain);
    std::string target = join_path(install, "Data\\strings\\Whole_E.Lng");
    EXPECT_EQ(extract(target, 2), 0);
    EXPECT_EQ(box_texts(), std::vector<std::string>{message(MSG_READ_FAILED, exe)});
    EXPECT_FALSE(is_folder(join_path(install, "Data")));
}

TEST_F(Extract, ExecutableMissingOrPathOutOfMemory)
{
    std::string target = join_path(install, "a.lng");
    EXPECT_EQ(extract(target, 0), 0) << "no patcher file at all";
    EXPECT_EQ(box_texts(), std::vector<std::string>{message(MSG_OPEN_FAILED, exe)});

    Bytes chain;
    add_stored(&chain, bytes_of("x"));
    set_payload(chain);
    clear_boxes();
    heap_fail_after(0);
    EXPECT_EQ(extract(target, 0), 0);
    heap_disarm();
    EXPECT_EQ(box_texts(), std::vector<std::string>{MSG_OUT_OF_MEMORY});
    EXPECT_FALSE(file_exists(target));
}

TEST_F(Extract, FolderPrefixThatIsAFile)
{
    Bytes chain;
    add_stored(&chain, bytes_of("x"));
    set_payload(chain);
    write_file(join_path(install, "Data"), bytes_of("a file, not a folder"));
    std::string target = join_path(install, "Data\\strings\\Whole_E.Lng");
    EXPECT_EQ(extract(target, 0), 0);
    EXPECT_EQ(box_texts(), std::vector<std::string>{message(MSG_WRITE_FAILED, target)});
    EXPECT_EQ(read_file(join_path(install, "Data")), bytes_of("a file, not a folder"));
}

/* A target a program opened after the check before the first write: not
   replaced, and the box says that another program uses it. */
TEST_F(Extract, TargetHeldOpenWithoutDeleteSharingIsNotReplaced)
{
    Bytes chain;
    add_stored(&chain, bytes_of("new content"));
    set_payload(chain);
    std::string target = join_path(install, "Vantrell_PC.exe");
    write_file(target, bytes_of("old content"));
    HANDLE held = CreateFileA(target.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_EQ(extract(target, 0), 0);
    CloseHandle(held);
    EXPECT_EQ(box_texts(), std::vector<std::string>{message(MSG_FILE_IN_USE, target)});
    EXPECT_EQ(read_file(target), bytes_of("old content"));
    EXPECT_EQ(folder_entries(install), std::vector<std::string>{"Vantrell_PC.exe"});
}

/* A game copied from a disc keeps the read-only attribute on its files,
   and Windows replaces no such file (this program enforces that rule,
   tests/support/windows_rules.h): the step clears the attribute, and the new
   file is an ordinary one. */
TEST_F(Extract, ReadOnlyTargetIsReplacedByAnOrdinaryFile)
{
    Bytes chain;
    add_stored(&chain, bytes_of("new content"));
    set_payload(chain);
    std::string target = join_path(install, "Vantrell_PC.exe");
    write_file(target, bytes_of("old content"));
    ASSERT_TRUE(SetFileAttributesA(target.c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(extract(target, 0), 1);
    EXPECT_EQ(box_texts(), std::vector<std::string>());
    EXPECT_EQ(read_file(target), bytes_of("new content"));
    EXPECT_EQ(GetFileAttributesA(target.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
    EXPECT_EQ(folder_entries(install), std::vector<std::string>{"Vantrell_PC.exe"});
}

/* The rule itself, in this program: a read-only file is neither replaced
   nor deleted, whatever Wine would do; once it is writable, both work. The
   layer sits under the wide calls, which the product makes. */
TEST(WindowsRules, ReadOnlyFileIsNeitherReplacedNorDeleted)
{
    std::string root = scratch_folder(), target = join_path(root, "gra.exe"), other = join_path(root, "nowy");
    write_file(target, bytes_of("old"));
    write_file(other, bytes_of("new"));
    ASSERT_TRUE(SetFileAttributesA(target.c_str(), FILE_ATTRIBUTE_READONLY));
    unsigned refused = windows_rules_refusals();
    std::wstring wide_target(target.begin(), target.end()), wide_other(other.begin(), other.end());
    EXPECT_FALSE(MoveFileExW(wide_other.c_str(), wide_target.c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
    EXPECT_FALSE(DeleteFileW(wide_target.c_str()));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
    EXPECT_EQ(windows_rules_refusals(), refused + 2);
    EXPECT_EQ(read_file(target), bytes_of("old"));
    ASSERT_TRUE(SetFileAttributesA(target.c_str(), FILE_ATTRIBUTE_NORMAL));
    EXPECT_TRUE(MoveFileExW(wide_other.c_str(), wide_target.c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(read_file(target), bytes_of("new"));
    EXPECT_TRUE(DeleteFileW(wide_target.c_str()));
}

/* A full disk shows up when the last blocks are flushed; the old file must
   survive it. The test run provides a small drive (WYX_SMALL_DRIVE, e.g.
   "S:") backed by a tmpfs of a few hundred KiB. Without a seal the box is
   the write-failure text, as it always was; a sealed step (a check given)
   says that the disk is full, naming the target. */
TEST_F(Extract, FullDiskIsAWriteFailureAndKeepsTheOldFile)
{
    std::string drive = small_drive();
    if (drive.empty())
        MISSING_PART("the small drive (WYX_SMALL_DRIVE), which scripts/wine-env.sh mounts as root");
    std::string folder = std::string(drive) + "\\full-" + std::to_string(GetCurrentProcessId());
    CreateDirectoryA(folder.c_str(), nullptr);
    std::string target = join_path(folder, "Vantrell_PC.exe");
    Bytes old = pattern_bytes(100000, 3);
    write_file(target, old);
    ASSERT_EQ(read_file(target), old);

    Bytes content = pattern_bytes(4 * 1024 * 1024, 4); /* far more than the drive holds */
    Bytes chain;
    add_compressed(&chain, content);
    set_payload(chain);
    SealSum sum = {(uint32_t)content.size(), (uint32_t)crc32(0, content.data(), (uInt)content.size())};
    StepCheck check = {{0, 0}, sum, sum, 0};
    for (bool sealed : {false, true}) {
        SCOPED_TRACE(sealed ? "sealed" : "without a seal");
        clear_boxes();
        std::string utf8 = utf8_of_cp1250(target);
        std::vector<char> path(utf8.begin(), utf8.end());
        path.push_back('\0');
        EXPECT_EQ(extract_file(path.data(), 0, sealed ? &check : nullptr), 0);
        EXPECT_EQ(box_texts(), std::vector<std::string>{message(sealed ? MSG_DISK_FULL : MSG_WRITE_FAILED, target)});
        EXPECT_EQ(read_file(target), old);
        EXPECT_EQ(folder_entries(folder), std::vector<std::string>{"Vantrell_PC.exe"});
    }
    DeleteFileA(target.c_str());
    RemoveDirectoryA(folder.c_str());
}

/* make_path_dirs on its own: which prefixes are taken as folders. */
class PathDirs : public Extract {
protected:
    int make(std::string path)
    {
        std::string utf8 = utf8_of_cp1250(path);
        std::vector<char> p(utf8.begin(), utf8.end());
        p.push_back('\0');
        int result = make_path_dirs(p.data());
        EXPECT_EQ(std::string(p.data()), utf8);
        return result;
    }
};

/* During a run a path whose folder was found or made before is taken as it
   is, probing nothing: a folder removed behind the run's back stays
   removed. Only the whole folder counts: a longer or shorter name, or a
   folder below, is probed and made; after forget_made_folders every path
   is probed again. */
TEST_F(PathDirs, RememberedFolderIsTakenWithoutAProbe)
{
    remember_made_folders();
    ASSERT_EQ(make(join_path(install, "Dane\\a.dat")), 1);
    std::string dane = join_path(install, "Dane");
    ASSERT_TRUE(is_folder(dane));
    ASSERT_TRUE(RemoveDirectoryA(dane.c_str()));
    struct Case {
        const char *path;
        const char *folder_made; /* null: nothing is probed, nothing made */
    };
    const Case CASES[] = {
        {"Dane\\b.dat", nullptr},
        {"Dane2\\c.dat", "Dane2"},
        {"Dan\\d.dat", "Dan"},
        {"Dane\\sub\\e.dat", "Dane\\sub"},
    };
    for (const Case &c : CASES) {
        EXPECT_EQ(make(join_path(install, c.path)), 1) << c.path;
        if (c.folder_made)
            EXPECT_TRUE(is_folder(join_path(install, c.folder_made))) << c.path;
        else
            EXPECT_FALSE(is_folder(dane)) << c.path << ": probed";
    }
    forget_made_folders();
    RemoveDirectoryA(join_path(install, "Dane\\sub").c_str());
    RemoveDirectoryA(dane.c_str());
    EXPECT_EQ(make(join_path(install, "Dane\\f.dat")), 1);
    EXPECT_TRUE(is_folder(dane)) << "outside a run every path is probed";
    EXPECT_TRUE(recorded_boxes().empty());
}

TEST_F(PathDirs, NameWithoutBackslashTouchesNothing)
{
    _chdir(install.c_str());
    EXPECT_EQ(make("Vantrell_PC.exe"), 1);
    EXPECT_EQ(make("forward/slash/is/a/name"), 1);
    EXPECT_TRUE(folder_entries(install).empty());
    EXPECT_EQ(cwd(), install);
    _chdir(start_folder.c_str());
}

TEST_F(PathDirs, TrailingBackslashMakesTheLastFolderToo)
{
    EXPECT_EQ(make(join_path(install, "a\\b\\")), 1);
    EXPECT_TRUE(is_folder(join_path(install, "a\\b")));
}

TEST_F(PathDirs, PathWithoutDriveFromTheRootOfTheCurrentDrive)
{
    ASSERT_EQ(install[1], ':');
    _chdir(install.c_str()); /* the current drive is the installation's */
    std::string rooted = install.substr(2) + "\\one\\two\\f.txt"; /* "\users\...\one\two\f.txt" */
    ASSERT_EQ(rooted[0], '\\');
    EXPECT_EQ(make(rooted), 1);
    EXPECT_TRUE(is_folder(join_path(install, "one\\two")));
    EXPECT_TRUE(recorded_boxes().empty());
    EXPECT_EQ(cwd(), install);
    _chdir(start_folder.c_str());
}

TEST_F(PathDirs, ServerNameIsProbedAndCannotBeMade)
{
    std::string unc = "\\\\no-such-server-wyx\\share\\f.txt";
    EXPECT_EQ(make(unc), 0);
    EXPECT_EQ(box_texts(), std::vector<std::string>{message(MSG_WRITE_FAILED, unc)});
}

TEST_F(PathDirs, ExistingFoldersAreOnlyEntered)
{
    CreateDirectoryA(join_path(install, "Data").c_str(), nullptr);
    write_file(join_path(install, "Data\\keep.txt"), bytes_of("keep"));
    EXPECT_EQ(make(join_path(install, "Data\\strings\\x.lng")), 1);
    EXPECT_EQ(folder_entries(join_path(install, "Data")), (std::vector<std::string>{"keep.txt", "strings"}));
}

TEST(Platform, AnsiCodePageIs1250)
{
    EXPECT_EQ(GetACP(), 1250u) << "the tests run under the Polish locale";
}

} // namespace

namespace {

/* With the seal's check: the written file replaces the target only when it
   is the content the seal promises. */
TEST_F(Extract, SealedStepReplacesTheTargetOnlyWithThePromisedContent)
{
    Bytes content = pattern_bytes(9000, 3);
    Bytes chain;
    add_compressed(&chain, content);
    set_payload(chain);
    std::string target = join_path(install, "Vantrell_PC.exe");
    Bytes old = bytes_of("the old file");
    SealSum good = {(uint32_t)content.size(), (uint32_t)crc32(0, content.data(), (uInt)content.size())};
    SealSum wrong = good;
    wrong.crc ^= 1;
    struct Case {
        const char *name;
        SealSum promised;
        int result;
        Bytes after;
    } cases[] = {
        {"the promised content", good, 1, content},
        {"another content", wrong, 0, old},
    };
    for (const Case &c : cases) {
        write_file(target, old);
        StepCheck check = {c.promised, c.promised, c.promised, 0};
        clear_boxes();
        std::string utf8 = utf8_of_cp1250(target);
        std::vector<char> path(utf8.begin(), utf8.end());
        path.push_back('\0');
        EXPECT_EQ(extract_file(path.data(), 0, &check), c.result) << c.name;
        EXPECT_EQ(read_file(target), c.after) << c.name;
        EXPECT_EQ(folder_entries(install), std::vector<std::string>{"Vantrell_PC.exe"}) << c.name;
        std::vector<std::string> boxes;
        if (!c.result)
            boxes.push_back(message(DAMAGED, exe));
        EXPECT_EQ(box_texts(), boxes) << c.name;
    }
}

/* The read-back of a written file takes the stream that wrote it: it must
   read what the file holds, not what the stream wrote. The file is changed
   through another handle after the flush: the check sees the change. */
TEST_F(Extract, ReadBackThroughTheWritingStreamReadsTheFile)
{
    Bytes content = pattern_bytes(5000, 7);
    SealSum sum = {(uint32_t)content.size(), (uint32_t)crc32(0, content.data(), (uInt)content.size())};
    std::string path = join_path(root, "wyx1.tmp");
    struct Case {
        const char *name;
        LONG at;        /* where the other handle writes or cuts; -1: nothing */
        bool cut;       /* cut the file there instead of changing a byte */
        int result;
    } cases[] = {
        {"the file as written", -1, false, 1},
        {"a byte changed through another handle", 2500, false, 0},
        {"the file cut short through another handle", 4999, true, 0},
    };
    for (const Case &c : cases) {
        clear_boxes();
        FILE *stream = fopen(path.c_str(), "w+b");
        ASSERT_TRUE(stream) << c.name;
        ASSERT_EQ(fwrite(content.data(), 1, content.size(), stream), content.size());
        ASSERT_EQ(fflush(stream), 0);
        if (c.at >= 0) {
            HANDLE other = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                       OPEN_EXISTING, 0, nullptr);
            ASSERT_NE(other, INVALID_HANDLE_VALUE) << c.name;
            SetFilePointer(other, c.at, nullptr, FILE_BEGIN);
            DWORD wrote = 0;
            unsigned char byte = (unsigned char)(content[c.at] ^ 0x40);
            EXPECT_TRUE(c.cut ? SetEndOfFile(other) : WriteFile(other, &byte, 1, &wrote, nullptr)) << c.name;
            CloseHandle(other);
        }
        EXPECT_EQ(check_written_stream(stream, path.c_str(), &sum), c.result) << c.name;
        fclose(stream);
        std::vector<std::string> boxes;
        if (!c.result)
            boxes.push_back(message(DAMAGED, exe));
        EXPECT_EQ(box_texts(), boxes) << c.name;
    }
    DeleteFileA(path.c_str());
}

/* The temporary file is made in one exclusive creation: a name that
   another program's file holds (here open without delete sharing, so that
   the search for leftovers cannot delete it) is passed over for the next,
   and what that file holds is left alone. */
TEST_F(Extract, TemporaryNameTakenByAnotherFileIsPassedOver)
{
    static const BesideBoxes BOXES = {
        {MSG_OUT_OF_MEMORY, BESIDE_NO_NAME}, {MSG_CREATE_FAILED, BESIDE_TARGET},
        {MSG_WRITE_FAILED, BESIDE_TARGET},   {MSG_CREATE_FAILED, BESIDE_TARGET},
        0, nullptr, {nullptr, BESIDE_NO_NAME},
    };
    std::string target = join_path(root, "nowy.dat");
    BesideFile first;
    ASSERT_TRUE(begin_beside(target.c_str(), &BOXES, &first));
    std::string first_name = first.temp_path;
    size_t digits = first_name.size() - 8;
    ASSERT_EQ(first_name.substr(0, digits), join_path(root, "wyx"));
    unsigned number = (unsigned)strtoul(first_name.substr(digits, 4).c_str(), nullptr, 16);
    HANDLE held[2];
    std::string held_names[2];
    for (int k = 0; k < 2; k++) {
        char name[16];
        snprintf(name, sizeof name, "wyx%04X.tmp", (number + 1 + k) & 0xFFFFu);
        held_names[k] = join_path(root, name);
        held[k] = CreateFileA(held_names[k].c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                              CREATE_NEW, 0, nullptr);
        ASSERT_NE(held[k], INVALID_HANDLE_VALUE) << held_names[k];
        DWORD wrote = 0;
        WriteFile(held[k], "inny", 4, &wrote, nullptr);
    }
    BesideFile second;
    ASSERT_TRUE(begin_beside(target.c_str(), &BOXES, &second));
    char expected[16];
    snprintf(expected, sizeof expected, "wyx%04X.tmp", (number + 3) & 0xFFFFu);
    EXPECT_EQ(std::string(second.temp_path), join_path(root, expected));
    fclose(second.stream);
    fclose(first.stream);
    drop_beside(&second);
    drop_beside(&first);
    for (int k = 0; k < 2; k++) {
        CloseHandle(held[k]);
        EXPECT_EQ(read_file(held_names[k]), bytes_of("inny")) << held_names[k];
        DeleteFileA(held_names[k].c_str());
    }
    EXPECT_TRUE(box_texts().empty());
}

}  // namespace
