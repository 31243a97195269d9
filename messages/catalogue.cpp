/* The catalogue's texts (messages/catalogue.h). */
#include "messages/catalogue.h"

/* The texts are written as code page 1250 escapes, so that every compiler
   stores the same bytes; the comment above each gives it in plain letters.
   scripts/cp1250_literal.py makes such a literal from UTF-8 text.
   The texts that name the product or its version (the title, the
   out-of-memory and registry-read texts, the not-installed, found, running,
   failure and success statuses) belong to the release: the build folder's
   release_texts.cpp, written by scripts/release_gen.py from the release
   file. */

/* "Nie można odczytać danych z pliku \"%s\"." */
const char MSG_READ_FAILED[] = "Nie mo\xBFna odczyta\xE6 danych z pliku \"%s\".";
/* "Nie można zapisać danych do pliku \"%s\"." */
const char MSG_WRITE_FAILED[] = "Nie mo\xBFna zapisa\xE6 danych do pliku \"%s\".";
/* "Nie można otworzyć pliku \"%s\"." */
const char MSG_OPEN_FAILED[] = "Nie mo\xBFna otworzy\xE6 pliku \"%s\".";
/* "Nie można utworzyć pliku \"%s\"." */
const char MSG_CREATE_FAILED[] = "Nie mo\xBFna utworzy\xE6 pliku \"%s\".";
/* "Nie można utworzyć pliku tymczasowego." */
const char MSG_TEMP_FILE_FAILED[] = "Nie mo\xBFna utworzy\xE6 pliku tymczasowego.";
/* "Nie można usunąć pliku \"%s\"." */
const char MSG_DELETE_FAILED[] = "Nie mo\xBFna usun\xB9\xE6 pliku \"%s\".";
/* "Nie można zapisać danych do pliku \"%s\".\nDysk jest pełny." */
const char MSG_DISK_FULL[] = "Nie mo\xBFna zapisa\xE6 danych do pliku \"%s\".\nDysk jest pe\xB3ny.";
/* "Za mało miejsca na dysku %s: aktualizacja potrzebuje %u MB, a wolnych jest %u MB." */
const char MSG_DISK_SPACE[] = "Za ma\xB3o miejsca na dysku %s: aktualizacja potrzebuje %u MB, a wolnych jest %u MB.";
/* "Nie można zmienić nazwy pliku z \"%s\"\nna \"%s\".\n
    Po instalacji spróbuj zmienić nazwę pliku ręcznie." */
const char MSG_RENAME_FAILED[] =
    "Nie mo\xBFna zmieni\xE6 nazwy pliku z \"%s\"\nna \"%s\".\n"
    "Po instalacji spr\xF3" "buj zmieni\xE6 nazw\xEA pliku r\xEA" "cznie.";
/* "Nie znaleziono katalogu \"%s\"." */
const char MSG_FOLDER_NOT_FOUND[] = "Nie znaleziono katalogu \"%s\".";
/* "Nie można zmodyfikować wpisów do rejestru" */
const char MSG_REGISTRY_WRITE_FAILED[] = "Nie mo\xBFna zmodyfikowa\xE6 wpis\xF3w do rejestru";
/* "Nieobsługiwany typ wartości rejetru" ("rejetru" as the product has it) */
const char MSG_UNSUPPORTED_TYPE[] = "Nieobs\xB3ugiwany typ warto\x9C" "ci rejetru";
/* "Nie można utworzyć zasobów niezbędnych\ndo przeprowadzenia aktualizacji." */
const char MSG_GUARD_FAILED[] =
    "Nie mo\xBFna utworzy\xE6 zasob\xF3w niezb\xEA" "dnych\ndo przeprowadzenia aktualizacji.";
/* "Patch jest już uruchomiony." */
const char MSG_ALREADY_RUNNING[] = "Patch jest ju\xBF uruchomiony.";

/* "Plik \"%s\" jest uszkodzony lub niekompletny.\nPobierz aktualizację ponownie." */
const char MSG_DAMAGED_PATCHER[] =
    "Plik \"%s\" jest uszkodzony lub niekompletny.\nPobierz aktualizacj\xEA ponownie.";
/* "Plik \"%s\" jest w innej wersji niż ta, którą uaktualnia ta poprawka." */
const char MSG_OTHER_VERSION[] =
    "Plik \"%s\" jest w innej wersji ni\xBF ta, kt\xF3r\xB9 uaktualnia ta poprawka.";
