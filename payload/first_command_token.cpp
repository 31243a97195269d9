/*
 * Copies a command line's first token, up to a space or its closing quote, into a new heap string.
 */
#include <string.h>

#include "base/heap.h"
#include "payload/own_exe_path.h"

char *first_command_token(const char *command_line)
{
    const char *start = command_line;
    char end_mark = ' ';
    if (*start == '"') {
        start++;
        end_mark = '"';
    }
    const char *end = start;
    // With no end mark, the token runs to the terminator; `"a b" c` gives `a b`.
    while (*end && *end != end_mark)
        end++;
    size_t length = (size_t)(end - start);
    char *token = static_cast<char *>(heap_alloc(length + 1));
    if (!token)
        return nullptr;
    memcpy(token, start, length);
    token[length] = '\0';
    return token;
}
