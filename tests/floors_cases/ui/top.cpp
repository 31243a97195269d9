/* Includes for tests/check_floors.sh: the top floor stands on every other. */
#include "builder/below.h"
#include "messages/bottom.h"
