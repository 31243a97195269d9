#ifndef WYX_TESTS_MESSAGE_BOX_RECORDER_H
#define WYX_TESTS_MESSAGE_BOX_RECORDER_H

#include <string>
#include <vector>

/* The unit tests' message box: it shows nothing and records every box. */
struct RecordedBox {
    void *owner;
    std::string text;
    std::string caption;
    unsigned style;
};

/* Every box since the last clear_boxes, oldest first. */
const std::vector<RecordedBox> &recorded_boxes();
void clear_boxes();

/* The texts of the recorded boxes, in order. */
std::vector<std::string> box_texts();

#endif
