#include "ui/message_box.h"

/* The box that shows nothing, for programs that run the patcher's code (the
   chunk reader, the difference applier) and tell its failures their own
   way: wyxpack says each in its own words, one line where it calls that
   code; the fuzzers expect failures by the million. */
void message_box(void *, const char16_t *, const char16_t *, unsigned)
{
}
