#ifndef WYX_TESTS_MESSAGE_BOX_RECORDER_H
#define WYX_TESTS_MESSAGE_BOX_RECORDER_H

#include <string>
#include <vector>

/* The unit tests' message box: it shows nothing and records every box, its
   texts as the box got them (UTF-16) and converted back to code page 1250
   ("?" for a character the code page lacks), so that a test can compare
   either with the catalogue's bytes. */
struct RecordedBox {
    void *owner;
    std::string text;
    std::string caption;
    unsigned style;
    std::u16string wide_text;
    std::u16string wide_caption;
};

/* Every box since the last clear_boxes, oldest first. */
const std::vector<RecordedBox> &recorded_boxes();
void clear_boxes();

/* The texts of the recorded boxes, in order (code page 1250). */
std::vector<std::string> box_texts();

#endif
