#include "ui/message_box.h"

/* Fuzzers expect failures by the million: their boxes go nowhere. */
void message_box(void *, const char *, const char *, unsigned)
{
}
