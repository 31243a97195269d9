#ifndef WYX_BUILDER_PACK_REPORT_H
#define WYX_BUILDER_PACK_REPORT_H

#include <stdio.h>

/* How wyxpack reports: every failure is one line on standard error,
   "wyxpack: FILE: what is wrong", shown once where it is found; the kind of
   the first failure becomes the exit code of the program. */

/* Exit codes of wyxpack (documented in its --help). */
enum PackStatus {
    PACK_OK = 0,          /* the command did what it was asked */
    PACK_BAD_INPUT = 1,   /* bad command line, missing or unusable input */
    PACK_MISMATCH = 2,    /* verify: a step did not give NEWDIR's file */
    PACK_IO_FAILED = 3,   /* a read or write failed on an open file, or an
                             output file could not be created */
};

/* The exit status so far: PACK_OK until the first pack_fail, then the
   status that call gave. */
extern int g_pack_status;

/* Prints "wyxpack: FILE: " (or "wyxpack: " when file is null) and then the
   printf-style format with its arguments and a line feed on standard error,
   and records status unless a failure was recorded before. Returns 0, so
   that a failing function can report and fail in one statement. */
int pack_fail(int status, const char *file, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

/* Fails (PACK_BAD_INPUT) naming path, given for option, when it is no
   existing folder; nonzero when it is. */
int require_folder(const char *path, const char *option);

/* Where progress lines go: standard error when it is a terminal (set by
   main through stderr_is_terminal), otherwise null, and then nothing is
   printed. */
extern FILE *g_pack_progress;

/* Rewrites the current progress line: "\r" + "wyxpack: " + text, padded to
   clear what the previous line left. Nothing when g_pack_progress is null. */
void progress_show(const char *format, ...) __attribute__((format(printf, 1, 2)));

/* Ends the current progress line, if one is shown, with a line feed. */
void progress_end(void);

/* one when count is 1, else many: the noun of a count line ("1 step",
   "2 steps"). */
const char *plural(unsigned long long count, const char *one, const char *many);

/* Nonzero when the process's standard error is a terminal (console).
   Defined with the platform's file calls (pack_files_posix.cpp,
   pack_files_win32.cpp). */
int stderr_is_terminal(void);

#endif
