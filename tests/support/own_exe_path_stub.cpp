#include "tests/support/own_exe_path_stub.h"

#include "payload/own_exe_path.h"

static std::string current;

void set_own_exe_path(const std::string &path)
{
    current = path;
}

char *own_exe_path(void)
{
    return first_command_token(("\"" + current + "\"").c_str());
}
