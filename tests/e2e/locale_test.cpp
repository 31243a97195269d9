#include <gtest/gtest.h>

#include <windows.h>

#include <stdlib.h>

#include <string>
#include <vector>

#include "resources/resource_ids.h"
#include "tests/e2e/driver.h"
#include "tests/e2e/fixture.h"
#include "tests/e2e/patcher_run.h"
#include "tests/e2e/sealed_build.h"
#include "tests/support/expected_texts.h"
#include "tests/support/scratch.h"
#include "tests/support/text_forms.h"

/* The patcher under the language settings of players' machines: this
   program runs once per ANSI code page (WYX_ACP names the one its run is
   for; tests/e2e/CMakeLists.txt sets the locale), and so does the patcher it
   starts. The sealed patcher of the test manifest updates an installation
   in a folder with Polish letters, whose new file has a Polish name and
   whose registry step writes a Polish value; the folder is made and
   registered through the wide calls, so that it is the same folder under
   every code page. What is checked is checked in UTF-16 against the
   catalogue's texts converted from code page 1250. */

namespace {

std::wstring wide_of(const std::string &ascii)
{
    return std::wstring(ascii.begin(), ascii.end());
}

/* The UTF-16 of a code page 1250 text of the tests. */
std::wstring wide_of_cp1250(const std::string &text)
{
    std::u16string units = utf16_of_cp1250(text);
    return std::wstring(units.begin(), units.end());
}

void make_folders(const std::wstring &path)
{
    for (size_t cut = path.find(L'\\', 3); cut != std::wstring::npos; cut = path.find(L'\\', cut + 1))
        CreateDirectoryW(path.substr(0, cut).c_str(), nullptr);
    CreateDirectoryW(path.c_str(), nullptr);
}

void write_wide(const std::wstring &path, const Bytes &content)
{
    make_folders(path.substr(0, path.rfind(L'\\')));
    FILE *f = _wfopen(path.c_str(), L"wb");
    ASSERT_TRUE(f);
    fwrite(content.data(), 1, content.size(), f);
    fclose(f);
}

Bytes read_wide(const std::wstring &path)
{
    Bytes content;
    FILE *f = _wfopen(path.c_str(), L"rb");
    if (!f)
        return content;
    int c;
    while ((c = fgetc(f)) != EOF)
        content.push_back(static_cast<unsigned char>(c));
    fclose(f);
    return content;
}

/* The names in folder, "." and ".." left out. */
std::vector<std::wstring> names_in(const std::wstring &folder)
{
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return names;
    do {
        std::wstring name = found.cFileName;
        if (name != L"." && name != L"..")
            names.push_back(name);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return names;
}

const wchar_t GAME_KEY[] = L"Software\\Quorlane\\Vantrell";

void register_wide(const std::wstring &folder)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, GAME_KEY, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(key, L"INSTALL_PATH", 0, REG_SZ, reinterpret_cast<const BYTE *>(folder.c_str()),
                   (DWORD)((folder.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
}

std::wstring game_value_wide(const wchar_t *name)
{
    wchar_t text[256] = {};
    DWORD size = sizeof text - sizeof text[0];
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, GAME_KEY, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return L"";
    RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE *>(text), &size);
    RegCloseKey(key);
    return text;
}

/* The log of a whole successful run in folder, as UTF-16: the sealed
   build's log in code page 1250 with the folder put in as it is. */
std::wstring whole_log(const std::wstring &folder)
{
    std::wstring log = wide_of_cp1250(run_log("|", STEPS, false));
    for (size_t at = log.find(L'|'); at != std::wstring::npos; at = log.find(L'|', at + folder.size()))
        log.replace(at, 1, folder);
    return log;
}

class Locale : public testing::Test {
protected:
    void SetUp() override
    {
        const char *acp = getenv("WYX_ACP");
        ASSERT_TRUE(acp) << "WYX_ACP names the code page of this run";
        ASSERT_EQ(GetACP(), (UINT)atoi(acp)) << "the run's locale gives its code page";
        root = scratch_folder();
        old_files = {{TARGETS[0], pattern_bytes(30000, 7)},
                     {TARGETS[1], bytes_of("stary E")},
                     {TARGETS[2], bytes_of("stary F")}};
        Bytes new_exe = old_files[0].content, language = bytes_of("Nowe teksty: zażółć gęślą jaźń\r\n");
        new_exe[100] ^= 0x5A;
        new_files = {{TARGETS[0], new_exe},
                     {TARGETS[1], language},
                     {TARGETS[2], language},
                     {TARGETS[3], pattern_bytes(3000, 9)}};
        /* Built with the ANSI calls of this program: old and new files
           have their names in this code page, and the builder reads them
           back by the same names. */
        patcher = build_sealed_patcher(windows_path(WYX_TEST_PATCHER), root, old_files, new_files,
                                       join_path(root, "patch.exe"));
        ASSERT_FALSE(patcher.empty());
        unregister_installation();
    }

    void TearDown() override
    {
        unregister_installation();
        if (!HasFailure())
            remove_folder(root);
    }

    void install(const std::wstring &folder)
    {
        for (const InstalledFile &f : old_files)
            write_wide(folder + L"\\" + wide_of(f.name), f.content);
    }

    /* The files of the update in folder, each by its exact name. */
    void expect_updated(const std::wstring &folder)
    {
        for (const InstalledFile &f : new_files)
            EXPECT_TRUE(read_wide(folder + L"\\" + wide_of_cp1250(f.name)) == f.content) << f.name;
        EXPECT_EQ(names_in(folder + L"\\Nowe"), std::vector<std::wstring>{L"Notatki \u0141\u00F3d\u017A.txt"});
        EXPECT_TRUE(temporary_files(root).empty());
    }

    std::string root, patcher;
    std::vector<InstalledFile> old_files, new_files;
};

/* The dialog's texts, the log, the file names and the registry value are
   exactly the catalogue's under this code page. */
TEST_F(Locale, UpdatesAPolishFolderWithPolishNames)
{
    std::wstring folder = wide_of(root) + L"\\Gry \u0141\u00F3d\u017A\\Vantrell PL";
    install(folder);
    register_wide(folder);

    Program program;
    RunOutcome o;
    HWND dialog = start_run(patcher, root, &program, &o);
    ASSERT_TRUE(dialog) << (o.boxes.empty() ? "" : o.boxes[0]);
    EXPECT_EQ(window_text_wide(dialog), wide_of_cp1250(TITLE));
    EXPECT_EQ(item_text_wide(dialog, IDC_STATUS),
              L"Znaleziono gr\u0119 Vantrell PL w katalogu \"" + folder + L"\"");
    EXPECT_EQ(item_text_wide(dialog, IDC_ACTION), wide_of_cp1250(START));
    EXPECT_EQ(item_text_wide(dialog, IDC_TOGGLE), wide_of_cp1250(EXIT));
    click(dialog, IDC_ACTION);
    bool verdict = await_verdict(program, dialog, &o);
    std::wstring status = item_text_wide(dialog, IDC_STATUS), log = item_text_wide(dialog, IDC_LOG);
    close_run(&program, dialog, &o);
    ASSERT_TRUE(verdict) << (o.boxes.empty() ? "" : o.boxes[0]);

    EXPECT_EQ(o.boxes, std::vector<std::string>());
    EXPECT_EQ(status, wide_of_cp1250(SUCCEEDED));
    EXPECT_EQ(status, L"Uaktualnienie gry Vantrell PL zako\u0144czone pomy\u015Blnie");
    EXPECT_EQ(log, whole_log(folder));
    EXPECT_EQ(o.exit_code, 0);
    expect_updated(folder);
    EXPECT_EQ(game_value_wide(L"PATCH"), L"\u0141atka PL");
}

/* A folder the ANSI code page cannot spell is found and used as it is: the
   registered folder with a fullwidth V is updated, not its look-alike
   beside it, and a failure box would name it exactly. */
TEST_F(Locale, RegisteredFolderIsUpdatedNotItsLookAlike)
{
    std::wstring registered = wide_of(root) + L"\\Gry\\\uFF36antrell PL";
    std::wstring look_alike = wide_of(root) + L"\\Gry\\Vantrell PL";
    install(registered);
    install(look_alike);
    register_wide(registered);

    Program program;
    RunOutcome o;
    HWND dialog = start_run(patcher, root, &program, &o);
    ASSERT_TRUE(dialog) << (o.boxes.empty() ? "" : o.boxes[0]);
    EXPECT_EQ(item_text_wide(dialog, IDC_STATUS),
              L"Znaleziono gr\u0119 Vantrell PL w katalogu \"" + registered + L"\"");
    click(dialog, IDC_ACTION);
    bool verdict = await_verdict(program, dialog, &o);
    std::wstring status = item_text_wide(dialog, IDC_STATUS), log = item_text_wide(dialog, IDC_LOG);
    close_run(&program, dialog, &o);
    ASSERT_TRUE(verdict) << (o.boxes.empty() ? "" : o.boxes[0]);

    EXPECT_EQ(o.boxes, std::vector<std::string>());
    EXPECT_EQ(status, wide_of_cp1250(SUCCEEDED));
    EXPECT_EQ(log, whole_log(registered));
    expect_updated(registered);
    for (const InstalledFile &f : old_files)
        EXPECT_TRUE(read_wide(look_alike + L"\\" + wide_of(f.name)) == f.content) << "look-alike " << f.name;
    EXPECT_EQ(names_in(look_alike + L"\\Nowe"), std::vector<std::wstring>());
}

/* A registered folder that does not exist is named exactly in the box. */
TEST_F(Locale, MissingFolderIsNamedExactly)
{
    std::wstring missing = wide_of(root) + L"\\Gry \u0141\u00F3d\u017A\\\uFF36antrell PL";
    register_wide(missing);
    Program program;
    RunOutcome o;
    ASSERT_TRUE(start_program(patcher, root, &program));
    HWND box = wait_box(program.process_id);
    std::wstring text = box ? box_text_wide(box) : L"";
    if (box)
        dismiss_box(box);
    EXPECT_EQ(wait_exit(&program), EXIT_CODE_START_FAILED);
    EXPECT_EQ(text, L"Nie znaleziono katalogu \"" + missing + L"\".");
}

} // namespace
