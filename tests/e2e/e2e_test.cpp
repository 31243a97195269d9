#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "resources/resource_ids.h"
#include "tests/e2e/driver.h"
#include "tests/e2e/fixture.h"
#include "tests/support/diff_writer.h"
#include "tests/support/expected_texts.h"
#include "tests/support/scratch.h"

/* The patcher end to end: a built patcher with a payload, a real
   installation on the disk and in the prefix's registry, the real dialog
   under Wine, driven from this process as a user would drive it. One test
   per row of the scenario table. The texts it expects are those of
   tests/support/expected_texts.h. */

namespace {

std::string release_notes()
{
    std::string frame = std::string(118, '-') + "\r\n";
    return frame + "* Vantrell PL 1.1:\r\n" + frame +
           "1. Poprawia błędy związane z obsługą Force Feedback.\r\n"
           "\r\n"
           "2. Poprawia błąd powodujący trzaski podczas odtwarzania dźwięków na niektórych "
           "konfiguracjach MS Windows XP.\r\n" +
           frame + "* Vantrell PL 1.0A:\r\n" + frame +
           "1. Poprawia błąd powodujący nieprawidłowe wyświetlanie czasów przejazdu odcinków "
           "specjalnych w trybie mistrzostw.\r\n"
           "\r\n"
           "2. Poprawia błąd blokujący efekty dźwiękowe oraz mowę pilota na niektórych "
           "konfiguracjach sprzętowych.\r\n" +
           frame;
}

/* count bytes that compress well: a 4096-byte pattern over and over. */
Bytes large_file(size_t count, uint32_t seed)
{
    Bytes block = pattern_bytes(4096, seed), out;
    while (out.size() < count)
        out.insert(out.end(), block.begin(), block.end());
    out.resize(count);
    return out;
}

enum Build { SHIPPED, TEST_MANIFEST };
enum Setup { NOT_REGISTERED, FOLDER_MISSING, INSTALLED };
enum Press { BY_CLICK, BY_ENTER, BY_ALT };
enum Course {
    NO_RUN,          /* no dialog, or a dialog that only offers to exit */
    RUN_SUCCEEDS,
    RUN_FAILS,       /* target 3 is a folder: its step fails */
    CLOSED_MID_RUN,  /* the close box is used after the first step */
    CLOSED_MID_STEP, /* the close box is used while the long first step writes */
    ANSWERS_MID_STEP, /* WM_NULL is sent all through a run with a long first step */
    SECOND_INSTANCE  /* a second patcher starts while the dialog shows */
};

struct Scenario {
    const char *name;
    Build build;
    Setup setup;
    Press press;
    Course course;
    bool screenshots;
    long exit_code; /* the patcher's, once the course has closed it */
};

/* Not installed is not "none started": nothing was updated. A second
   instance's own status is start-up's (checked in its row); the first
   one's, closed before "&Start", is 0. */
const Scenario SCENARIOS[] = {
    {"NotInstalledClickCloses", SHIPPED, NOT_REGISTERED, BY_CLICK, NO_RUN, false, EXIT_CODE_UNTOUCHED},
    {"NotInstalledEnterCloses", SHIPPED, NOT_REGISTERED, BY_ENTER, NO_RUN, false, EXIT_CODE_UNTOUCHED},
    {"FolderNotFoundBoxBeforeAnyDialog", SHIPPED, FOLDER_MISSING, BY_CLICK, NO_RUN, false, EXIT_CODE_START_FAILED},
    {"ShippedRunSucceeds", SHIPPED, INSTALLED, BY_CLICK, RUN_SUCCEEDS, true, EXIT_CODE_FINISHED},
    {"FailureInTheMiddle", SHIPPED, INSTALLED, BY_ALT, RUN_FAILS, true, EXIT_CODE_STOPPED},
    {"AllThreeStagesInOrder", TEST_MANIFEST, INSTALLED, BY_ENTER, RUN_SUCCEEDS, false, EXIT_CODE_FINISHED},
    {"ClosedBetweenSteps", SHIPPED, INSTALLED, BY_CLICK, CLOSED_MID_RUN, false, EXIT_CODE_STOPPED},
    {"ClosedInTheMiddleOfALongStep", SHIPPED, INSTALLED, BY_CLICK, CLOSED_MID_STEP, false, EXIT_CODE_STOPPED},
    {"AnswersDuringALongStep", SHIPPED, INSTALLED, BY_CLICK, ANSWERS_MID_STEP, false, EXIT_CODE_FINISHED},
    {"SecondInstanceWhileDialogShows", SHIPPED, INSTALLED, BY_CLICK, SECOND_INSTANCE, false, EXIT_CODE_FINISHED},
};

/* What a scenario's installation holds before and after a successful run,
   and what the log says about each step. */
struct Plan {
    std::vector<InstalledFile> before;
    std::vector<InstalledFile> after;  /* in the order of the run's file steps */
    std::vector<std::string> lines;    /* one announcement per step, in run order */
    Bytes chain;
};

/* The size of the game's executable in the rows with a long first step:
   its extraction lasts about a second under Wine. */
const size_t LONG_STEP_BYTES = 256u << 20;

Plan shipped_plan(const std::string &folder, bool large, size_t exe_bytes = 8 << 20)
{
    const char *names[] = {"Vantrell_PC.exe",          "Data\\strings\\Whole_E.Lng",
                           "Data\\strings\\Whole_F.Lng", "Data\\strings\\Whole_G.Lng",
                           "Data\\strings\\Whole_I.Lng", "Data\\strings\\Whole_S.Lng"};
    Bytes new_exe = large ? large_file(exe_bytes, 1) : pattern_bytes(50000, 1);
    Bytes new_language = large ? large_file(8 << 20, 2) : bytes_of("Nowe teksty: zażółć gęślą jaźń\r\n");
    Plan plan;
    for (int i = 0; i < 6; i++) {
        plan.before.push_back({names[i], bytes_of(std::string("stara wersja ") + names[i])});
        plan.after.push_back({names[i], i == 0 ? new_exe : new_language});
        plan.lines.push_back(file_line(folder + "\\" + names[i]));
    }
    plan.chain = shipped_chain(new_exe, new_language);
    return plan;
}

/* The test manifest (tests/support/test_manifest.cpp): a difference step for
   Vantrell_PC.exe (chunk 0), the language file for two targets (chunk 1), a
   new text file in a new folder (chunk 2), then the values VERSION and PATCH
   of the game's key. */
Plan test_manifest_plan(const std::string &folder)
{
    Bytes old_exe = pattern_bytes(30000, 7);
    Bytes new_exe(old_exe.begin(), old_exe.begin() + 10000);
    Bytes inserted = bytes_of("NOWY KOD 1.1");
    new_exe.insert(new_exe.end(), inserted.begin(), inserted.end());
    new_exe.insert(new_exe.end(), old_exe.begin() + 12000, old_exe.end());
    Bytes stream;
    diff_copy(&stream, 10000, 0);
    diff_literal(&stream, inserted);
    diff_copy(&stream, 18000, 12000);
    diff_end(&stream);
    Bytes language = bytes_of("Nowe teksty\r\n");
    Bytes notes = bytes_of("Notatki do łatki 1.1\r\n");
    Plan plan;
    plan.before = {{"Vantrell_PC.exe", old_exe},
                   {"Data\\strings\\Whole_E.Lng", bytes_of("stary E")},
                   {"Data\\strings\\Whole_F.Lng", bytes_of("stary F")}};
    plan.after = {{"Vantrell_PC.exe", new_exe},
                  {"Data\\strings\\Whole_E.Lng", language},
                  {"Data\\strings\\Whole_F.Lng", language},
                  {"Nowe\\Notatki Łódź.txt", notes}};
    for (const InstalledFile &f : plan.after)
        plan.lines.push_back(file_line(folder + "\\" + f.name));
    plan.lines.push_back(key_line(GAME_KEY_LOGGED, "VERSION"));
    plan.lines.push_back(key_line(GAME_KEY_LOGGED, "PATCH"));
    add_compressed(&plan.chain, notes);  /* chunk 2 */
    add_stored(&plan.chain, language);   /* chunk 1 */
    add_compressed(&plan.chain, stream); /* chunk 0 */
    return plan;
}

/* The log after the first done steps succeeded, with the mark of the step
   after them when failed. */
std::string expected_log(const Plan &plan, size_t done, bool failed)
{
    std::string log;
    for (size_t i = 0; i < done; i++)
        log += plan.lines[i] + OK_MARK;
    if (failed)
        log += plan.lines[done] + FAILURE_MARK;
    return log;
}

/* How many of the planned files, from the first, hold their new content;
   every later one must still hold its old content (or, if it had none,
   must not exist). */
size_t files_updated(const std::string &folder, const Plan &plan)
{
    size_t done = 0;
    while (done < plan.after.size() && read_file(join_path(folder, plan.after[done].name)) == plan.after[done].content)
        done++;
    for (size_t i = done; i < plan.after.size(); i++) {
        bool exists = false;
        Bytes now = read_file(join_path(folder, plan.after[i].name), &exists);
        Bytes old;
        bool had = false;
        for (const InstalledFile &f : plan.before)
            if (f.name == plan.after[i].name) {
                old = f.content;
                had = true;
            }
        EXPECT_EQ(exists, had) << plan.after[i].name;
        if (had) {
            EXPECT_TRUE(now == old) << plan.after[i].name << " is untouched";
        }
    }
    return done;
}

/* Whether a step's temporary file below folder holds bytes already. */
bool temporary_file_with_bytes(const std::string &folder)
{
    for (const std::string &path : temporary_files(folder)) {
        WIN32_FILE_ATTRIBUTE_DATA data;
        if (GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data) && data.nFileSizeLow > 0)
            return true;
    }
    return false;
}

