/*
 * Runs first_command_token over a table of quoted and plain command lines, freeing each returned
 * token with heap_free, then makes the allocation fail and expects null.
 */
#include <gtest/gtest.h>

#include "base/heap.h"
#include "payload/own_exe_path.h"
#include "tests/support/fault_heap.h"

namespace {

/* The patcher's own path is the first token of its command line. */
struct TokenCase {
    const char *command_line;
    const char *token;
};

// An opening quote runs to the next quote or, lacking one, to the end. Without a quote the token
// stops at the first space, not at a tab.
const TokenCase TOKEN_CASES[] = {
    {"\"C:\\Program Files\\Gra\\patch.exe\" -x y", "C:\\Program Files\\Gra\\patch.exe"},
    {"\"C:\\no closing quote\\patch.exe -x", "C:\\no closing quote\\patch.exe -x"},
    {"C:\\Gry\\patch.exe -x", "C:\\Gry\\patch.exe"},
    {"C:\\Gry\\tab\tpatch.exe arg", "C:\\Gry\\tab\tpatch.exe"},
    {"patch.exe", "patch.exe"},
    {"\"\" rest", ""},
    {"", ""},
    {" leading space", ""},
};

TEST(CommandLine, FirstTokenQuotedOrNot)
{
    for (const TokenCase &c : TOKEN_CASES) {
        char *token = first_command_token(c.command_line);
        ASSERT_TRUE(token);
        EXPECT_STREQ(token, c.token) << c.command_line;
        heap_free(token);
    }
    heap_fail_after(0);
    EXPECT_EQ(first_command_token("x.exe"), nullptr);
    heap_disarm();
}

} // namespace
