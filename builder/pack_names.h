#ifndef WYX_BUILDER_PACK_NAMES_H
#define WYX_BUILDER_PACK_NAMES_H

/* The rules a file name of a release must keep so that Windows and the
   patcher can carry it. scripts/release_gen.py keeps the same rules for the
   names a release file lists; tests/support/file_name_cases.txt is the one
   table of cases both are tested against. */

#include <stdint.h>

#include <string>

#include "builder/release_limits.h"

/* Longest file name (code page 1250 bytes, '\' between folders) that fits
   MAX_PATH below an install folder of RELEASE_INSTALL_FOLDER characters, the
   separator and the terminator. */
const uint32_t NAME_LENGTH_LIMIT = 260 - RELEASE_INSTALL_FOLDER - 2;

/* What Windows or the patcher cannot take in part, one part of a file name
   (a file's or a folder's own name, code page 1250), as a phrase that
   follows the name in a message ("holds '?', which Windows names cannot");
   the empty text when the part is fine. In this order: a control character,
   one of <>:"/\|?*, a '.' or ' ' at the end (Windows drops them), a device
   name (CON, PRN, AUX, NUL, COM1-9, LPT1-9, CONIN$, CONOUT$, in any case,
   with any extension, and with the blanks before that extension that
   Windows strips), the name of the patcher's temporary files ("wyx", one to
   four hexadecimal digits, ".tmp", in any case), which its clean-up of
   earlier runs deletes. */
std::string name_part_fault(const std::string &part);

/* name (code page 1250) with every letter in upper case, as Windows compares
   file names: beyond ASCII too ("łódź" and "ŁÓDŹ" are one name). */
std::string windows_folded(const std::string &name);

/* 1 when a and b name the same file on Windows. */
int same_windows_name(const std::string &a, const std::string &b);

#endif
