#include "ui/message_box.h"

/* The patcher's code that wyxpack runs (the chunk reader, the difference
   applier) reports its failures through boxes, in the patcher's words and
   code page. wyxpack tells every failure in its own words, one line where
   it calls that code, so its box shows nothing. */
void message_box(void *owner, const char *text, const char *caption, unsigned style)
{
    (void)owner;
    (void)text;
    (void)caption;
    (void)style;
}
