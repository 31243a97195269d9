#ifndef WYX_BUILDER_CP1250_H
#define WYX_BUILDER_CP1250_H

#include <string>

/* Names and texts between the builder's two worlds: files on Linux carry
   UTF-8 names, the patcher's manifest and texts are code page 1250 (the ANSI
   code page of a Polish Windows). Bytes below 0x80 are the same in both. */

/* The UTF-8 form of the code page 1250 text cp1250 into *utf8. Returns 0
   when it holds a byte that code page 1250 leaves undefined (0x81, 0x83,
   0x88, 0x90, 0x98); *utf8 then holds the text up to there. */
int utf8_from_cp1250(const std::string &cp1250, std::string *utf8);

/* The code page 1250 form of the UTF-8 text utf8 into *cp1250. Returns 0
   when it is no valid UTF-8 or holds a character code page 1250 cannot
   carry; *where then tells the byte offset of that character in utf8. */
int cp1250_from_utf8(const std::string &utf8, std::string *cp1250, size_t *where);

#endif
