#ifndef WYX_BASE_DISK_FULL_H
#define WYX_BASE_DISK_FULL_H

/* A full disk told as what it is. While a sealed run's file step writes
   (update/step_commit.h sets it around the write), g_full_disk_target
   names the step's target, and a write that fails because the disk is
   full (base/wide_path.h: write_failed_full) shows MSG_DISK_FULL naming
   that target in place of the box of the part that failed, which would
   name a temporary file or say only that a file cannot be made. Outside
   (null), every part shows its own box: a payload without a seal runs as
   it always did. */
extern const char *g_full_disk_target;

/* Shows format with its "%s" replaced by name (show_error_s), or, with
   g_full_disk_target set and the failure just met a full disk,
   MSG_DISK_FULL naming the target. Asked right after the failure, before
   any other call. Returns 0. */
int show_write_failure(const char *format, const char *name);

/* 1 when the failure just met is a full disk and g_full_disk_target is set
   (show_write_failure then shows MSG_DISK_FULL), else 0. */
int full_disk_told();

#endif
