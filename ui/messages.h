#ifndef WYX_UI_MESSAGES_H
#define WYX_UI_MESSAGES_H

#include <stddef.h>

/* Everything the patcher says to the user: the error boxes through which every
   failing operation reports itself, and the catalogue of every text shown in a
   box, the status line, the log, on a button or as a title.

   Each text is defined once, as NUL-terminated code page 1250 bytes (the
   ANSI code page of a Polish Windows): in messages.cpp, or, for the texts that name the
   product or its version, in the release's release_texts.cpp, which the
   build generates from the release file. In box texts a line break is "\n"; texts that
   go into the log end their lines with "\r\n". A text holding "%s" is a
   format with one string argument per "%s", and no other "%" sequence.

   No text reaches the system in the ANSI code page, which is the player's
   own (1252 on an English Windows, 65001 where UTF-8 is chosen): a box's,
   the dialog's and the log's texts are put together here, by compose_text,
   as UTF-16 from a code page 1250 text and its arguments, and handed to
   the wide (W) Win32 calls. The arguments are UTF-8, the form every path
   takes inside the patcher (base/wide_path.h). */

/* The handle (HWND) of the patch dialog, owner of every box; null while
   start-up runs and after the dialog has been destroyed, so that boxes shown
   then have no owner. Read anew by every box. */
extern void *main_window;

/* Shows text in a modal error box: owner main_window, caption MSG_TITLE, the
   error icon. Returns 0, the failure value, once the user has closed it, so
   that a failing operation can report and fail in one statement. */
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

/* The UTF-16 unit of the code page 1250 byte; the five bytes that the code
   page leaves undefined stand for the units of the same number, as
   MultiByteToWideChar(1250, ...) gives them. */
char16_t cp1250_unit(unsigned char byte);

/* 0 for the five bytes code page 1250 leaves undefined (0x81, 0x83, 0x88,
   0x90, 0x98), which no name or text the builder writes may hold; 1 for
   every other byte. */
int cp1250_defined(unsigned char byte);

/* Puts together text (code page 1250) as UTF-16 into to, which holds size
   units (size > 0): each "%s" is replaced by the next argument, UTF-8 text
   (first, then second; a "%s" without an argument left is kept as it is),
   and everything else is converted unit for unit. A character outside the
   basic plane takes two units; a byte of an argument that is no part of a
   well-formed UTF-8 sequence gives U+FFFD. The result is cut to size - 1
   units and always terminated. Returns the units the whole text needs, its
   terminator included; never more than the bytes of text and of the
   arguments together plus one. */
size_t compose_text(char16_t *to, size_t size, const char *text, const char *first, const char *second);

/* Title: the caption of every box and of the patch dialog. */
extern const char MSG_TITLE[];

/* Box texts. */
extern const char MSG_OUT_OF_MEMORY[];       /* no argument */
extern const char MSG_READ_FAILED[];         /* the file that cannot be read */
extern const char MSG_WRITE_FAILED[];        /* the file being written */
extern const char MSG_OPEN_FAILED[];         /* the file that cannot be opened */
extern const char MSG_CREATE_FAILED[];       /* the file that cannot be created */
extern const char MSG_TEMP_FILE_FAILED[];    /* no argument */
extern const char MSG_DELETE_FAILED[];       /* the file being replaced or
                                                removed */
extern const char MSG_RENAME_FAILED[];       /* temporary file, then target */
extern const char MSG_FOLDER_NOT_FOUND[];    /* the install folder as read */
extern const char MSG_REGISTRY_READ_FAILED[];  /* no argument */
extern const char MSG_REGISTRY_WRITE_FAILED[]; /* no argument */
extern const char MSG_UNSUPPORTED_TYPE[];    /* no argument */
extern const char MSG_GUARD_FAILED[];        /* no argument */
extern const char MSG_ALREADY_RUNNING[];     /* no argument */
extern const char MSG_DAMAGED_PATCHER[];     /* the patcher's executable, whose
                                                payload is damaged or cut */
extern const char MSG_OTHER_VERSION[];       /* a file that is neither the old
                                                nor the new content of a step */

/* Status line texts. */
extern const char STATUS_NOT_INSTALLED[];
extern const char STATUS_FOUND[];            /* the install folder */
extern const char STATUS_RUNNING[];
extern const char STATUS_REGISTRY_STEP[];
extern const char STATUS_FAILED[];
extern const char STATUS_SUCCEEDED[];

/* Announcement of a file step: the status line, and the start of its log
   line, without a line end. Argument: the absolute target path. */
extern const char TEXT_FILE_STEP[];
/* Announcement of a removal step, in the same places. Argument: the
   absolute path of the file to be removed. */
extern const char TEXT_REMOVE_STEP[];

/* Pieces of the log. A registry step's line is LOG_KEY_HEAD, the root key's
   short name, LOG_KEY_SEPARATOR, the subkey, LOG_KEY_SEPARATOR, the value
   name and LOG_KEY_TAIL; every step's line is closed by one of the marks. */
extern const char LOG_KEY_HEAD[];
extern const char LOG_KEY_SEPARATOR[];
extern const char LOG_KEY_TAIL[];
extern const char LOG_FAILURE_MARK[];
extern const char LOG_SUCCESS_MARK[];
/* Closes a removal step's line when the file stays: it holds another
   content than the one the release removes. */
extern const char LOG_KEPT_MARK[];
/* A whole log line, for each target found neither old nor new before the
   first write. Argument: the absolute target path. */
extern const char LOG_REFUSED_FILE[];

/* Short names of the predefined registry roots, and the name of any other. */
extern const char ROOT_NAME_HKCR[];
extern const char ROOT_NAME_HKCU[];
extern const char ROOT_NAME_HKLM[];
extern const char ROOT_NAME_HKU[];
extern const char ROOT_NAME_HKPD[];
extern const char ROOT_NAME_HKCC[];
extern const char ROOT_NAME_HKDD[];
extern const char ROOT_NAME_HKPT[];
extern const char ROOT_NAME_HKPN[];
extern const char ROOT_NAME_OTHER[];

/* Button captions; "&" marks the access letter. */
extern const char CAPTION_START[];
extern const char CAPTION_EXIT[];
extern const char CAPTION_STATUS[];
extern const char CAPTION_FIXES[];
extern const char CAPTION_FINISH[];

#endif
