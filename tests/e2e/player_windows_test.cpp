#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "resources/resource_ids.h"
#include "tests/e2e/driver.h"
#include "tests/e2e/fixture.h"
#include "tests/e2e/sealed_build.h"
#include "tests/support/case_name.h"
#include "tests/support/expected_texts.h"
#include "tests/support/scratch.h"

/* The patcher on players' machines where they differ from a test machine:
   started from a console by a bare command line or by a launcher with
   another current directory, and a game whose files are read-only. The
   sealed patcher of the test manifest (which keeps Windows' rules for
   read-only files, tests/support/windows_rules.h), a real installation and
   the real dialog under Wine; the texts of tests/support/expected_texts.h. */

namespace {

/* What one run showed: its boxes, the verdict, the exit code. */
struct Outcome {
    std::vector<std::string> boxes;
    std::string status;
    long exit_code;
};

/* Runs a started patcher to its end: "&Start" once its dialog shows, every
   box recorded and dismissed, the verdict read, "&Zakończ". */
Outcome run_started(Program *program)
{
    Outcome o = {{}, "", -1};
    HWND dialog = nullptr;
    for (DWORD waited = 0; waited < WAIT_MS && !dialog; waited += 5) {
        HWND box = find_box(program->process_id);
        if (box) {
            o.boxes.push_back(box_text(box));
            dismiss_box(box);
        }
        dialog = find_dialog(program->process_id);
        if (!dialog && WaitForSingleObject(program->process, 5) == WAIT_OBJECT_0)
            break;
    }
    if (dialog) {
        click(dialog, IDC_ACTION);
        bool finished = false;
        for (DWORD waited = 0; waited < WAIT_MS && !finished; waited += 5) {
            HWND box = find_box(program->process_id);
            if (box) {
                o.boxes.push_back(box_text(box));
                dismiss_box(box);
                waited = 0;
            }
            finished = item_text(dialog, IDC_ACTION) == FINISH;
            if (!finished)
                Sleep(5);
        }
        o.status = item_text(dialog, IDC_STATUS);
        click(dialog, IDC_ACTION);
    }
    o.exit_code = wait_exit(program);
    return o;
}

/* How the patcher is started and what the installation is like: the
   application name given to CreateProcess (none, as a console gives it, or
   the patcher's full path), the command line, whether the launcher stands in
   the download folder or in another one, and whether every installed file
   is read-only. */
struct PlayerCase {
    const char *name;
    bool application_named;
    const char *command_line;
    bool from_download_folder;
    bool read_only;
};

void PrintTo(const PlayerCase &c, std::ostream *out)
{
    *out << c.name;
}

const PlayerCase CASES[] = {
    {"ConsoleBarePatch", false, "patch", true, false},
    {"ConsoleBarePatchExe", false, "patch.exe", true, false},
    {"LauncherInAnotherFolder", true, "patch.exe", false, false},
    {"ReadOnlyInstallation", true, nullptr, true, true},
};

class PlayerWindows : public testing::TestWithParam<PlayerCase> {};

/* Every step of the update succeeds: the payload is read from the file the
   system loaded, whatever the command line names and whichever folder is
   current, and read-only targets are replaced by ordinary files. */
TEST_P(PlayerWindows, UpdatesTheGame)
{
    const PlayerCase &c = GetParam();
    std::string root = scratch_folder(), download = join_path(root, "Pobrane");
    std::string folder = join_path(root, "Gry\\Vantrell Łódź"), elsewhere = join_path(root, "Inny");
    std::vector<InstalledFile> old_files = {{TARGETS[0], pattern_bytes(30000, 7)},
                                            {TARGETS[1], bytes_of("stary E")},
                                            {TARGETS[2], bytes_of("stary F")}};
    Bytes new_exe = old_files[0].content, language = bytes_of("Nowe teksty: zażółć gęślą jaźń\r\n");
    new_exe[100] ^= 0x5A;
    std::vector<InstalledFile> new_files = {{TARGETS[0], new_exe},
                                            {TARGETS[1], language},
                                            {TARGETS[2], language},
                                            {TARGETS[3], pattern_bytes(3000, 9)}};
    CreateDirectoryA(download.c_str(), nullptr);
    CreateDirectoryA(elsewhere.c_str(), nullptr);
    std::string patcher = build_sealed_patcher(windows_path(WYX_TEST_PATCHER), root, old_files, new_files,
                                               join_path(download, "patch.exe"));
    ASSERT_FALSE(patcher.empty());
    write_installation(folder, old_files);
    for (const InstalledFile &f : old_files) {
        if (c.read_only) {
            ASSERT_TRUE(SetFileAttributesA(join_path(folder, f.name).c_str(), FILE_ATTRIBUTE_READONLY));
        }
    }
    unregister_installation();
    register_installation(folder);

    /* A console looks for a bare name in the folder it stands in, its own
       current directory: the launcher stands there while it starts the
       patcher. */
    char here[MAX_PATH];
    GetCurrentDirectoryA(sizeof here, here);
    const std::string &current = c.from_download_folder ? download : elsewhere;
    ASSERT_TRUE(SetCurrentDirectoryA(current.c_str()));
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info = {};
    std::string line_text = c.command_line ? c.command_line : "\"" + patcher + "\"";
    std::vector<char> line(line_text.begin(), line_text.end());
    line.push_back('\0');
    BOOL started = CreateProcessA(c.application_named ? patcher.c_str() : nullptr, line.data(), nullptr, nullptr,
                                  FALSE, 0, nullptr, current.c_str(), &startup, &info);
    SetCurrentDirectoryA(here);
    ASSERT_TRUE(started) << GetLastError();
    CloseHandle(info.hThread);
    Program program = {info.hProcess, info.dwProcessId, info.dwThreadId};

    Outcome o = run_started(&program);
    EXPECT_EQ(o.boxes, std::vector<std::string>());
    EXPECT_EQ(o.status, SUCCEEDED);
    EXPECT_EQ(o.exit_code, 0);
    for (const InstalledFile &f : new_files) {
        std::string path = join_path(folder, f.name);
        EXPECT_TRUE(read_file(path) == f.content) << f.name;
        EXPECT_EQ(GetFileAttributesA(path.c_str()) & FILE_ATTRIBUTE_READONLY, 0u) << f.name;
    }
    EXPECT_TRUE(temporary_files(folder).empty());
    bool exists = false;
    EXPECT_EQ(game_value("PATCH", &exists), "Łatka PL");
    unregister_installation();
    if (!HasFailure())
        remove_folder(root);
}

INSTANTIATE_TEST_SUITE_P(Patcher, PlayerWindows, testing::ValuesIn(CASES), case_name<PlayerCase>);

} // namespace
