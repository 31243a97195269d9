/* The benchmarks' presenter: the box as one line on standard error
   (messages/message_box.h). */
#include "messages/message_box.h"

#include <stdio.h>

/* Writes the UTF-16 text to stream as UTF-8 (a lone surrogate as U+FFFD). */
static void put_utf8(FILE *stream, const char16_t *text)
{
    for (const char16_t *at = text; *at; at++) {
        unsigned long point = *at;
        if (point >= 0xD800 && point <= 0xDBFF && at[1] >= 0xDC00 && at[1] <= 0xDFFF) {
            point = 0x10000 + ((point - 0xD800) << 10) + (at[1] - 0xDC00);
            at++;
        } else if (point >= 0xD800 && point <= 0xDFFF) {
            point = 0xFFFD;
        }
        if (point < 0x80) {
            fputc((int)point, stream);
        } else if (point < 0x800) {
            fputc((int)(0xC0 | (point >> 6)), stream);
            fputc((int)(0x80 | (point & 0x3F)), stream);
        } else if (point < 0x10000) {
            fputc((int)(0xE0 | (point >> 12)), stream);
            fputc((int)(0x80 | ((point >> 6) & 0x3F)), stream);
            fputc((int)(0x80 | (point & 0x3F)), stream);
        } else {
            fputc((int)(0xF0 | (point >> 18)), stream);
            fputc((int)(0x80 | ((point >> 12) & 0x3F)), stream);
            fputc((int)(0x80 | ((point >> 6) & 0x3F)), stream);
            fputc((int)(0x80 | (point & 0x3F)), stream);
        }
    }
}

/* Command-line tools have no window: the box becomes one line on standard
   error, "caption: text", with the text's line feeds kept, in UTF-8. */
void message_box(void *owner, const char16_t *text, const char16_t *caption, unsigned style)
{
    (void)owner;
    (void)style;
    put_utf8(stderr, caption);
    fputs(": ", stderr);
    put_utf8(stderr, text);
    fputc('\n', stderr);
}
