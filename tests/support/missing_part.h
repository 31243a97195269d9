#ifndef WYX_TESTS_SUPPORT_MISSING_PART_H
#define WYX_TESTS_SUPPORT_MISSING_PART_H

#include <string>

/* A part of the test machine that a test needs and does not find: a tool,
   the small drive. In a run with CI=true that is a failure, for there the
   test command (scripts/test.sh, through scripts/setup.sh and
   scripts/wine-env.sh) provides every part; elsewhere the test is skipped,
   saying what is missing. Either way the test ends here (a googletest
   macro: the test file includes gtest.h). */
#define MISSING_PART(what)                                      \
    do {                                                        \
        if (ci_run())                                           \
            FAIL() << "missing in a CI run: " << (what);        \
        else                                                    \
            GTEST_SKIP() << "missing: " << (what);              \
    } while (0)

/* Whether this is a CI run: CI is "true" in the environment. */
bool ci_run();

/* The small drive of the Windows tests ("S:"), a tmpfs of 512 KiB and 64
   file entries that scripts/wine-env.sh mounts (as root) and names in
   WYX_SMALL_DRIVE; the empty text when this run has none. */
std::string small_drive();

#endif