/* Starts the patcher again and waits for its dialog. */
HWND start_and_wait_dialog(const std::string &patcher, const std::string &folder, Program *program)
{
    if (!start_program(patcher, folder, program))
        return nullptr;
    return wait_dialog(program->process_id);
}

std::string shot_path(const char *name)
{
    return std::string(WYX_SCREENSHOT_DIR) + "/" + name + ".png";
}

void screenshot(const char *name)
{
    bool wine = GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_dos_file_name") != nullptr;
    if (wine) {
        EXPECT_TRUE(take_screenshot(shot_path(name))) << name;
    }
}

void press(const Program &program, HWND dialog, Press how, int id, char letter)
{
    if (how == BY_CLICK)
        click(dialog, id);
    else if (how == BY_ENTER)
        press_key(program, dialog, VK_RETURN);
    else
        press_alt(program, dialog, letter);
}

void PrintTo(const Scenario &s, std::ostream *out)
{
    *out << s.name;
}

/* Ends every patcher a failed test left running: under Wine a patcher
   started from here holds this process's output, and with it ctest's pipe,
   and it would hold the mutex name against the next scenario. The scratch
   folder goes too, unless the test failed. */
class EndToEnd : public testing::TestWithParam<Scenario> {
protected:
    void TearDown() override
    {
        for (Program *p : {&program, &second})
            if (p->process) {
                TerminateProcess(p->process, 99);
                WaitForSingleObject(p->process, WAIT_MS);
                CloseHandle(p->process);
            }
        if (!HasFailure())
            remove_folder(root);
    }