/* "Plik \"%s\" jest używany przez inny program.\n
    Zamknij grę i uruchom aktualizację ponownie." */
const char MSG_FILE_IN_USE[] =
    "Plik \"%s\" jest u\xBFywany przez inny program.\n"
    "Zamknij gr\xEA i uruchom aktualizacj\xEA ponownie.";
/* "Nie można zapisać plików w katalogu \"%s\"." */
const char MSG_FOLDER_NOT_WRITABLE[] = "Nie mo\xBFna zapisa\xE6 plik\xF3w w katalogu \"%s\".";

/* "Sprawdzanie plików..." */
const char STATUS_CHECKING[] = "Sprawdzanie plik\xF3w...";
/* "Uaktualnienie rejestru..." */
const char STATUS_REGISTRY_STEP[] = "Uaktualnienie rejestru...";

/* "Uaktualnianie pliku \"%s\"..." */
const char TEXT_FILE_STEP[] = "Uaktualnianie pliku \"%s\"...";
/* "Usuwanie pliku \"%s\"..." */
const char TEXT_REMOVE_STEP[] = "Usuwanie pliku \"%s\"...";

const char LOG_KEY_HEAD[] = "Uaktualnianie klucza \"";
const char LOG_KEY_SEPARATOR[] = "\\";
const char LOG_KEY_TAIL[] = "\"...";
/* " BŁĄD\r\n" */
const char LOG_FAILURE_MARK[] = " B\xA3\xA5" "D\r\n";
const char LOG_SUCCESS_MARK[] = " OK\r\n";
const char LOG_KEPT_MARK[] = " pozostawiony (plik zmieniony)\r\n";
/* " pozostawiony (plik dostępny przez dowiązanie)\r\n" */
const char LOG_LINKED_MARK[] = " pozostawiony (plik dost\xEApny przez dowi\xB9zanie)\r\n";
/* " pominięty (brak pliku)\r\n" */
const char LOG_ABSENT_MARK[] = " pomini\xEAty (brak pliku)\r\n";
/* "Plik \"%s\" nie jest w wersji, którą uaktualnia ta poprawka.\r\n" */
const char LOG_REFUSED_FILE[] = "Plik \"%s\" nie jest w wersji, kt\xF3r\xB9 uaktualnia ta poprawka.\r\n";
/* "Brak pliku \"%s\".\r\n" */
const char LOG_MISSING_FILE[] = "Brak pliku \"%s\".\r\n";
/* "Plik \"%s\" jest używany przez inny program.\r\n" */
const char LOG_HELD_FILE[] = "Plik \"%s\" jest u\xBFywany przez inny program.\r\n";
/* "Nie można otworzyć pliku \"%s\".\r\n" */
const char LOG_UNOPENED_FILE[] = "Nie mo\xBFna otworzy\xE6 pliku \"%s\".\r\n";
/* "Nie można odczytać danych z pliku \"%s\".\r\n" */
const char LOG_UNREADABLE_FILE[] = "Nie mo\xBFna odczyta\xE6 danych z pliku \"%s\".\r\n";
/* "Nie można zapisać plików w katalogu \"%s\".\r\n" */
const char LOG_UNWRITABLE_FOLDER[] = "Nie mo\xBFna zapisa\xE6 plik\xF3w w katalogu \"%s\".\r\n";

const char ROOT_NAME_HKCR[] = "HKCR";
const char ROOT_NAME_HKCU[] = "HKCU";
const char ROOT_NAME_HKLM[] = "HKLM";
const char ROOT_NAME_HKU[] = "HKU";
const char ROOT_NAME_HKPD[] = "HKPD";
const char ROOT_NAME_HKCC[] = "HKCC";
const char ROOT_NAME_HKDD[] = "HKDD";
const char ROOT_NAME_HKPT[] = "HKPT";
const char ROOT_NAME_HKPN[] = "HKPN";
const char ROOT_NAME_OTHER[] = "\\";

const char CAPTION_START[] = "&Start";
/* "&Wyjdź" */
const char CAPTION_EXIT[] = "&Wyjd\x9F";
const char CAPTION_STATUS[] = "St&atus";
const char CAPTION_FIXES[] = "Popr&awki";
/* "&Zakończ" */
const char CAPTION_FINISH[] = "&Zako\xF1" "cz";
