#ifndef WYX_TESTS_CASE_NAME_H
#define WYX_TESTS_CASE_NAME_H

#include <ctype.h>

#include <string>

#include <gtest/gtest.h>

/* Test name of a row of a case table: the row's name field, every character
   other than a letter or digit made '_'. */
template <typename Case> std::string case_name(const testing::TestParamInfo<Case> &info)
{
    std::string n;
    for (const char *p = info.param.name; *p; p++)
        n += isalnum((unsigned char)*p) ? *p : '_';
    return n;
}

#endif
