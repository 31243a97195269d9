#include <gtest/gtest.h>

#include <string.h>

#include "payload/seal.h"
#include "update/manifest.h"
#include "update/manifest_seal.h"
#include "update/manifest_view.h"

/* The release of tests/release/several, generated and compiled natively:
   its steps file lists the sources of steps built from three old versions.
   This file is compiled with -fexec-charset=CP1250. */

/* The names of the steps in run order, the removal the release keeps left
   out, then the one source name that is no step's target; every source
   where its step's sources are, the old folders counted from 0. */
TEST(SeveralOldVersions, SourcesFollowTheirStepsAndNameTheirFiles)
{
    const char *names[] = {"Filmy\\Dodatki\\Zwiastun.bik", "Rajd.exe", "silnik.dll", "Dane\\Trasy\\Łódź.dat",
                           "Filmy\\Zwiastun.bik", "stary.log", "Filmy\\Trailer.bik"};
    ASSERT_EQ(FILE_NAME_COUNT, 7u);
    for (uint32_t i = 0; i < 7; i++)
        EXPECT_STREQ(FILE_NAMES[i], names[i]) << i;
    const PatchManifest *m = &SHIPPED_MANIFEST;
    ASSERT_EQ(m->diff_count, 3u);
    ASSERT_EQ(m->removal_count, 2u);
    EXPECT_EQ(m->removal_steps[1].target_index, 5u);
    const OldSource diff[] = {{0, 4, 0, 0}, {0, 6, 0, 2}, {2, 2, 2, 1}, {2, 2, 4, 2}};
    const OldSource removal[] = {{1, 5, 0, 0}, {1, 5, 0, 1}};
    ASSERT_EQ(m->diff_source_count, 4u);
    ASSERT_EQ(m->removal_source_count, 2u);
    for (uint32_t i = 0; i < 4; i++)
        EXPECT_EQ(memcmp(&m->diff_sources[i], &diff[i], sizeof diff[i]), 0) << i;
    for (uint32_t i = 0; i < 2; i++)
        EXPECT_EQ(memcmp(&m->removal_sources[i], &removal[i], sizeof removal[i]), 0) << i;

    /* As the run walks them: Rajd.exe has its one implied source. */
    ManifestView view = manifest_view(m, FILE_NAMES, FILE_NAME_COUNT);
    StepSources rajd = step_sources(&view, STAGE_DIFF, 1);
    EXPECT_EQ(rajd.count, 1u);
    EXPECT_EQ(rajd.listed, nullptr);
    StepSources dll = step_sources(&view, STAGE_DIFF, 2);
    EXPECT_EQ(dll.count, 2u);
    EXPECT_EQ(dll.first, 2u);
}

/* The stamp the generator wrote, its own CRC of the tables and their
   sources, is the one the builder and the patcher compute. */
TEST(SeveralOldVersions, ManifestStampIsTheBuildersCrc)
{
    EXPECT_EQ(memcmp((const void *)MANIFEST_STAMP, SEAL_MANIFEST_STAMP_MAGIC, 16), 0);
    uint32_t stamp = 0;
    for (int i = 0; i < 4; i++)
        stamp |= (uint32_t)MANIFEST_STAMP[16 + i] << (8 * i);
    ManifestView view = manifest_view(&SHIPPED_MANIFEST, FILE_NAMES, FILE_NAME_COUNT);
    EXPECT_EQ(stamp, seal_manifest_crc(&view));
}
