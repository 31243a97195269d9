/* Includes for tests/check_floors.sh: lines 6 and 7 are of floors above. */
#include "base/same_floor.h"
#include "messages/below.h"
#include "release_notes.inc"
#include "resources/resource_ids.h"
#include "payload/above.h"
#  include "ui/top.h"
