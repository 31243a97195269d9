#ifndef WYX_MESSAGES_COMPOSE_TEXT_H
#define WYX_MESSAGES_COMPOSE_TEXT_H

#include <stddef.h>

/* Text composition: a catalogue text (code page 1250, messages/catalogue.h)
   and its arguments put together as UTF-16.

   No text reaches the system in the ANSI code page, which is the player's
   own (1252 on an English Windows, 65001 where UTF-8 is chosen): a box's,
   the dialog's and the log's texts are put together here, by compose_text,
   as UTF-16 from a code page 1250 text and its arguments, and handed to
   the wide (W) Win32 calls. The arguments are UTF-8, the form every path
   takes inside the patcher (base/wide_path.h). */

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

#endif
