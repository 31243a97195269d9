#ifndef WYX_MESSAGES_ERROR_BOX_H
#define WYX_MESSAGES_ERROR_BOX_H

/* The error boxes through which every failing operation reports itself,
   where it is found: a catalogue text (messages/catalogue.h) and its
   arguments, put together by compose_text (messages/compose_text.h) and
   shown by the program's presenter (messages/message_box.h). */

/* The handle (HWND) of the patch dialog, owner of every box; null while
   start-up runs and after the dialog has been destroyed, so that boxes shown
   then have no owner. Read anew by every box. */
extern void *g_main_window;

/* Shows text in a modal error box: owner g_main_window, caption MSG_TITLE,
   the error icon. Returns 0, the failure value, once the user has closed
   it, so that a failing operation can report and fail in one statement. */
int show_error(const char *text);

/* Shows format with its one "%s" replaced by argument (UTF-8), as
   show_error does.
   The argument is never read as a format: a "%" in it is shown as it is.
   If the text's buffer cannot be allocated, shows MSG_OUT_OF_MEMORY in its
   place. Returns 0. */
int show_error_s(const char *format, const char *argument);

/* As show_error_s, with the two "%s" of format replaced by first and second,
   in that order. Returns 0. */
int show_error_ss(const char *format, const char *first, const char *second);

#endif
