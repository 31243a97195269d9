/* The box that shows nothing, for programs that run the patcher's code (the
   chunk reader, the difference applier) and tell its failures their own
   way: wyxpack says each in its own words, one line where it calls that
   code; the fuzzers expect failures by the million
   (messages/message_box.h). */
#include "messages/message_box.h"

void message_box(void *, const char16_t *, const char16_t *, unsigned)
{
}
