#include <windows.h>

#include "payload/own_exe_path.h"

char *own_exe_path(void)
{
    return first_command_token(GetCommandLineA());
}
