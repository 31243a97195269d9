/*
 * Reads a table of file-name cases and checks name_part_fault and same_windows_name against it.
 * table_rows splits the file into tab-separated fields, and the test passes the name fields
 * through decoded before calling the rules. A row starting with "part" holds a name and its
 * expected fault; one starting with "same" or "differ" holds two names to compare.
 */
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "builder/cp1250.h"
#include "builder/pack_names.h"

/* The builder's file-name rules against the one table of cases that the
   release generator's tests run too (tests/support/file_name_cases.txt). */

namespace {

/* A field of the table: UTF-8 with \xNN for the character U+00NN (below
   U+0080), turned into code page 1250. */
std::string decoded(const std::string &field)
{
    std::string utf8;
    for (size_t i = 0; i < field.size(); i++) {
        if (field.compare(i, 2, "\\x") == 0) {
            utf8 += (char)strtol(field.substr(i + 2, 2).c_str(), nullptr, 16);
            // Three here and one from the loop step over the four characters of an escape, so \x41
            // becomes a single "A".
            i += 3;
        } else {
            utf8 += field[i];
        }
    }
    std::string cp1250;
    size_t where = 0;
    EXPECT_TRUE(cp1250_from_utf8(utf8, &cp1250, &where)) << field;
    return cp1250;
}

std::vector<std::vector<std::string>> table_rows()
{
    std::vector<std::vector<std::string>> rows;
    FILE *file = fopen(WYX_NAME_CASES, "rb");
    // ASSERT_NE needs a function returning void, so the failure is recorded here and the check
    // below leaves with no rows.
    EXPECT_NE(file, nullptr) << WYX_NAME_CASES;
    if (!file)
        return rows;
    std::string text;
    char block[4096];
    for (size_t got; (got = fread(block, 1, sizeof block, file)) > 0;)
        text.append(block, got);
    fclose(file);
    size_t from = 0;
    // A line counts only once its newline is found, so the table's last row must end in one.
    for (size_t end; (end = text.find('\n', from)) != std::string::npos; from = end + 1) {
        std::string line = text.substr(from, end - from);
        if (line.empty() || line[0] == '#')
            continue;
        std::vector<std::string> fields;
        size_t at = 0;
        for (size_t tab; (tab = line.find('\t', at)) != std::string::npos; at = tab + 1)
            fields.push_back(line.substr(at, tab - at));
        fields.push_back(line.substr(at));
        rows.push_back(fields);
    }
    return rows;
}

TEST(NameRules, TheTableOfCases)
{
    std::vector<std::vector<std::string>> rows = table_rows();
    // Without this, an empty table would pass with nothing checked.
    ASSERT_FALSE(rows.empty());
    for (const std::vector<std::string> &row : rows) {
        ASSERT_EQ(row.size(), 3u) << row[0];
        if (row[0] == "part") {
            std::string want = row[2] == "-" ? "" : row[2];
            EXPECT_EQ(name_part_fault(decoded(row[1])), want) << row[1];
        } else {
            ASSERT_TRUE(row[0] == "same" || row[0] == "differ") << row[0];
            EXPECT_EQ(same_windows_name(decoded(row[1]), decoded(row[2])), row[0] == "same")
                << row[1] << " / " << row[2];
        }
    }
}

}  // namespace
