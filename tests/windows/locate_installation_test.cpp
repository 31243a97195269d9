#include <gtest/gtest.h>

#include <windows.h>

#include <direct.h>
#include <stdint.h>
#include <string.h>

#include "tests/support/fault_heap.h"
#include "tests/support/message_box_recorder.h"
#include "tests/support/text_forms.h"
#include "tests/support/scratch.h"
#include "messages/catalogue.h"
#include "update/installation.h"
#include "update/manifest.h"

/* These tests change the game's key in the registry of the test prefix,
   HKLM\Software\Quorlane\Vantrell, and put back what they found. CTest runs
   them under the lock "vantrell_registry", so no other test program that
   holds it sees the key meanwhile. */

namespace {

const char GAME_KEY[] = "Software\\Quorlane\\Vantrell";
const char MAKER_KEY[] = "Software\\Quorlane";
const char VALUE[] = "INSTALL_PATH";

bool key_exists(const char *subkey)
{
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, subkey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

HKEY open_game_key()
{
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, GAME_KEY, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    return key;
}

/* Stores the value with exactly size bytes of data. */
void set_value(DWORD type, const void *data, DWORD size)
{
    HKEY key = open_game_key();
    EXPECT_EQ(RegSetValueExA(key, VALUE, 0, type, (const BYTE *)data, size), ERROR_SUCCESS);
    RegCloseKey(key);
}

void set_folder(const std::string &folder)
{
    set_value(REG_SZ, folder.c_str(), (DWORD)folder.size() + 1);
}

void remove_game_key()
{
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, GAME_KEY);
    EXPECT_FALSE(key_exists(GAME_KEY));
}

class Locate : public testing::Test {
protected:
    void SetUp() override
    {
        had_maker = key_exists(MAKER_KEY);
        had_game = key_exists(GAME_KEY);
        if (had_game) {
            HKEY key = open_game_key();
            DWORD size = 0;
            had_value = RegQueryValueExA(key, VALUE, nullptr, &saved_type, nullptr, &size) == ERROR_SUCCESS;
            saved_data.resize(size);
            if (had_value)
                RegQueryValueExA(key, VALUE, nullptr, &saved_type, saved_data.data(), &size);
            RegCloseKey(key);
        }
        start_folder = cwd();
        install = join_path(scratch_folder(), "Gra \xA3\xF3" "d\x9F"); /* "Gra Łódź" */
        CreateDirectoryA(install.c_str(), nullptr);
        clear_boxes();
        live_before = heap_live_blocks();
    }

    void TearDown() override
    {
        heap_disarm();
        release_installation();
        _chdir(start_folder.c_str());
        if (!had_game) {
            RegDeleteKeyA(HKEY_LOCAL_MACHINE, GAME_KEY);
            if (!had_maker)
                RegDeleteKeyA(HKEY_LOCAL_MACHINE, MAKER_KEY);
        } else {
            HKEY key = open_game_key();
            if (had_value)
                RegSetValueExA(key, VALUE, 0, saved_type, saved_data.data(), (DWORD)saved_data.size());
            else
                RegDeleteValueA(key, VALUE);
            RegCloseKey(key);
        }
    }

    /* The state after an outcome that holds nothing. */
    void expect_nothing_held(const std::string &what)
    {
        EXPECT_EQ(g_installed_manifest, nullptr) << what;
        EXPECT_EQ(std::u16string(g_status_text), utf16_of_cp1250(STATUS_NOT_INSTALLED)) << what;
        EXPECT_EQ(g_path_block, nullptr) << what;
        for (uint32_t i = 0; i < FILE_NAME_COUNT; i++)
            EXPECT_EQ(g_target_paths[i], nullptr) << what << ", target path " << i;
        EXPECT_EQ(heap_live_blocks(), live_before) << what;
        EXPECT_EQ(cwd(), start_folder) << what;
    }

    /* The state after success with folder, the value as stored. */
    void expect_installed(const std::string &folder)
    {
        EXPECT_EQ(g_installed_manifest, &SHIPPED_MANIFEST);
        EXPECT_EQ(std::u16string(g_status_text), utf16_of_cp1250(message(STATUS_FOUND, folder)));
        ASSERT_NE(g_path_block, nullptr);
        EXPECT_EQ(std::string(g_path_block), utf8_of_cp1250(folder));
        for (uint32_t i = 0; i < FILE_NAME_COUNT; i++) {
            ASSERT_NE(g_target_paths[i], nullptr) << i;
            EXPECT_EQ(std::string(g_target_paths[i]), utf8_of_cp1250(folder + "\\" + FILE_NAMES[i])) << i;
        }
        EXPECT_TRUE(recorded_boxes().empty());
    }

