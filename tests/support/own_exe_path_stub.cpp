/*
 * Holds one path, converted when it is set, and gives each caller of own_exe_path a new heap copy.
 */
#include "tests/support/own_exe_path_stub.h"

#include <string.h>

#include "messages/heap.h"
#include "payload/own_exe_path.h"
#include "tests/support/text_forms.h"

static std::string current;

void set_own_exe_path(const std::string &path)
{
    current = utf8_of_cp1250(path);
}

char *own_exe_path(void)
{
    // An armed heap fault makes this null, which is passed on to the caller.
    char *copy = static_cast<char *>(heap_alloc(current.size() + 1));
    if (copy)
        memcpy(copy, current.c_str(), current.size() + 1);
    return copy;
}
