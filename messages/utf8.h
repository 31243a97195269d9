#ifndef WYX_MESSAGES_UTF8_H
#define WYX_MESSAGES_UTF8_H

/* The one UTF-8 codec of the product: every path inside the patcher and
   the builder is UTF-8, and every conversion to or from it goes through
   these two functions, so that one rule says what is well-formed.

   Well-formed is what RFC 3629 allows: a byte below 0x80 alone, or a lead
   byte 0xC2-0xF4 followed by its one to three continuation bytes
   (0x80-0xBF), holding a code point that no shorter form can hold (no
   overlong form), that is no surrogate (U+D800-U+DFFF) and that is at most
   U+10FFFF. */

#include <stddef.h>
#include <stdint.h>

/* The longest UTF-8 form of one code point. */
enum { UTF8_MAX_BYTES = 4 };

/* Reads the character that starts text, of which length bytes may be read
   (a NUL byte is a character like any other: a caller with a terminated
   text passes the length before the terminator). Returns the bytes of its
   form, 1 to 4, and writes the code point to *point; returns 0 when length
   is 0 or text starts no well-formed form (a continuation byte, 0xC0,
   0xC1 or 0xF5-0xFF, a form cut short by a byte that continues nothing or
   by the end of the length, an overlong form, a surrogate, a point past
   U+10FFFF), and leaves *point as it was. Reads at most 4 bytes. */
size_t utf8_decode(const unsigned char *text, size_t length, uint32_t *point);

/* Writes the UTF-8 form of point to to, which has room for UTF8_MAX_BYTES,
   and returns its bytes, 1 to 4. A surrogate or a point past U+10FFFF,
   which has no form, is written as U+FFFD (3 bytes). */
size_t utf8_encode(uint32_t point, unsigned char *to);

#endif
