/* The commit of a program without a window to keep answering
   (base/safe_write.h): at once, on the calling thread. The patcher links its
   own, in ui/step_yield_win32.cpp, which is then taken in place of this one. */
#include <io.h>

#include "base/safe_write.h"

int commit_to_disk(int descriptor)
{
    return _commit(descriptor) == 0;
}
