#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <string>

#include "messages/catalogue.h"
#include "messages/heap.h"
#include "resources/resource_ids.h"
#include "tests/support/expected_texts.h"
#include "tests/support/fault_heap.h"
#include "tests/support/message_box_recorder.h"
#include "ui/patch_dialog.h"
#include "ui/update_run.h"
#include "update/installation.h"
#include "update/manifest.h"

/* The real patch dialog, made from the real template inside this test
   program, for what a run through the patcher cannot reach: a manifest
   without steps, a path too long for the line buffer, log copies around the
   256-byte blocks, and no memory for the copy. Boxes go to the recorder,
   the heap is the one with faults. */

namespace {

const PatchManifest NO_STEPS = {0, nullptr, 0, nullptr, 0, nullptr};

std::string text_of(HWND dialog, int id)
{
    char buffer[8192];
    GetDlgItemTextA(dialog, id, buffer, sizeof buffer);
    return buffer;
}

class Dialog : public testing::Test {
protected:
    void SetUp() override
    {
        g_run_started = g_run_failed = g_notes_shown = 0;
        g_log_copy = nullptr;
        g_installed_manifest = &NO_STEPS;
        g_status_text = u"";
        clear_boxes();
        dialog = CreateDialogParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDD_PATCH), nullptr,
                                    patch_dlg_proc, 0);
        ASSERT_TRUE(dialog);
        blocks = heap_live_blocks();
    }

    void TearDown() override
    {
        heap_disarm();
        if (IsWindow(dialog))
            SendMessageA(dialog, WM_CLOSE, 0, 0);
        EXPECT_EQ(g_log_copy, nullptr) << "closing frees the copy";
        /* Drop the quit message that closing posts. */
        MSG m;
        while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE))
            ;
        g_installed_manifest = nullptr;
        EXPECT_TRUE(box_texts().empty());
    }

    /* Handles what the dialog posts to itself until nothing is left. */
    void pump()
    {
        MSG m;
        while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE))
            if (!IsDialogMessageA(dialog, &m))
                DispatchMessageA(&m);
    }

    HWND dialog = nullptr;
    long blocks = 0;
};

TEST_F(Dialog, ManifestWithoutStepsEndsInSuccessWithAnEmptyLog)
{
    EXPECT_EQ(SendDlgItemMessageA(dialog, IDC_PROGRESS, PBM_GETRANGE, FALSE, 0), 0) << "range 0..0";
    PostMessageA(dialog, WM_COMMAND, IDC_ACTION, 0);
    pump();
    EXPECT_EQ(g_run_started, 1);
    EXPECT_EQ(text_of(dialog, IDC_STATUS), SUCCEEDED);
    EXPECT_EQ(text_of(dialog, IDC_LOG), "");
    ASSERT_TRUE(g_log_copy);
    EXPECT_EQ(std::wstring(g_log_copy), L"");
    EXPECT_EQ(text_of(dialog, IDC_TOGGLE), FIXES);
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(dialog, IDC_TOGGLE)));
    EXPECT_EQ(text_of(dialog, IDC_ACTION), FINISH);
}

TEST_F(Dialog, AnnouncementHoldsAPathLongerThanTheLineBuffer)
{
    for (size_t length : {998u, 999u, 3000u}) {
        SetDlgItemTextA(dialog, IDC_LOG, "");
        std::string path = "C:\\" + std::string(length - 3, 'x');
        SendMessageA(dialog, PM_LOG_EXTRACT_FILE, 0, reinterpret_cast<LPARAM>(path.c_str()));
        SendMessageA(dialog, PM_LOG_SHOW, 0, 0);
        std::string line = file_line(path);
        EXPECT_EQ(text_of(dialog, IDC_LOG), line) << length;
        EXPECT_EQ(text_of(dialog, IDC_STATUS), line) << length;
    }
    EXPECT_EQ(heap_live_blocks(), blocks) << "the long line's block is freed";
}

/* The status line and the bar draw only at the log's showings, but what
   they hold is at every moment what the run set: the announced file and one
   step per file. Once shown they are drawn again (visible), and so they
   stay at the run's end. */
