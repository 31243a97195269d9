/*
 * Checks the message texts byte by byte and the boxes that show them. The show_error functions run
 * against a recorder, which keeps each box's owner, caption, style and text, so a test clears the
 * recorder, makes its calls and reads the boxes back. Arguments go in as UTF-8 and are compared in
 * the box as UTF-16, while the catalogue's own texts are in code page 1250. The fault heap shows
 * that the composed text is freed and what appears when its buffer cannot be had.
 */
#include <gtest/gtest.h>

#include "messages/catalogue.h"
#include "messages/compose_text.h"
#include "messages/error_box.h"
#include "messages/message_box.h"
#include "tests/support/chain_writer.h"
#include "tests/support/fault_heap.h"
#include "tests/support/message_box_recorder.h"
#include "tests/support/text_forms.h"

namespace {

/* The tests are compiled with code page 1250 as their execution character
   set, so these plain literals are an independent spelling of the bytes. */
TEST(Catalogue, TextsAreCodePage1250Bytes)
{
    // Spelled as numbers, these two checks hold whatever character set the test is compiled with:
    // 0xA3 is Ł, 0xA5 is Ą and, in the next one, 0x9F is ź.
    EXPECT_EQ(bytes_of(LOG_FAILURE_MARK), (Bytes{0x20, 0x42, 0xA3, 0xA5, 0x44, 0x0D, 0x0A}));
    EXPECT_EQ(bytes_of(CAPTION_EXIT), (Bytes{'&', 'W', 'y', 'j', 'd', 0x9F}));
    EXPECT_STREQ(MSG_OUT_OF_MEMORY,
                 "Za mało pamięci do przeprowadzenia\nprocesu aktualizacji Vantrell PL.");
    EXPECT_STREQ(MSG_RENAME_FAILED, "Nie można zmienić nazwy pliku z \"%s\"\nna \"%s\".\n"
                                    "Po instalacji spróbuj zmienić nazwę pliku ręcznie.");
    EXPECT_STREQ(MSG_UNSUPPORTED_TYPE, "Nieobsługiwany typ wartości rejetru");
    EXPECT_STREQ(MSG_GUARD_FAILED,
                 "Nie można utworzyć zasobów niezbędnych\ndo przeprowadzenia aktualizacji.");
    EXPECT_STREQ(STATUS_FOUND, "Znaleziono grę Vantrell PL w katalogu \"%s\"");
    EXPECT_STREQ(STATUS_SUCCEEDED, "Uaktualnienie gry Vantrell PL zakończone pomyślnie");
    EXPECT_STREQ(STATUS_FAILED, "Uaktualnienie gry Vantrell PL nie powiodło się");
    EXPECT_STREQ(CAPTION_FINISH, "&Zakończ");
    EXPECT_STREQ(MSG_DELETE_FAILED, "Nie można usunąć pliku \"%s\".");
    // The log lines compared here end in \r\n, while the box texts break their lines with a bare
    // \n.
    EXPECT_STREQ(LOG_REFUSED_FILE, "Plik \"%s\" nie jest w wersji, którą uaktualnia ta poprawka.\r\n");
    EXPECT_STREQ(LOG_MISSING_FILE, "Brak pliku \"%s\".\r\n");
    EXPECT_STREQ(LOG_HELD_FILE, "Plik \"%s\" jest używany przez inny program.\r\n");
    EXPECT_STREQ(LOG_UNOPENED_FILE, "Nie można otworzyć pliku \"%s\".\r\n");
    EXPECT_STREQ(LOG_UNREADABLE_FILE, "Nie można odczytać danych z pliku \"%s\".\r\n");
    EXPECT_STREQ(LOG_LINKED_MARK, " pozostawiony (plik dostępny przez dowiązanie)\r\n");
    EXPECT_STREQ(LOG_ABSENT_MARK, " pominięty (brak pliku)\r\n");
    EXPECT_STREQ(MSG_DISK_FULL, "Nie można zapisać danych do pliku \"%s\".\nDysk jest pełny.");
    // The order of the placeholders is part of the text: the disk first, then the megabytes
    // needed, then those free.
    EXPECT_STREQ(MSG_DISK_SPACE, "Za mało miejsca na dysku %s: aktualizacja potrzebuje %u MB, a wolnych jest %u MB.");
    EXPECT_STREQ(MSG_FILE_IN_USE, "Plik \"%s\" jest używany przez inny program.\n"
                                  "Zamknij grę i uruchom aktualizację ponownie.");
    EXPECT_STREQ(MSG_FOLDER_NOT_WRITABLE, "Nie można zapisać plików w katalogu \"%s\".");
    EXPECT_STREQ(LOG_UNWRITABLE_FOLDER, "Nie można zapisać plików w katalogu \"%s\".\r\n");
    EXPECT_STREQ(STATUS_CHECKING, "Sprawdzanie plików...");
}

TEST(ErrorBox, OwnerCaptionAndStyle)
{
    clear_boxes();
    int dialog;
    // The address of a local serves as the window, since the test only compares it. It is taken
    // back before the second call, which also keeps the global from pointing at a dead variable
    // after the test.
    g_main_window = &dialog;
    EXPECT_EQ(show_error(MSG_ALREADY_RUNNING), 0);
    g_main_window = nullptr;
    EXPECT_EQ(show_error(MSG_GUARD_FAILED), 0);
    ASSERT_EQ(recorded_boxes().size(), 2u);
    const RecordedBox &owned = recorded_boxes()[0];
    EXPECT_EQ(owned.owner, &dialog);
    EXPECT_EQ(owned.text, "Patch jest już uruchomiony.");
    EXPECT_EQ(owned.caption, "Vantrell PL - PATCH 1.1");
    EXPECT_EQ(owned.style, 0x10u) << "MB_ICONERROR with a single OK button";
    EXPECT_EQ(recorded_boxes()[1].owner, nullptr) << "no dialog yet: no owner";
}

/* The arguments are given in code page 1250, as the tests spell texts, and
   handed over as the patcher holds them, UTF-8. */
struct FormatCase {
    const char *format;
    const char *first;
    const char *second; /* null: show_error_s */
    const char *shown;
};

// The first case puts %s, %d and %n inside the argument: they have to come out as plain
// characters, so an inserted argument is never read as a format again. Empty arguments leave just
// the quotes around them.
const FormatCase FORMAT_CASES[] = {
    {MSG_OPEN_FAILED, "C:\\Gry\\100%s%d%n.exe", nullptr,
     "Nie można otworzyć pliku \"C:\\Gry\\100%s%d%n.exe\"."},
    {MSG_READ_FAILED, "", nullptr, "Nie można odczytać danych z pliku \"\"."},
    {MSG_FOLDER_NOT_FOUND, "C:\\Gry\\Łódź", nullptr, "Nie znaleziono katalogu \"C:\\Gry\\Łódź\"."},
    {MSG_RENAME_FAILED, "C:\\g\\wyx1.tmp", "C:\\g\\a.exe",
     "Nie można zmienić nazwy pliku z \"C:\\g\\wyx1.tmp\"\nna \"C:\\g\\a.exe\".\n"
     "Po instalacji spróbuj zmienić nazwę pliku ręcznie."},
    {MSG_RENAME_FAILED, "", "", "Nie można zmienić nazwy pliku z \"\"\nna \"\".\n"
                                "Po instalacji spróbuj zmienić nazwę pliku ręcznie."},
};

TEST(ErrorBox, FormattedTextsShowTheirArgumentsUnchanged)
{
    for (const FormatCase &c : FORMAT_CASES) {
        clear_boxes();
        // Counted before the call and compared after it, so a block the call leaves behind shows
        // as a difference.
        long live = heap_live_blocks();
        std::string first = utf8_of_cp1250(c.first), second = c.second ? utf8_of_cp1250(c.second) : "";
        int result = c.second ? show_error_ss(c.format, first.c_str(), second.c_str())
                              : show_error_s(c.format, first.c_str());
        EXPECT_EQ(result, 0);
        EXPECT_EQ(box_texts(), std::vector<std::string>{c.shown}) << c.first;
        ASSERT_EQ(recorded_boxes().size(), 1u);
        // The wide text is what the box was given; it is compared as well as the narrow form
        // above, so a wrong conversion of a Polish letter shows.
        EXPECT_TRUE(recorded_boxes()[0].wide_text == utf16_of_cp1250(c.shown)) << c.first;
        EXPECT_TRUE(recorded_boxes()[0].wide_caption == utf16_of_cp1250(MSG_TITLE));
        EXPECT_EQ(recorded_boxes()[0].caption, MSG_TITLE);
        EXPECT_EQ(heap_live_blocks(), live) << "the text's buffer is freed";
    }
}

/* What the ANSI code page could not hold reaches the box as it is: a
   character outside code page 1250 (fullwidth V, U+FF36), one outside the
   basic plane (U+1F3AE, two units), and bytes that are no UTF-8 (one
   U+FFFD each). */
TEST(ErrorBox, ArgumentsOutsideTheCodePageArriveWhole)
{
    // The first literal is split after \xB6 because the a that follows would be read as another
    // hex digit. In the last case none of the six bytes forms a valid character, neither the
    // overlong C0 AF nor the surrogate ED A0 80 nor the lone B3, hence six U+FFFD.
    struct Case {
        const char *argument;
        std::u16string folder;
    } cases[] = {
        {"C:\\Gry\\\xEF\xBC\xB6" "antrell PL", u"C:\\Gry\\\uFF36antrell PL"},
        {"C:\\\xF0\x9F\x8E\xAE", u"C:\\\U0001F3AE"},
        {"C:\\\xC0\xAF\xED\xA0\x80\xB3", u"C:\\\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
    };
    for (const Case &c : cases) {
        clear_boxes();
        show_error_s(MSG_FOLDER_NOT_FOUND, c.argument);
        ASSERT_EQ(recorded_boxes().size(), 1u);
        EXPECT_TRUE(recorded_boxes()[0].wide_text == u"Nie znaleziono katalogu \"" + c.folder + u"\".")
            << c.argument;
    }
}

/* A text is cut to the room given, and the units it needs are told. */
TEST(ComposeText, CutsToTheRoomAndTellsTheWholeSize)
{
    char16_t room[8];
    // The whole text is 4 + 4 + 1 = 9 units, 10 with the terminator. A room of 8 keeps 7 of them
    // and still ends in a zero, so the last letter of the name and the ! are lost.
    EXPECT_EQ(compose_text(room, 8, "Gra %s!", "\xC5\x81\xC3\xB3" "d\xC5\xBA", nullptr), 10u);
    EXPECT_TRUE(std::u16string(room) == u"Gra \u0141\u00F3d");
    // Seven characters and the terminator fill the room exactly, so nothing is cut.
    EXPECT_EQ(compose_text(room, 8, "100%s%d", nullptr, nullptr), 8u) << "a %s without argument stays";
    EXPECT_TRUE(std::u16string(room) == u"100%s%d");
}

TEST(ErrorBox, BufferThatCannotBeAllocatedShowsOutOfMemoryInstead)
{
    clear_boxes();
    heap_fail_after(0);
    EXPECT_EQ(show_error_ss(MSG_RENAME_FAILED, "a", "b"), 0);
    // Armed anew so that the second function also meets a failing allocation.
    heap_fail_after(0);
    EXPECT_EQ(show_error_s(MSG_WRITE_FAILED, "a"), 0);
    // Disarmed before the results are compared, so the failure does not reach later tests.
    heap_disarm();
    EXPECT_EQ(box_texts(), (std::vector<std::string>{MSG_OUT_OF_MEMORY, MSG_OUT_OF_MEMORY}));
}

} // namespace
