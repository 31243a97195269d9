#include "ui/message_box.h"

#include <stdio.h>

/* Command-line tools have no window: the box becomes one line on standard
   error, "caption: text", with the text's line feeds kept. The bytes are
   those of the catalogue (code page 1250). */
void message_box(void *owner, const char *text, const char *caption, unsigned style)
{
    (void)owner;
    (void)style;
    fprintf(stderr, "%s: %s\n", caption, text);
}