TEST_F(Dialog, StatusAndBarHoldEveryStepAndAreDrawnWhenShown)
{
    HWND status = GetDlgItem(dialog, IDC_STATUS), bar = GetDlgItem(dialog, IDC_PROGRESS);
    SendMessageA(bar, PBM_SETRANGE, 0, MAKELPARAM(0, 100));
    SendMessageA(bar, PBM_SETPOS, 0, 0);
    for (int i = 1; i <= 5; i++) {
        std::string path = "C:\\Gry\\plik " + std::to_string(i) + ".dat";
        SendMessageA(dialog, PM_LOG_EXTRACT_FILE, 0, reinterpret_cast<LPARAM>(path.c_str()));
        EXPECT_EQ(text_of(dialog, IDC_STATUS), file_line(path)) << i;
        SendMessageA(dialog, PM_LOG_OK, 0, 0);
        EXPECT_EQ(SendMessageA(bar, PBM_GETPOS, 0, 0), i);
    }
    SendMessageA(dialog, PM_LOG_SHOW, 0, 0);
    EXPECT_TRUE(IsWindowVisible(status));
    EXPECT_TRUE(IsWindowVisible(bar));
    SendMessageA(dialog, PM_LOG_OK, 0, 0);
    SendMessageA(dialog, PM_FINISH, 0, 0);
    EXPECT_EQ(SendMessageA(bar, PBM_GETPOS, 0, 0), 6);
    EXPECT_TRUE(IsWindowVisible(status)) << "drawn at the end";
    EXPECT_TRUE(IsWindowVisible(bar)) << "drawn at the end";
}

TEST_F(Dialog, LogCopyHoldsTheWholeLogAroundTheBlocks)
{
    for (size_t length : {0u, 254u, 255u, 256u, 511u, 512u, 1000u}) {
        heap_free(g_log_copy);
        g_log_copy = nullptr;
        std::string log(length, 'a');
        SetDlgItemTextA(dialog, IDC_LOG, log.c_str());
        SendMessageA(dialog, PM_FINISH, 0, 0);
        ASSERT_TRUE(g_log_copy) << length;
        EXPECT_EQ(std::wstring(g_log_copy), std::wstring(log.begin(), log.end())) << length;
        EXPECT_EQ(heap_live_blocks(), blocks + 1) << "one block: " << length;
    }
}

TEST_F(Dialog, WithoutMemoryForTheCopyTheSwitchStaysOff)
{
    /* The first allocation, then the first growth of a log that fills it. */
    for (unsigned skip : {0u, 1u}) {
        SetDlgItemTextA(dialog, IDC_TOGGLE, EXIT);
        EnableWindow(GetDlgItem(dialog, IDC_TOGGLE), FALSE);
        SetDlgItemTextA(dialog, IDC_LOG, std::string(300, 'a').c_str());
        heap_fail_after(skip);
        SendMessageA(dialog, PM_FINISH, 0, 0);
        heap_disarm();
        EXPECT_EQ(g_log_copy, nullptr) << skip;
        EXPECT_EQ(heap_live_blocks(), blocks) << skip;
        EXPECT_EQ(text_of(dialog, IDC_TOGGLE), EXIT) << skip;
        EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dialog, IDC_TOGGLE))) << skip;
        EXPECT_EQ(text_of(dialog, IDC_ACTION), FINISH) << skip;
        EXPECT_TRUE(IsWindowEnabled(GetDlgItem(dialog, IDC_ACTION))) << skip;
        EXPECT_EQ(text_of(dialog, IDC_STATUS), SUCCEEDED) << skip;
    }
}

} // namespace

