/* The log lines and statuses that the tests expect, put together from the
   plain-letter texts of expected_texts.h. */

#include "tests/support/expected_texts.h"

std::string found_status(const std::string &folder)
{
    return "Znaleziono grę Vantrell PL w katalogu \"" + folder + "\"";
}

std::string file_line(const std::string &path)
{
    // No line break here: the mark appended later, such as OK_MARK, brings it.
    return "Uaktualnianie pliku \"" + path + "\"...";
}

std::string removal_line(const std::string &path)
{
    return "Usuwanie pliku \"" + path + "\"...";
}

std::string key_line(const std::string &key, const std::string &name)
{
    // Key "HKCU\Software\Key" and name "Folder" are shown as one path, "HKCU\Software\Key\Folder".
    return "Uaktualnianie klucza \"" + key + "\\" + name + "\"...";
}

std::string refused_line(const std::string &path)
{
    // This line has no mark after it, so it carries its own line break. The path is joined in, not
    // formatted, so a "%" in it stays as it is.
    return "Plik \"" + path + "\" nie jest w wersji, którą uaktualnia ta poprawka.\r\n";
}

std::string missing_line(const std::string &path)
{
    return "Brak pliku \"" + path + "\".\r\n";
}

std::string held_line(const std::string &path)
{
    return "Plik \"" + path + "\" jest używany przez inny program.\r\n";
}

std::string unwritable_folder_line(const std::string &folder)
{
    return "Nie można zapisać plików w katalogu \"" + folder + "\".\r\n";
}
