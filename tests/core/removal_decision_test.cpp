#include <gtest/gtest.h>

#include "update/removal.h"

/* What a removal step does with the file it meets: only the listed old
   content goes; a changed, unreadable or unchecked file stays; an absent
   one is done. */

TEST(RemovalDecision, OnlyTheListedOldContentGoes)
{
    const SealSum listed = {100, 0xCAFE};
    const SealSum same = {100, 0xCAFE}, other_crc = {100, 0xBEEF}, other_size = {101, 0xCAFE};
    struct Case {
        const char *what;
        int present;
        PathSum state;
        const SealSum *held;
        const SealSum *listed;
        RemovalDecision expected;
    } cases[] = {
        {"the listed content", 1, PATH_SUM_READ, &same, &listed, REMOVAL_DELETE},
        {"changed by the player", 1, PATH_SUM_READ, &other_crc, &listed, REMOVAL_KEEP},
        {"another size", 1, PATH_SUM_READ, &other_size, &listed, REMOVAL_KEEP},
        {"held open", 1, PATH_SUM_NOT_OPENED, &same, &listed, REMOVAL_KEEP},
        {"not readable whole", 1, PATH_SUM_UNREADABLE, &same, &listed, REMOVAL_KEEP},
        {"no seal to tell", 1, PATH_SUM_READ, &same, nullptr, REMOVAL_KEEP},
        {"absent", 0, PATH_SUM_NOT_OPENED, &same, &listed, REMOVAL_ABSENT},
        {"absent, no seal", 0, PATH_SUM_NOT_OPENED, &same, nullptr, REMOVAL_ABSENT},
    };
    for (const Case &c : cases)
        EXPECT_EQ(removal_decision(c.present, c.state, c.held, c.listed), c.expected) << c.what;
}
