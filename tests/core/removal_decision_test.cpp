#include <gtest/gtest.h>

#include "update/removal.h"

/* What a removal step does with the file it meets: a file holding one of
   its step's old contents goes (the implied one, or any of those listed
   when the release was built from several old versions); a changed,
   unreadable or unchecked file stays; an absent one is done. */

TEST(RemovalDecision, OnlyAListedOldContentGoes)
{
    SealSum implied[] = {{100, 0xCAFE}};
    SealSum listed[] = {{7, 0x1234}, {100, 0xCAFE}};
    const OldSource entries[] = {{0, 0, 0, 0}, {0, 0, 0, 1}};
    Seal one = {};
    one.removal_count = 1;
    one.removals = implied;
    Seal two = one;
    two.removal_source_count = 2;
    two.removal_sources = listed;
    const StepSources only = {STAGE_REMOVE, 0, nullptr, 0, 1};
    const StepSources both = {STAGE_REMOVE, 0, entries, 0, 2};

    const SealSum same = {100, 0xCAFE}, first = {7, 0x1234}, other_crc = {100, 0xBEEF}, other_size = {101, 0xCAFE};
    struct Case {
        const char *what;
        int present;
        PathSum state;
        const SealSum *held;
        const Seal *seal;
        const StepSources *sources;
        RemovalDecision expected;
    } cases[] = {
        {"the implied content", 1, PATH_SUM_READ, &same, &one, &only, REMOVAL_DELETE},
        {"changed by the player", 1, PATH_SUM_READ, &other_crc, &one, &only, REMOVAL_KEEP},
        {"another size", 1, PATH_SUM_READ, &other_size, &one, &only, REMOVAL_KEEP},
        {"the first listed content", 1, PATH_SUM_READ, &first, &two, &both, REMOVAL_DELETE},
        {"the second listed content", 1, PATH_SUM_READ, &same, &two, &both, REMOVAL_DELETE},
        {"none of the listed", 1, PATH_SUM_READ, &other_crc, &two, &both, REMOVAL_KEEP},
        {"held open", 1, PATH_SUM_HELD, &same, &one, &only, REMOVAL_KEEP},
        {"not opened", 1, PATH_SUM_NOT_OPENED, &same, &one, &only, REMOVAL_KEEP},
        {"not readable whole", 1, PATH_SUM_UNREADABLE, &same, &two, &both, REMOVAL_KEEP},
        {"no seal to tell", 1, PATH_SUM_READ, &same, nullptr, &only, REMOVAL_KEEP},
        {"absent", 0, PATH_SUM_ABSENT, &same, &two, &both, REMOVAL_ABSENT},
        {"absent, no seal", 0, PATH_SUM_NOT_OPENED, &same, nullptr, &only, REMOVAL_ABSENT},
    };
    for (const Case &c : cases)
        EXPECT_EQ(removal_decision(c.present, c.state, c.held, c.seal, c.sources), c.expected) << c.what;
}
