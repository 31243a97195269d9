/* The release notes as the dialog shows them (ui/release_notes.h). */
#include "ui/release_notes.h"

#include "messages/compose_text.h"

/* The notes of the release this patcher is built for: release_notes.inc in
   the build folder, one literal of code page 1250 escapes that
   scripts/release_gen.py writes from the release's UTF-8 notes file. */

const char RELEASE_NOTES[] =
#include "release_notes.inc"
    ;

/* One unit per byte of the notes. */
static char16_t g_notes_text[sizeof RELEASE_NOTES];

const char16_t *release_notes_text()
{
    if (!g_notes_text[0])
        compose_text(g_notes_text, sizeof RELEASE_NOTES, RELEASE_NOTES, nullptr, nullptr);
    return g_notes_text;
}