    std::string root;
    Program program = {};
    Program second = {};
};

TEST_P(EndToEnd, Scenario)
{
    const Scenario &s = GetParam();
    root = scratch_folder();
    std::string folder = join_path(root, "Gry\\Vantrell Łódź");
    bool long_step = s.course == CLOSED_MID_STEP || s.course == ANSWERS_MID_STEP;
    Plan plan = s.build == TEST_MANIFEST
                    ? test_manifest_plan(folder)
                    : shipped_plan(folder, s.course == CLOSED_MID_RUN || long_step,
                                   long_step ? LONG_STEP_BYTES : 8 << 20);
    std::string patcher = make_patcher(windows_path(s.build == TEST_MANIFEST ? WYX_TEST_PATCHER : WYX_PATCHER),
                                       root, plan.chain);
    ASSERT_FALSE(patcher.empty());
    if (s.setup == NOT_REGISTERED)
        unregister_installation();
    else
        register_installation(folder);
    if (s.course == RUN_FAILS) {
        /* A folder where step 3's file should be: no file can take its place. */
        plan.before.erase(plan.before.begin() + 3);
        write_installation(folder, plan.before);
        CreateDirectoryA(join_path(folder, plan.after[3].name).c_str(), nullptr);
    } else if (s.setup == INSTALLED) {
        write_installation(folder, plan.before);
    }

    ASSERT_TRUE(start_program(patcher, root, &program));

    if (s.setup == FOLDER_MISSING) {
        HWND box = wait_box(program.process_id);
        ASSERT_TRUE(box);
        EXPECT_FALSE(find_dialog(program.process_id)) << "the box comes before any dialog";
        EXPECT_EQ(box_text(box), "Nie znaleziono katalogu \"" + folder + "\".");
        EXPECT_FALSE(box_owner(box));
        dismiss_box(box);
        EXPECT_EQ(wait_exit(&program), s.exit_code);
        return;
    }

    HWND dialog = wait_dialog(program.process_id);
    ASSERT_TRUE(dialog);
    EXPECT_EQ(window_text(dialog), TITLE);
    EXPECT_EQ(item_text(dialog, IDC_LOG), release_notes());
    EXPECT_EQ(progress_low(dialog), 0);
    EXPECT_EQ(progress_position(dialog), 0);
    EXPECT_EQ(focus_of(program.thread_id), GetDlgItem(dialog, IDC_ACTION));

    if (s.setup == NOT_REGISTERED) {
        EXPECT_EQ(item_text(dialog, IDC_STATUS), NOT_INSTALLED);
        EXPECT_EQ(item_text(dialog, IDC_ACTION), EXIT);
        EXPECT_TRUE(item_enabled(dialog, IDC_ACTION));
        EXPECT_EQ(item_width(dialog, IDC_ACTION), item_width(dialog, IDC_LOG)) << "one full-width button";
        EXPECT_FALSE(item_visible(dialog, IDC_TOGGLE));
        EXPECT_FALSE(item_enabled(dialog, IDC_TOGGLE));
        EXPECT_EQ(progress_high(dialog), 1);
        /* Esc, then Tab: once the focus has moved, the Esc has been handled. */
        press_key(program, dialog, VK_ESCAPE);
        press_key(program, dialog, VK_TAB);
        EXPECT_TRUE(wait_focus(program, dialog, IDC_LOG)) << "Esc leaves the dialog open; Tab skips the hidden button";
        press_key(program, dialog, VK_TAB);
        EXPECT_TRUE(wait_focus(program, dialog, IDC_ACTION));
        press(program, dialog, s.press, IDC_ACTION, 'w');
        EXPECT_EQ(wait_exit(&program), s.exit_code);
        return;
    }

    /* Ready. */
    EXPECT_EQ(item_text(dialog, IDC_STATUS), found_status(folder));
    EXPECT_EQ(item_text(dialog, IDC_ACTION), START);
    EXPECT_EQ(item_text(dialog, IDC_TOGGLE), EXIT);
    EXPECT_TRUE(item_enabled(dialog, IDC_ACTION));
    EXPECT_TRUE(item_enabled(dialog, IDC_TOGGLE));
    EXPECT_TRUE(item_visible(dialog, IDC_TOGGLE));
    EXPECT_EQ(progress_high(dialog), static_cast<int>(plan.lines.size()));

    if (s.course == SECOND_INSTANCE) {
        ASSERT_TRUE(start_program(patcher, root, &second));
        HWND box = wait_box(second.process_id);
        ASSERT_TRUE(box);
        EXPECT_EQ(box_text(box), ALREADY_RUNNING);
        EXPECT_EQ(window_text(box), TITLE);
        EXPECT_FALSE(box_owner(box));
        EXPECT_FALSE(find_dialog(second.process_id));
        dismiss_box(box);
        EXPECT_EQ(wait_exit(&second), EXIT_CODE_START_FAILED);
        EXPECT_EQ(item_text(dialog, IDC_STATUS), found_status(folder)) << "the first is unaffected";
        EXPECT_EQ(item_text(dialog, IDC_ACTION), START);
        EXPECT_TRUE(item_enabled(dialog, IDC_ACTION));
        click(dialog, IDC_TOGGLE);
        EXPECT_EQ(wait_exit(&program), s.exit_code);
        EXPECT_EQ(files_updated(folder, plan), 0u);
        return;
    }

    if (s.screenshots)
        screenshot("ready");
    /* Esc, then Tab through the three stops and back to the start button. */
    press_key(program, dialog, VK_ESCAPE);
    press_key(program, dialog, VK_TAB);
    EXPECT_TRUE(wait_focus(program, dialog, IDC_TOGGLE)) << "Esc leaves the dialog open";
    press_key(program, dialog, VK_TAB);
    EXPECT_TRUE(wait_focus(program, dialog, IDC_LOG));
    /* Esc in the log too: a multi-line edit control closes its dialog on Esc
       unless the patcher keeps it from doing so. */
    press_key(program, dialog, VK_ESCAPE);
    press_key(program, dialog, VK_TAB);
    EXPECT_TRUE(wait_focus(program, dialog, IDC_ACTION)) << "Esc in the log leaves the dialog open";

    /* Start; the Esc right after it is handled once the run has begun. */
    press(program, dialog, s.press, IDC_ACTION, 's');
    press_key(program, dialog, VK_ESCAPE);

    if (s.course == CLOSED_MID_RUN) {
        for (int waited = 0; waited < WAIT_MS && progress_position(dialog) < 1; waited += 5)
            Sleep(5);
        /* The close box, as the caption's button or Alt+F4 gives it. */
        PostMessageA(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
        EXPECT_EQ(wait_exit(&program), s.exit_code);
        size_t done = files_updated(folder, plan);
        EXPECT_GE(done, 1u);
        EXPECT_LT(done, plan.after.size()) << "no step after the close";
        EXPECT_TRUE(temporary_files(folder).empty()) << "each step ran to its end";
        return;
    }

    if (s.course == CLOSED_MID_STEP) {
        /* As soon as the first step's temporary file has bytes in it. */
        for (int waited = 0; waited < WAIT_MS && !temporary_file_with_bytes(folder); waited++)
            Sleep(1);
        ASSERT_TRUE(temporary_file_with_bytes(folder));
        PostMessageA(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
        EXPECT_EQ(wait_exit(&program), s.exit_code);
        EXPECT_EQ(files_updated(folder, plan), 0u) << "the executable is old";
        EXPECT_TRUE(temporary_files(folder).empty()) << "the step removed its temporary file";
        /* A second run finishes the update. */
        dialog = start_and_wait_dialog(patcher, root, &program);
        ASSERT_TRUE(dialog);
        click(dialog, IDC_ACTION);
        ASSERT_TRUE(wait_item_text(dialog, IDC_ACTION, FINISH));
        EXPECT_EQ(item_text(dialog, IDC_LOG), expected_log(plan, plan.lines.size(), false));
        EXPECT_EQ(item_text(dialog, IDC_STATUS), SUCCEEDED);
        click(dialog, IDC_ACTION);
        EXPECT_EQ(wait_exit(&program), EXIT_CODE_FINISHED);
        EXPECT_EQ(files_updated(folder, plan), plan.after.size());
        EXPECT_TRUE(temporary_files(folder).empty());
        return;
    }
    if (s.course == ANSWERS_MID_STEP) {
        /* WM_NULL from here until the verdict: every answer that comes back
           while the first step's temporary file is still there came during
           that step, which a step that never yields could not give. */
        int answers_in_step = 0;
        DWORD longest = 0, last = GetTickCount();
        while (item_text(dialog, IDC_ACTION) != FINISH && GetTickCount() - last < WAIT_MS) {
            DWORD_PTR result;
            ASSERT_TRUE(SendMessageTimeoutA(dialog, WM_NULL, 0, 0, SMTO_NORMAL, WAIT_MS, &result));
            DWORD now = GetTickCount();
            longest = std::max(longest, now - last);
            last = now;
            if (temporary_file_with_bytes(folder))
                answers_in_step++;
        }
        EXPECT_GE(answers_in_step, 10) << "answered during the long step";
        EXPECT_LT(longest, 1000u) << "longest wait for an answer, in ms";
    }

    size_t total = plan.lines.size();
    size_t fail_at = s.course == RUN_FAILS ? 3 : total;
    if (s.course == RUN_FAILS) {
        HWND box = wait_box(program.process_id);
        ASSERT_TRUE(box);
        EXPECT_EQ(box_owner(box), dialog);
        EXPECT_EQ(box_text(box), message(CREATE_FAILED, folder + "\\" + plan.after[3].name));
        EXPECT_EQ(item_text(dialog, IDC_LOG), expected_log(plan, 3, false) + plan.lines[3])
            << "the box comes before the failure mark";
        EXPECT_EQ(item_text(dialog, IDC_STATUS), plan.lines[3]);
        EXPECT_FALSE(IsWindowEnabled(dialog)) << "the box's owner is disabled";
        if (s.screenshots)
            screenshot("error-box");
        dismiss_box(box);
    }

    ASSERT_TRUE(wait_item_text(dialog, IDC_ACTION, FINISH));
    std::string log = expected_log(plan, fail_at, s.course == RUN_FAILS);
    EXPECT_EQ(item_text(dialog, IDC_LOG), log);
    EXPECT_EQ(item_text(dialog, IDC_STATUS), s.course == RUN_FAILS ? FAILED : SUCCEEDED);
    EXPECT_EQ(progress_position(dialog), static_cast<int>(fail_at));
    EXPECT_TRUE(item_enabled(dialog, IDC_ACTION));
    EXPECT_EQ(focus_of(program.thread_id), GetDlgItem(dialog, IDC_ACTION));
    EXPECT_EQ(item_text(dialog, IDC_TOGGLE), FIXES);
    EXPECT_TRUE(item_enabled(dialog, IDC_TOGGLE));
    if (s.screenshots && s.course == RUN_SUCCEEDS)
        screenshot("finished");

    /* Esc, then Alt+A as the marker; the switch alternates notes and log. */
    press_key(program, dialog, VK_ESCAPE);
    press_alt(program, dialog, 'a');
    EXPECT_TRUE(wait_item_text(dialog, IDC_TOGGLE, STATUS)) << "Esc leaves the dialog open";
    EXPECT_EQ(item_text(dialog, IDC_LOG), release_notes());
    click(dialog, IDC_TOGGLE);
    EXPECT_TRUE(wait_item_text(dialog, IDC_TOGGLE, FIXES));
    EXPECT_EQ(item_text(dialog, IDC_LOG), log);
    press_alt(program, dialog, 'a');
    EXPECT_TRUE(wait_item_text(dialog, IDC_TOGGLE, STATUS));
    EXPECT_EQ(item_text(dialog, IDC_ACTION), FINISH);

    /* "&Zakończ" closes in either view. */
    press(program, dialog, s.course == RUN_FAILS ? BY_ENTER : BY_CLICK, IDC_ACTION, 'z');
    EXPECT_EQ(wait_exit(&program), s.exit_code);

    size_t file_steps = plan.after.size();
    EXPECT_EQ(files_updated(folder, plan), fail_at < file_steps ? fail_at : file_steps);
    EXPECT_TRUE(temporary_files(folder).empty());
    if (s.build == TEST_MANIFEST) {
        bool exists = false;
        EXPECT_EQ(game_value("VERSION", &exists), "1.1");
        EXPECT_EQ(game_value("PATCH", &exists), "Łatka PL");
    }
}

INSTANTIATE_TEST_SUITE_P(Patcher, EndToEnd, testing::ValuesIn(SCENARIOS),
                         [](const testing::TestParamInfo<Scenario> &info) { return std::string(info.param.name); });

} // namespace
