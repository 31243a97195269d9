#include <windows.h>

#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "resources/resource_ids.h"
#include "tests/e2e/driver.h"
#include "tests/support/expected_texts.h"

/* wyx_driver PATCHER [SCREENSHOT_DIR]: runs one update through the patcher's
   dialog where no person sits at the display. Starts the patcher in its own
   folder, waits for its dialog, presses "&Start", dismisses and prints every
   error box on the way, waits for the verdict, prints the log, the verdict
   and the seconds from the press to the verdict (to the driver's 20 ms
   look), presses "&Zakończ" and prints the exit status. With a screenshot
   folder (a Unix path), saves ready.png and finished.png there (and
   error-box.png at the first box). Prints code page 1250 text. Exit status 0
   when the run ended with a verdict and the patcher exited with 0.
   With WYX_DRIVER_CHECK_SILENCE set, it first times the check before the
   first write (check_silence). */

static double now_ms()
{
    LARGE_INTEGER f, t;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&t);
    return 1000.0 * (double)t.QuadPart / (double)f.QuadPart;
}

/* From the click on "&Start" until the status line has shown the checking
   text and left it (or a box opens, or the run ends), sends the dialog
   WM_NULL as fast as it answers (SMTO_NORMAL) and prints the longest wait
   between two answers and the time it took. */
static void check_silence(HWND dialog, DWORD process_id)
{
    double start = now_ms(), last = start, longest = 0;
    bool seen = false;
    for (;;) {
        DWORD_PTR result;
        if (!SendMessageTimeoutA(dialog, WM_NULL, 0, 0, SMTO_NORMAL, 60000, &result))
            break;
        double t = now_ms();
        longest = t - last > longest ? t - last : longest;
        last = t;
        bool checking = item_text(dialog, IDC_STATUS) == CHECKING;
        seen = seen || checking;
        bool ended = item_enabled(dialog, IDC_ACTION) && item_text(dialog, IDC_ACTION) != START;
        if ((seen && !checking) || ended || find_box(process_id) || t - start > 10.0 * WAIT_MS)
            break;
    }
    printf("check: longest wait for WM_NULL %.0f ms, %.0f ms from the click%s\n", longest, last - start,
           seen ? "" : " (the checking status not seen)");
}

static void shot(const char *folder, const char *name)
{
    if (!folder)
        return;
    std::string path = std::string(folder) + "/" + name;
    if (take_screenshot(path))
        printf("screenshot: %s\n", path.c_str());
}

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: wyx_driver PATCHER [SCREENSHOT_DIR]\n");
        return 2;
    }
    const char *shots = argc > 2 ? argv[2] : nullptr;
    std::string exe = windows_path(argv[1]);
    std::string folder = exe.substr(0, exe.find_last_of('\\'));
    Program program;
    if (!start_program(exe, folder, &program)) {
        fprintf(stderr, "wyx_driver: cannot start %s\n", exe.c_str());
        return 1;
    }
    HWND dialog = wait_dialog(program.process_id);
    int verdict = 0;
    if (!dialog) {
        HWND box = find_box(program.process_id);
        if (box) {
            printf("box: %s\n", box_text(box).c_str());
            dismiss_box(box);
        }
    } else {
        printf("status: %s\n", item_text(dialog, IDC_STATUS).c_str());
        shot(shots, "ready.png");
        click(dialog, IDC_ACTION);
        DWORD pressed = GetTickCount(), ended = pressed;
        if (getenv("WYX_DRIVER_CHECK_SILENCE"))
            check_silence(dialog, program.process_id);
        int boxes = 0;
        /* The run has ended when the action button is enabled again and no
           longer reads "&Start" (it is disabled while the run goes on). */
        for (int waited = 0; waited < 10 * WAIT_MS && IsWindow(dialog); waited += 20) {
            HWND box = find_box(program.process_id);
            if (box) {
                printf("box: %s\n", box_text(box).c_str());
                if (boxes++ == 0)
                    shot(shots, "error-box.png");
                dismiss_box(box);
            } else if (item_enabled(dialog, IDC_ACTION) && item_text(dialog, IDC_ACTION) != START) {
                verdict = 1;
                ended = GetTickCount();
                break;
            }
            Sleep(20);
        }
        if (verdict) {
            printf("log:\n%s", item_text(dialog, IDC_LOG).c_str());
            printf("verdict: %s\n", item_text(dialog, IDC_STATUS).c_str());
            printf("run: %.3f s\n", (ended - pressed) / 1000.0);
            shot(shots, "finished.png");
            click(dialog, IDC_ACTION);
        }
    }
    long code = wait_exit(&program);
    printf("exit status: %ld\n", code);
    return verdict && code == 0 ? 0 : 1;
}