namespace {

/* The log gathers its text and puts it into the box in one go: when an
   error box is about to open (PM_LOG_SHOW), after a failure mark, once the
   interval since the last addition has passed, and, for a text longer than
   what can be gathered, at once, in order. */
TEST_F(Dialog, LogGathersItsTextAndShowsItWhenDue)
{
    SetDlgItemTextA(dialog, IDC_LOG, "");
    SendMessageA(dialog, PM_LOG_SHOW, 0, 0);
    SendMessageA(dialog, PM_LOG_APPEND, 0, reinterpret_cast<LPARAM>(L"a"));
    EXPECT_EQ(text_of(dialog, IDC_LOG), "") << "gathered";
    SendMessageA(dialog, PM_LOG_SHOW, 0, 0);
    EXPECT_EQ(text_of(dialog, IDC_LOG), "a") << "before a box";
    SendMessageA(dialog, PM_LOG_APPEND, 0, reinterpret_cast<LPARAM>(L"b"));
    SendMessageA(dialog, PM_LOG_ERROR, 0, 0);
    EXPECT_EQ(text_of(dialog, IDC_LOG), std::string("ab") + LOG_FAILURE_MARK) << "after a failure mark";
    SetDlgItemTextA(dialog, IDC_LOG, "");
    Sleep(150);
    SendMessageA(dialog, PM_LOG_APPEND, 0, reinterpret_cast<LPARAM>(L"c"));
    EXPECT_EQ(text_of(dialog, IDC_LOG), "c") << "after the interval";
    SendMessageA(dialog, PM_LOG_APPEND, 0, reinterpret_cast<LPARAM>(L"d"));
    std::string longer(17000, 'e');
    std::wstring longer_wide(longer.begin(), longer.end());
    SendMessageA(dialog, PM_LOG_APPEND, 0, reinterpret_cast<LPARAM>(longer_wide.c_str()));
    std::string shown(20000, '\0');
    shown.resize(GetDlgItemTextA(dialog, IDC_LOG, &shown[0], (int)shown.size()));
    EXPECT_TRUE(shown == "cd" + longer) << "a text longer than the buffer: " << shown.size() << " characters";
}

/* A release of thousands of files logs a line for each: the log keeps all
   of them, past the 30,000 characters an edit control holds unless told
   otherwise, and the copy taken at the end holds them too. 600 lines pass
   that mark; Wine's edit control takes a time that grows with the square
   of the lines (2,000 take over a minute), so the test stops there. */
TEST_F(Dialog, LogPastThirtyThousandCharactersKeepsEveryLine)
{
    SetDlgItemTextA(dialog, IDC_LOG, "");
    std::string expected;
    for (int i = 0; i < 600; i++) {
        std::string path = "C:\\Gry\\Wydanie\\Dane\\plik numer " + std::to_string(i) + ".dat";
        SendMessageA(dialog, PM_LOG_EXTRACT_FILE, 0, reinterpret_cast<LPARAM>(path.c_str()));
        SendMessageA(dialog, PM_LOG_OK, 0, 0);
        expected += file_line(path) + OK_MARK;
    }
    ASSERT_GT(expected.size(), 36000u);
    SendMessageA(dialog, PM_LOG_SHOW, 0, 0);
    EXPECT_EQ((size_t)GetWindowTextLengthA(GetDlgItem(dialog, IDC_LOG)), expected.size());
    SendMessageA(dialog, PM_FINISH, 0, 0);
    ASSERT_TRUE(g_log_copy);
    EXPECT_TRUE(std::wstring(g_log_copy) == std::wstring(expected.begin(), expected.end()))
        << "the copy holds " << wcslen(g_log_copy) << " of "
                                                    << expected.size() << " characters";
}

}  // namespace

namespace {

/* The progress bar of a release of 2,000 files is as long as its steps and
   goes to its end, one step per step. (Wine redraws the log at every
   append, some 20 ms each, so the test steps the last ten only.) */
TEST_F(Dialog, ProgressOfTwoThousandStepsReachesItsEnd)
{
    static FileStep extracts[2000];
    static const PatchManifest many = {0, nullptr, 2000, extracts, 0, nullptr};
    SendMessageA(dialog, WM_CLOSE, 0, 0);
    g_installed_manifest = &many;
    dialog = CreateDialogParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDD_PATCH), nullptr, patch_dlg_proc, 0);
    ASSERT_TRUE(dialog);
    EXPECT_EQ(SendDlgItemMessageA(dialog, IDC_PROGRESS, PBM_GETRANGE, FALSE, 0), 2000);
    SendDlgItemMessageA(dialog, IDC_PROGRESS, PBM_SETPOS, 1990, 0);
    for (int i = 0; i < 10; i++)
        SendMessageA(dialog, PM_LOG_OK, 0, 0);
    EXPECT_EQ(SendDlgItemMessageA(dialog, IDC_PROGRESS, PBM_GETPOS, 0, 0), 2000);
}

}  // namespace
