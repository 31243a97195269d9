/* The error boxes: a text and its arguments put together and handed to the
   program's presenter (messages/error_box.h). */
#include "messages/error_box.h"

#include <stddef.h>
#include <string.h>

#include "messages/catalogue.h"
#include "messages/compose_text.h"
#include "messages/heap.h"
#include "messages/message_box.h"

void *g_main_window = 0;

namespace {

/* A box's caption and a text without arguments fit here; a longer one is
   cut. */
enum { BOX_TEXT_UNITS = 1024 };

} // namespace

int show_error(const char *text)
{
    char16_t caption[BOX_TEXT_UNITS];
    char16_t shown[BOX_TEXT_UNITS];
    compose_text(caption, BOX_TEXT_UNITS, MSG_TITLE, nullptr, nullptr);
    compose_text(shown, BOX_TEXT_UNITS, text, nullptr, nullptr);
    message_box(g_main_window, shown, caption, ERROR_BOX_STYLE);
    return 0;
}

/* Shows format with its arguments. Every "%s" of the format is two bytes that
   the result does not hold, and no byte gives more than one unit, so the
   length of the format plus those of the arguments always leaves room for
   the terminator. */
static int show_formatted(const char *format, const char *first, const char *second)
{
    size_t size = strlen(format) + strlen(first) + (second ? strlen(second) : 0);
    char16_t *text = static_cast<char16_t *>(heap_alloc(size * sizeof(char16_t)));
    if (!text)
        return show_error(MSG_OUT_OF_MEMORY);
    char16_t caption[BOX_TEXT_UNITS];
    compose_text(caption, BOX_TEXT_UNITS, MSG_TITLE, nullptr, nullptr);
    compose_text(text, size, format, first, second);
    message_box(g_main_window, text, caption, ERROR_BOX_STYLE);
    heap_free(text);
    return 0;
}

int show_error_s(const char *format, const char *argument)
{
    return show_formatted(format, argument, 0);
}

int show_error_ss(const char *format, const char *first, const char *second)
{
    return show_formatted(format, first, second);
}
