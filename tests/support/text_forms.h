#ifndef WYX_TESTS_TEXT_FORMS_H
#define WYX_TESTS_TEXT_FORMS_H

#include <string>

/* The forms a text takes in the tests: code page 1250 bytes (the
   catalogue's, and the tests' own literals, compiled with
   -fexec-charset=CP1250), UTF-8 (the patcher's paths) and UTF-16 (what the
   patcher hands to the system). The code page's table is the tests' own,
   written apart from the product's. */

std::u16string utf16_of_cp1250(const std::string &text);

/* "?" for what the code page lacks. */
std::string cp1250_of_utf16(const std::u16string &text);

std::string utf8_of_utf16(const std::u16string &text);
std::u16string utf16_of_utf8(const std::string &text);

/* A test's code page 1250 path as the patcher takes it. */
std::string utf8_of_cp1250(const std::string &text);
std::string cp1250_of_utf8(const std::string &text);

#endif
