#ifndef WYX_TESTS_E2E_DRIVER_H
#define WYX_TESTS_E2E_DRIVER_H

#include <windows.h>

#include <string>

/* Drives a running patcher from another process, as a user at the screen
   would: finds its dialog and its message boxes by caption, reads control
   texts and states, presses buttons and sends keys. Keys are posted to the
   control that has the focus in the patcher's thread, so they arrive through
   the patcher's message loop and its IsDialogMessageA, like typed keys.
   Under Wine every process of the prefix must share one desktop (the
   prefix's virtual desktop setting), or the windows cannot be found.

   Every wait polls for at most WAIT_MS and then gives up. */

enum { WAIT_MS = 15000 };

struct Program {
    HANDLE process;
    DWORD process_id;
    DWORD thread_id; /* the main thread: the patcher's GUI thread */
};

/* Starts exe (a Windows path) with folder as its current directory and
   arguments, if any, after the program's quoted path on its command line. */
bool start_program(const std::string &exe, const std::string &folder, Program *program,
                   const std::string &arguments = "");

/* The exit code once the program has ended within WAIT_MS, else -1 after
   ending it by force. Closes the process handle. */
long wait_exit(Program *program);

/* The top-level window of class "#32770" with caption title that belongs to
   process_id, has a child with id item and none with id absent_item, or
   null. Both the patch dialog and its message boxes bear the product title
   and a static with id 0xFFFF (the dialog's banner, the box's text); the
   dialog has IDC_STATUS and no IDOK, a box the reverse. */
HWND find_window_with_item(DWORD process_id, const char *title, int item, int absent_item);
HWND find_dialog(DWORD process_id);
HWND find_box(DWORD process_id);
HWND wait_dialog(DWORD process_id);
HWND wait_box(DWORD process_id);

/* Texts are read wide, as the patcher sets them: window_text_wide and
   item_text_wide give them as they are; window_text and item_text in code
   page 1250, as the tests spell them, whatever the ANSI code page of either
   program ("?" for what the code page lacks). */
std::wstring window_text_wide(HWND window);
std::wstring item_text_wide(HWND dialog, int id);
std::string window_text(HWND window);
std::string item_text(HWND dialog, int id);
bool item_visible(HWND dialog, int id);
bool item_enabled(HWND dialog, int id);
int item_width(HWND dialog, int id); /* in pixels, from the window rectangle */

/* Text, caption and owner (null for none) of a message box. */
std::string box_text(HWND box);
std::wstring box_text_wide(HWND box);
HWND box_owner(HWND box);
/* Presses the box's OK button. */
void dismiss_box(HWND box);

int progress_position(HWND dialog);
int progress_low(HWND dialog);
int progress_high(HWND dialog);

/* The control with the keyboard focus in thread_id, or null. */
HWND focus_of(DWORD thread_id);

/* A mouse click on the dialog's button id (BM_CLICK). */
void click(HWND dialog, int id);
/* Posts key down and up of virtual key vk to the focused control. */
void press_key(const Program &program, HWND dialog, UINT vk);
/* Alt with letter, as the dialog manager sees it: WM_SYSCHAR with the Alt
   bit, posted to the focused control. */
void press_alt(const Program &program, HWND dialog, char letter);

/* Polls until the dialog's control id reads text; false on time-out or when
   the dialog goes. */
bool wait_item_text(HWND dialog, int id, const std::string &text);
/* Polls until thread_id's focus is the dialog's control id. */
bool wait_focus(const Program &program, HWND dialog, int id);

/* Saves a PNG of the whole virtual desktop (ImageMagick's import of the X
   root window) as png_path, a Unix path, and waits until it is there.
   Works only under Wine with an X display; returns false elsewhere. */
bool take_screenshot(const std::string &png_path);

/* The Windows form of a Unix path under Wine ("/tmp/x" -> "Z:\tmp\x");
   the path itself with backslashes elsewhere. */
std::string windows_path(const std::string &path);

/* The Unix form of a Windows path under Wine ("Z:\tmp\x" -> "/tmp/x"), or
   the empty text elsewhere. */
std::string unix_path(const std::string &path);

/* Under Wine only: runs script, lines for /bin/sh, in folder (a Windows
   path) and waits at most timeout_ms for it to end. Returns its exit status
   and puts what it printed (standard output and error) into *output; -1
   when it cannot be run here or does not end in time. */
int run_shell(const std::string &folder, const std::string &script, std::string *output,
              DWORD timeout_ms = 60000);

#endif
