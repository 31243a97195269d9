/* The benchmarks' presenter: the box as one line on standard error
   (messages/message_box.h). */
#include "messages/message_box.h"

#include <stdint.h>
#include <stdio.h>

#include "messages/utf8.h"

/* Writes the UTF-16 text to stream as UTF-8; a surrogate pair is one code
   point, a lone surrogate becomes U+FFFD (utf8_encode). */
static void put_utf8(FILE *stream, const char16_t *text)
{
    for (const char16_t *at = text; *at; at++) {
        uint32_t point = *at;
        if (point >= 0xD800 && point <= 0xDBFF && at[1] >= 0xDC00 && at[1] <= 0xDFFF) {
            point = 0x10000 + ((point - 0xD800) << 10) + (at[1] - 0xDC00);
            at++;
        }
        unsigned char form[UTF8_MAX_BYTES];
        fwrite(form, 1, utf8_encode(point, form), stream);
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
