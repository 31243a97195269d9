/*
 * Defines message_box so that each call is appended to one static list, which tests read whole or
 * as texts and empty between cases.
 */
#include "tests/support/message_box_recorder.h"

#include "messages/message_box.h"
#include "tests/support/text_forms.h"

static std::vector<RecordedBox> boxes;

void message_box(void *owner, const char16_t *text, const char16_t *caption, unsigned style)
{
    boxes.push_back(RecordedBox{owner, cp1250_of_utf16(text), cp1250_of_utf16(caption), style, text, caption});
}

// The reference is to the live list: later boxes appear in it and clear_boxes empties it.
const std::vector<RecordedBox> &recorded_boxes()
{
    return boxes;
}

void clear_boxes()
{
    boxes.clear();
}

std::vector<std::string> box_texts()
{
    std::vector<std::string> texts;
    for (const RecordedBox &b : boxes)
        texts.push_back(b.text);
    return texts;
}
