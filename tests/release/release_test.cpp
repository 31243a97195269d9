/*
 * Checks what a generated release compiles to: its file names, step tables, registry steps, texts
 * and manifest stamp. Each test reads the generated globals directly and changes nothing, so the
 * tests can run in any order. The tables are compared field by field and the texts as whole
 * strings, while the last test recomputes the CRC over a view of the same tables and compares it
 * with the stamp stored beside them.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "payload/seal.h"
#include "update/manifest_seal.h"
#include "messages/catalogue.h"
#include "ui/release_notes.h"
#include "update/manifest.h"
#include "update/registry_roots.h"
#include "update/release.h"

/* The second release of tests/release/second, generated and compiled
   natively: its file steps come from a steps file that lists an extraction
   step first. This file is compiled with -fexec-charset=CP1250, so the
   expected texts below are code page 1250 bytes. */

TEST(SecondRelease, ManifestRunsDifferenceStepsFirstWithPolishNames)
{
    // An ASSERT, because the lines below index the array: a wrong count ends the test before an
    // entry that is not there is read.
    ASSERT_EQ(FILE_NAME_COUNT, 3u);
    EXPECT_STREQ(FILE_NAMES[0], "Rajd.exe");
    EXPECT_STREQ(FILE_NAMES[1], "Dane\\Trasy\\Łódź.dat");
    // Pins the bytes themselves, A3 for Ł, F3 for ó and 9F for ź, since the line above would also
    // pass if both sides were compiled in another character set. The literal is split before "d"
    // because a hex escape takes in every hex digit after it.
    EXPECT_EQ(std::string(FILE_NAMES[1]), std::string("Dane\\Trasy\\\xA3\xF3" "d\x9F.dat"));
    EXPECT_STREQ(FILE_NAMES[2], "Dane\\readme.txt");

    ASSERT_EQ(SHIPPED_MANIFEST.diff_count, 1u);
    EXPECT_EQ(SHIPPED_MANIFEST.diff_steps[0].target_index, 0u);
    EXPECT_EQ(SHIPPED_MANIFEST.diff_steps[0].chunk_index, 0u);
    ASSERT_EQ(SHIPPED_MANIFEST.extract_count, 2u);
    // The chunk numbers run on from the difference step's 0, so the extractions take chunks 1 and
    // 2.
    EXPECT_EQ(SHIPPED_MANIFEST.extract_steps[0].target_index, 1u);
    EXPECT_EQ(SHIPPED_MANIFEST.extract_steps[0].chunk_index, 1u);
    EXPECT_EQ(SHIPPED_MANIFEST.extract_steps[1].target_index, 2u);
    EXPECT_EQ(SHIPPED_MANIFEST.extract_steps[1].chunk_index, 2u);
}

TEST(SecondRelease, RegistryStepsInTheirOrder)
{
    ASSERT_EQ(SHIPPED_MANIFEST.registry_count, 2u);
    const RegistryStep *steps = SHIPPED_MANIFEST.registry_steps;
    EXPECT_EQ(steps[0].root, ROOT_KEY_HKLM);
    EXPECT_STREQ(steps[0].subkey, "Software\\Wydawca\\Rajd Żubrów");
    EXPECT_STREQ(steps[0].value_name, "Wersja");
    EXPECT_EQ(steps[0].value_type, REGISTRY_STRING_TYPE);
    EXPECT_STREQ(steps[0].data, "2.0b");
    EXPECT_EQ(steps[1].root, ROOT_KEY_HKCU);
    EXPECT_STREQ(steps[1].subkey, "Software\\Wydawca");
    EXPECT_STREQ(steps[1].value_name, "Łatka");
    EXPECT_STREQ(steps[1].data, "");
}

TEST(SecondRelease, TextsNameTheProductAndItsVersion)
{
    const struct {
        const char *text;
        const char *expected;
    } cases[] = {
        {MSG_TITLE, "Rajd Żubrów - PATCH 2.0b"},
        {MSG_OUT_OF_MEMORY, "Za mało pamięci do przeprowadzenia\nprocesu aktualizacji Rajd Żubrów."},
        {MSG_REGISTRY_READ_FAILED, "Nie można odczytać z rejestru\ninformacji o grze Rajd Żubrów."},
        {STATUS_NOT_INSTALLED, "Gra Rajd Żubrów nie jest zainstalowana."},
        {STATUS_FOUND, "Znaleziono grę Rajd Żubrów w katalogu \"%s\""},
        {STATUS_RUNNING, "Trwa uaktualnianie Rajd Żubrów"},
        {STATUS_FAILED, "Uaktualnienie gry Rajd Żubrów nie powiodło się"},
        {STATUS_SUCCEEDED, "Uaktualnienie gry Rajd Żubrów zakończone pomyślnie"},
        {INSTALL_KEY, "Software\\Wydawca\\Rajd Żubrów"},
        {INSTALL_VALUE, "Folder"},
        {GUARD_MUTEX_NAME, "WYXPATCHMUTEX 1.0 Rajd Żubrów"},
        {RELEASE_NOTES, "* Rajd Żubrów 2.0b:\r\n1. Poprawia błąd zapisu.\r\n"},
    };
    for (const auto &c : cases)
        EXPECT_STREQ(c.text, c.expected);
}

/* The stamp the generator wrote (its own CRC of the tables) is the CRC the
   builder and the patcher compute of them. */
TEST(SecondRelease, ManifestStampIsTheBuildersCrc)
{
    EXPECT_EQ(memcmp((const void *)MANIFEST_STAMP, SEAL_MANIFEST_STAMP_MAGIC, 16), 0);
    uint32_t stamp = 0;
    // The CRC follows the 16 magic bytes, lowest byte first: 78 56 34 12 gives 0x12345678.
    for (int i = 0; i < 4; i++)
        stamp |= (uint32_t)MANIFEST_STAMP[16 + i] << (8 * i);
    ManifestView view = manifest_view(&SHIPPED_MANIFEST, FILE_NAMES, FILE_NAME_COUNT);
    EXPECT_EQ(stamp, seal_manifest_crc(&view));
}
