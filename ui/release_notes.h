#ifndef WYX_UI_RELEASE_NOTES_H
#define WYX_UI_RELEASE_NOTES_H

/* The release notes the dialog shows before the run and, on demand, after
   it: NUL-terminated code page 1250 text, lines separated by and ending with
   CR LF. One section per version, newest first, each a frame line (118
   '-'), the header "* Vantrell PL <version>:", a frame line and the fix
   items numbered "1. ", "2. ", ... with one empty line between two items;
   the frame line that opens a section closes the one before, and one more
   closes the last. */
extern const char RELEASE_NOTES[];

#endif