    bool had_maker = false, had_game = false, had_value = false;
    DWORD saved_type = 0;
    std::vector<BYTE> saved_data;
    std::string start_folder, install;
    long live_before = 0;
};

/* Outcomes in which the game counts as not installed: result 1, no box,
   nothing held. Each case is given an existing absolute folder that would
   otherwise be found. */
struct NotInstalledCase {
    const char *name;
    void (*arrange)(const std::string &folder);
};

const NotInstalledCase NOT_INSTALLED_CASES[] = {
    {"no key", [](const std::string &) { remove_game_key(); }},
    {"key without the value",
     [](const std::string &) {
         remove_game_key();
         RegCloseKey(open_game_key());
     }},
    {"expandable string", [](const std::string &f) { set_value(REG_EXPAND_SZ, f.c_str(), (DWORD)f.size() + 1); }},
    {"number",
     [](const std::string &) {
         DWORD n = 7;
         set_value(REG_DWORD, &n, sizeof n);
     }},
    {"string of size 0", [](const std::string &f) { set_value(REG_SZ, f.c_str(), 0); }},
    /* The byte after the counted ones is not 0: else the registry would
       count the terminator in itself, as Windows does. */
    {"string stored without its terminator",
     [](const std::string &f) {
         std::string unterminated = f + "\\";
         set_value(REG_SZ, unterminated.c_str(), (DWORD)f.size());
     }},
};

TEST_F(Locate, NotInstalledOutcomes)
{
    for (const NotInstalledCase &c : NOT_INSTALLED_CASES) {
        c.arrange(install);
        clear_boxes();
        EXPECT_EQ(locate_installation(), 1) << c.name;
        EXPECT_TRUE(recorded_boxes().empty()) << c.name;
        expect_nothing_held(c.name);
    }
}

TEST_F(Locate, FoundFolderBecomesTheCurrentDirectory)
{
    set_folder(install);
    EXPECT_EQ(locate_installation(), 1);
    expect_installed(install);
    EXPECT_EQ(cwd(), install);
}

/* A folder close to the longest a folder can be: its found status is longer
   than MAX_PATH and is kept whole. */
TEST_F(Locate, DeepFolderStatusIsWhole)
{
    std::string folder = install;
    while (folder.size() < 225) {
        folder = join_path(folder, std::string(20, 'k'));
        ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr)) << folder;
    }
    set_folder(folder);
    EXPECT_EQ(locate_installation(), 1);
    expect_installed(folder);
    EXPECT_GT(std::u16string(g_status_text).size(), (size_t)MAX_PATH);
    EXPECT_EQ(cwd(), folder);
}

TEST_F(Locate, FolderEndingInABackslashGivesTwoBeforeEachName)
{
    std::string folder = install + "\\";
    set_folder(folder);
    EXPECT_EQ(locate_installation(), 1);
    expect_installed(folder);
    EXPECT_EQ(std::string(g_target_paths[1]), utf8_of_cp1250(install + "\\\\Data\\strings\\Whole_E.Lng"));
    EXPECT_EQ(cwd(), install);
}

/* With a folder of 17 characters the value is 18 units, 36 bytes: the
   folder's slot of 54 bytes (three of UTF-8 a unit), then slots of 54 + 46
   and five of 54 + 73 bytes (three bytes a name's character), 789 bytes in
   all. */
TEST_F(Locate, SeventeenCharacterFolderLayout)
{
    char name[32];
    snprintf(name, sizeof name, "C:\\wyx-%010lu", (unsigned long)GetCurrentProcessId());
    std::string folder = name;
    ASSERT_EQ(folder.size(), 17u);
    ASSERT_TRUE(CreateDirectoryA(name, nullptr));
    set_folder(folder);

    EXPECT_EQ(locate_installation(), 1);
    expect_installed(folder);
    size_t size = 0;
    uint32_t slot = 0;
    EXPECT_EQ(folder_slot_size(36, &slot), 1);
    EXPECT_EQ(slot, 54u);
    EXPECT_EQ(path_block_size(54, &size), 1);
    EXPECT_EQ(size, 789u);
    EXPECT_EQ(g_target_paths[0], g_path_block + 54);
    for (uint32_t i = 1; i < FILE_NAME_COUNT; i++)
        EXPECT_EQ(g_target_paths[i], g_target_paths[i - 1] + 54 + 3 * strlen(FILE_NAMES[i - 1]) + 1) << i;
    EXPECT_EQ(g_target_paths[5] + 127, g_path_block + 789) << "target path 5's slot ends the block";
    EXPECT_EQ(strlen(g_target_paths[5]), 42u);

    release_installation();
    _chdir(start_folder.c_str());
    RemoveDirectoryA(name);
}

/* A value far longer than any folder: the found status still holds it
   whole, and the folder is then not found. */
TEST_F(Locate, LongFolderValueIsShownWhole)
{
    std::string folder = install + "\\" + std::string(5000, 'x');
    set_folder(folder);
    EXPECT_EQ(locate_installation(), 0);
    EXPECT_EQ(box_texts(), std::vector<std::string>{message(MSG_FOLDER_NOT_FOUND, folder)});
    expect_nothing_held("long folder");
}

/* Folders that cannot be made the current directory, or that would depend
   on the directory the patcher was started in: one box naming the folder as
   read, result 0, nothing held. */
