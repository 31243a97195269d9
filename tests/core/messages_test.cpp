#include <gtest/gtest.h>

#include "tests/support/chain_writer.h"
#include "tests/support/fault_heap.h"
#include "tests/support/message_box_recorder.h"
#include "ui/message_box.h"
#include "ui/messages.h"

namespace {

/* The tests are compiled with code page 1250 as their execution character
   set, so these plain literals are an independent spelling of the bytes. */
TEST(Catalogue, TextsAreCodePage1250Bytes)
{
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
    EXPECT_STREQ(LOG_REFUSED_FILE, "Plik \"%s\" nie jest w wersji, którą uaktualnia ta poprawka.\r\n");
}

TEST(ErrorBox, OwnerCaptionAndStyle)
{
    clear_boxes();
    int dialog;
    main_window = &dialog;
    EXPECT_EQ(show_error(MSG_ALREADY_RUNNING), 0);
    main_window = nullptr;
    EXPECT_EQ(show_error(MSG_GUARD_FAILED), 0);
    ASSERT_EQ(recorded_boxes().size(), 2u);
    const RecordedBox &owned = recorded_boxes()[0];
    EXPECT_EQ(owned.owner, &dialog);
    EXPECT_EQ(owned.text, "Patch jest już uruchomiony.");
    EXPECT_EQ(owned.caption, "Vantrell PL - PATCH 1.1");
    EXPECT_EQ(owned.style, 0x10u) << "MB_ICONERROR with a single OK button";
    EXPECT_EQ(recorded_boxes()[1].owner, nullptr) << "no dialog yet: no owner";
}

struct FormatCase {
    const char *format;
    const char *first;
    const char *second; /* null: show_error_s */
    const char *shown;
};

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
        long live = heap_live_blocks();
        int result = c.second ? show_error_ss(c.format, c.first, c.second)
                              : show_error_s(c.format, c.first);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(box_texts(), std::vector<std::string>{c.shown}) << c.first;
        EXPECT_EQ(recorded_boxes()[0].caption, MSG_TITLE);
        EXPECT_EQ(heap_live_blocks(), live) << "the text's buffer is freed";
    }
}

TEST(ErrorBox, BufferThatCannotBeAllocatedShowsOutOfMemoryInstead)
{
    clear_boxes();
    heap_fail_after(0);
    EXPECT_EQ(show_error_ss(MSG_RENAME_FAILED, "a", "b"), 0);
    heap_fail_after(0);
    EXPECT_EQ(show_error_s(MSG_WRITE_FAILED, "a"), 0);
    heap_disarm();
    EXPECT_EQ(box_texts(), (std::vector<std::string>{MSG_OUT_OF_MEMORY, MSG_OUT_OF_MEMORY}));
}

} // namespace
