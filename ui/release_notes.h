#ifndef WYX_UI_RELEASE_NOTES_H
#define WYX_UI_RELEASE_NOTES_H

/* The release notes the dialog shows before the run and, on demand, after
   it: NUL-terminated code page 1250 text, lines separated by CR LF, as the
   release's notes file gives them (the shipped release's: one section per
   version, newest first, each a frame line of 118 '-', the header
   "* Vantrell PL <version>:", a frame line and the fix items numbered
   "1. ", "2. ", ... with one empty line between two items; a frame line
   closes the last section, and the text ends with CR LF). */
extern const char RELEASE_NOTES[];

/* The notes as the dialog shows them, UTF-16 (compose_text), put together
   on the first call; never null. */
const char16_t *release_notes_text();

#endif