TEST_F(Locate, FolderNotFound)
{
    ASSERT_EQ(install[1], ':');
    std::string parent = install.substr(0, install.rfind('\\'));
    std::string leaf = install.substr(install.rfind('\\') + 1);
    /* All but the first name the existing install folder when taken
       relative to the current directory, its parent. */
    const std::string folders[] = {
        install + "\\Brak",          /* missing */
        leaf,                         /* relative */
        install.substr(2),            /* from the root of the current drive: "\users\..." */
        install.substr(0, 2) + leaf,  /* relative to the drive's current folder: "C:Gra ..." */
        "",                           /* the empty text */
    };
    std::string original = start_folder;
    ASSERT_EQ(_chdir(parent.c_str()), 0);
    start_folder = parent;
    for (const std::string &folder : folders) {
        set_folder(folder);
        clear_boxes();
        EXPECT_EQ(locate_installation(), 0) << folder;
        EXPECT_EQ(box_texts(), std::vector<std::string>{message(MSG_FOLDER_NOT_FOUND, folder)}) << folder;
        expect_nothing_held(folder);
    }
    start_folder = original;
}

TEST_F(Locate, OutOfMemoryForTheBlockOrTheStatus)
{
    set_folder(install);
    for (unsigned skip = 0; skip < 2; skip++) {
        clear_boxes();
        heap_fail_after(skip);
        EXPECT_EQ(locate_installation(), 0) << skip;
        heap_disarm();
        EXPECT_EQ(box_texts(), std::vector<std::string>{MSG_OUT_OF_MEMORY}) << skip;
        expect_nothing_held("allocation " + std::to_string(skip));
    }
    clear_boxes();
    EXPECT_EQ(locate_installation(), 1) << "the allocations above were the only ones";
    expect_installed(install);
}

/* On this 32-bit program a block of 7 slots of L bytes and 411 bytes of
   room for the names stops fitting in a size_t just above L = 613566697;
   a folder slot stops fitting in 32 bits above a value of 2863311530
   bytes (1431655765 units, three bytes each). */
TEST(PathBlockSize, RefusesSizesThatDoNotFit)
{
    ASSERT_EQ(sizeof(size_t), 4u);
    size_t size = 0;
    EXPECT_EQ(path_block_size(613566697u, &size), 1);
    EXPECT_EQ(size, 4294967290u);
    EXPECT_EQ(path_block_size(613566698u, &size), 0);
    EXPECT_EQ(path_block_size(0xFFFFFFFFu, &size), 0);
    EXPECT_EQ(path_block_size(1, &size), 1);
    EXPECT_EQ(size, 7u + 411u);
    uint32_t slot = 0;
    EXPECT_EQ(folder_slot_size(2863311531u, &slot), 1);
    EXPECT_EQ(slot, 4294967295u);
    EXPECT_EQ(folder_slot_size(2863311532u, &slot), 0);
}

} // namespace

namespace {

/* Odd installations, as the registry may hold them: each ends found, or
   with one box naming the folder as read, never a crash and never a held
   block. */
TEST_F(Locate, OddInstallations)
{
    std::string file = join_path(install, "plik.txt");
    write_file(file, bytes_of("no folder"));
    std::string ampersand = join_path(scratch_folder(), "Gry & Zabawy");
    CreateDirectoryA(ampersand.c_str(), nullptr);
    struct Case {
        const char *what;
        std::string folder;  /* stored as REG_SZ through the ANSI API */
        bool found;
    } cases[] = {
        {"a folder with Polish letters", install, true},
        {"a folder with an ampersand, shown as written", ampersand, true},
        {"a file in place of the folder", file, false},
        {"259 characters", "C:\\" + std::string(256, 'a'), false},
        {"260 characters", "C:\\" + std::string(257, 'a'), false},
        {"261 characters", "C:\\" + std::string(258, 'a'), false},
        /* No such server: the patcher must not take it for a folder. */
        {"a UNC path", "\\\\wyx-no-such-server\\gry\\Vantrell", false},
        {"a UNC path with a trailing backslash", "\\\\wyx-no-such-server\\gry\\", false},
    };
    for (const Case &c : cases) {
        set_folder(c.folder);
        clear_boxes();
        EXPECT_EQ(locate_installation(), c.found ? 1 : 0) << c.what;
        if (c.found) {
            expect_installed(c.folder);
        } else {
            EXPECT_EQ(box_texts(), std::vector<std::string>{message(MSG_FOLDER_NOT_FOUND, c.folder)}) << c.what;
            expect_nothing_held(c.what);
        }
        release_installation();
        _chdir(start_folder.c_str());
    }

    /* Characters outside code page 1250, stored through the wide API: the
       ANSI read gives them as '?', and that folder cannot be entered. */
    const wchar_t wide[] = L"C:\\Gry\\\x65E5\x672C";
    HKEY key = open_game_key();
    ASSERT_EQ(RegSetValueExW(key, L"INSTALL_PATH", 0, REG_SZ, (const BYTE *)wide, sizeof wide), ERROR_SUCCESS);
    RegCloseKey(key);
    clear_boxes();
    EXPECT_EQ(locate_installation(), 0);
    EXPECT_EQ(box_texts(), std::vector<std::string>{message(MSG_FOLDER_NOT_FOUND, "C:\\Gry\\??")});
    expect_nothing_held("a folder outside code page 1250");
}

}  // namespace
