#ifndef WYX_TESTS_SUPPORT_EXPECTED_TEXTS_H
#define WYX_TESTS_SUPPORT_EXPECTED_TEXTS_H

#include <string>

/* The texts of the shipped release as the tests expect the patcher to show
   them, in its dialog, its boxes and its log: spelled here once, in plain
   Polish letters, which the tests' compiler stores as code page 1250
   (-fexec-charset=CP1250), and never taken from the product's catalogue,
   so that a catalogue text that says something else fails the tests. A
   format holds one "%s", which message() (tests/support/scratch.h) fills. */

/* The dialog's caption and the captions of its two buttons. */
const char TITLE[] = "Vantrell PL - PATCH 1.1";
const char START[] = "&Start";
const char EXIT[] = "&Wyjdź";
const char FINISH[] = "&Zakończ";
const char FIXES[] = "Popr&awki";
const char STATUS[] = "St&atus";

/* The status line: no installation found, and the two verdicts. */
const char NOT_INSTALLED[] = "Gra Vantrell PL nie jest zainstalowana.";
const char SUCCEEDED[] = "Uaktualnienie gry Vantrell PL zakończone pomyślnie";
const char FAILED[] = "Uaktualnienie gry Vantrell PL nie powiodło się";
/* The status line while the check before the first write runs. */
const char CHECKING[] = "Sprawdzanie plików...";

/* Boxes; each "%s" is the path of the file the box is about. */
const char ALREADY_RUNNING[] = "Patch jest już uruchomiony.";
const char OPEN_FAILED[] = "Nie można otworzyć pliku \"%s\".";
const char CREATE_FAILED[] = "Nie można utworzyć pliku \"%s\".";
const char READ_FAILED[] = "Nie można odczytać danych z pliku \"%s\".";
const char WRITE_FAILED[] = "Nie można zapisać danych do pliku \"%s\".";
const char DELETE_FAILED[] = "Nie można usunąć pliku \"%s\".";
const char TEMP_FAILED[] = "Nie można utworzyć pliku tymczasowego.";
const char REGISTRY_FAILED[] = "Nie można zmodyfikować wpisów do rejestru";
const char DAMAGED[] = "Plik \"%s\" jest uszkodzony lub niekompletny.\nPobierz aktualizację ponownie.";
/* A step's write that met a full disk, naming its target. */
const char DISK_FULL[] = "Nie można zapisać danych do pliku \"%s\".\nDysk jest pełny.";
/* The drive short of room; its "%u"s are the megabytes the update needs
   and those free, filled first. */
const char NO_ROOM[] = "Za mało miejsca na dysku %s: aktualizacja potrzebuje %u MB, a wolnych jest %u MB.";
const char OTHER_VERSION[] = "Plik \"%s\" jest w innej wersji niż ta, którą uaktualnia ta poprawka.";
const char IN_USE[] = "Plik \"%s\" jest używany przez inny program.\nZamknij grę i uruchom aktualizację ponownie.";
/* "%s" is a folder's path here. */
const char FOLDER_NOT_WRITABLE[] = "Nie można zapisać plików w katalogu \"%s\".";

/* The patcher's exit statuses as README.md lists them: the update
   finished or none was started; nothing written (not installed, or
   refused before the first write); the run stopped before its end (a
   failed step, or closed); a box at start-up before any dialog. */
const long EXIT_CODE_FINISHED = 0;
const long EXIT_CODE_UNTOUCHED = 1;
const long EXIT_CODE_STOPPED = 2;
const long EXIT_CODE_START_FAILED = 3;

/* The marks that end a step's log line: done, failed, a file to be
   removed that the player changed, which stays, and one that is not there,
   so there is nothing to remove. */
const char OK_MARK[] = " OK\r\n";
const char FAILURE_MARK[] = " BŁĄD\r\n";
const char KEPT_MARK[] = " pozostawiony (plik zmieniony)\r\n";
const char LINKED_MARK[] = " pozostawiony (plik dostępny przez dowiązanie)\r\n";
const char ABSENT_MARK[] = " pominięty (brak pliku)\r\n";

/* The game's key as the log names it. */
const char GAME_KEY_LOGGED[] = "HKLM\\Software\\Quorlane\\Vantrell";

/* The status once the installation is found in folder. */
std::string found_status(const std::string &folder);

/* The log lines that announce a step, without their mark (the status line
   shows the same while the step runs): a file step rebuilding or extracting
   path, a removal step removing path, a registry step writing the value
   name of key (its root and key, as "HKCU\Software\Key"). */
std::string file_line(const std::string &path);
std::string removal_line(const std::string &path);
std::string key_line(const std::string &key, const std::string &name);

/* The log lines of a target (its absolute path) that the check before the
   first write refuses: found neither old nor new, not there, held by
   another program. */
std::string refused_line(const std::string &path);
std::string missing_line(const std::string &path);
std::string held_line(const std::string &path);
/* The log line of a folder the run writes in where the check can make no
   file. */
std::string unwritable_folder_line(const std::string &folder);

#endif
