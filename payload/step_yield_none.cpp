/* The yield point of a program without a window to keep answering
   (payload/step_yield.h): every step runs to its end. The patcher links its
   own, ui/step_yield_win32.cpp, which is then taken in place of this one. */
#include "payload/step_yield.h"

int step_yield()
{
    return 1;
}

int step_stopped()
{
    return 0;
}
