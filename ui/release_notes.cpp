#include "ui/release_notes.h"

/* The notes of the release this patcher is built for: release_notes.inc in
   the build folder, one literal of code page 1250 escapes that
   scripts/release_gen.py writes from the release's UTF-8 notes file. */

const char RELEASE_NOTES[] =
#include "release_notes.inc"
    ;
