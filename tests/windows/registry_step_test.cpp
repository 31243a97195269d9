/*
 * Runs set_registry_value on hand-built steps and checks three things after each: the return value
 * (1 done, 0 refused or failed), the message boxes recorded meanwhile, and what the registry
 * really holds, read back with direct Win32 calls. The recorder is shared state, so boxes are
 * cleared before a run whose boxes are compared. The fixture's key must exist before a step runs,
 * since a step does not create one. The tests of code page units, of the string type and of root
 * names use no fixture and write nothing to the registry.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "messages/catalogue.h"
#include "messages/compose_text.h"
#include "tests/support/message_box_recorder.h"
#include "update/registry_roots.h"
#include "update/registry_step.h"

/* Registry steps against the registry of the test prefix, in a key of the
   current user that each test makes and removes. */

namespace {

// The three paths nest: creating this one also creates its parent TESTS_KEY, while MISSING_KEY
// lies directly below it and is made by no test.
const char TEST_KEY[] = "Software\\WyxTests\\RegistryStep";
const char TESTS_KEY[] = "Software\\WyxTests";
const char MISSING_KEY[] = "Software\\WyxTests\\RegistryStep\\Missing";

// With exists false, type and data prove nothing; it is false for an absent value and for a key
// that cannot be opened alike.
struct StoredValue {
    bool exists = false;
    DWORD type = 0;
    std::vector<BYTE> data;
};

// Reads through the ANSI calls, so REG_SZ data come back converted from UTF-16 to the process's
// ANSI code page. For letters beyond ASCII the bytes compared depend on that code page, which is
// why the Polish tests below read through the wide calls.
StoredValue stored(const char *name)
{
    StoredValue v;
    HKEY key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, TEST_KEY, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return v;
    DWORD size = 0;
    // The first call passes no buffer and only asks for the type and the size in bytes; the second
    // fetches the data into a buffer of that size.
    if (RegQueryValueExA(key, name, nullptr, &v.type, nullptr, &size) == ERROR_SUCCESS) {
        v.data.resize(size);
        v.exists = RegQueryValueExA(key, name, nullptr, &v.type, v.data.data(), &size) == ERROR_SUCCESS;
        // The second call writes back the count it really delivered, so the vector is cut to that.
        v.data.resize(size);
    }
    RegCloseKey(key);
    return v;
}

// "1.1" gives the four bytes 31 2E 31 00, and an empty text gives a single zero byte, not an empty
// vector.
std::vector<BYTE> with_terminator(const std::string &text)
{
    std::vector<BYTE> bytes(text.begin(), text.end());
    bytes.push_back(0);
    return bytes;
}

bool key_exists(const char *subkey)
{
    HKEY key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, subkey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

class RegistryStepTest : public testing::Test {
protected:
    void SetUp() override
    {
        HKEY key;
        // Creates missing parents too, and opens the key if an earlier run left it behind. A
        // failed assertion here keeps the test body from running.
        ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, TEST_KEY, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        RegCloseKey(key);
        clear_boxes();
    }

    void TearDown() override
    {
        // Children go before parents, because RegDeleteKey refuses a key that still has subkeys.
        // The results are ignored: MISSING_KEY is normally absent.
        RegDeleteKeyA(HKEY_CURRENT_USER, MISSING_KEY);
        RegDeleteKeyA(HKEY_CURRENT_USER, TEST_KEY);
        RegDeleteKeyA(HKEY_CURRENT_USER, TESTS_KEY);
    }
};

TEST_F(RegistryStepTest, StoresTheTextWithItsTerminator)
{
    const char *const texts[] = {
        "",
        "1.1",
        "Łódź – zażółć gęślą jaźń",
    };
    for (const char *text : texts) {
        RegistryStep step = {ROOT_KEY_HKCU, TEST_KEY, "VERSION", REGISTRY_STRING_TYPE, text};
        clear_boxes();
        EXPECT_EQ(set_registry_value(&step), 1) << text;
        EXPECT_TRUE(recorded_boxes().empty()) << text;
        StoredValue v = stored("VERSION");
        EXPECT_TRUE(v.exists) << text;
        EXPECT_EQ(v.type, (DWORD)REG_SZ) << text;
        EXPECT_EQ(v.data, with_terminator(text)) << text;
    }
}

/* The code page 1250 text reaches the registry converted explicitly, not
   through the ANSI code page: read through the wide form, it is the same
   Polish text. */
TEST_F(RegistryStepTest, PolishTextIsStoredAsCodePage1250)
{
    RegistryStep step = {ROOT_KEY_HKCU, TEST_KEY, "Nazwa", REGISTRY_STRING_TYPE, "Łatka żółw"};
    ASSERT_EQ(set_registry_value(&step), 1);
    HKEY key;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\WyxTests\\RegistryStep", 0, KEY_QUERY_VALUE, &key),
              ERROR_SUCCESS);
    wchar_t text[32] = {};
    // One unit less than the array, 62 of 64 bytes, so the last unit stays zero and text is
    // terminated even if the stored data were not.
    DWORD size = sizeof text - sizeof text[0];
    DWORD type = 0;
    EXPECT_EQ(RegQueryValueExW(key, L"Nazwa", nullptr, &type, (BYTE *)text, &size), ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(std::wstring(text), std::wstring(L"\u0141atka \u017C\u00F3\u0142w"));
}

/* A key and a value named in Polish letters are found and written as
   named. */
TEST_F(RegistryStepTest, PolishKeyAndValueNames)
{
    HKEY key;
    // Made through the wide call, so the name on disk does not depend on any code page; the handle
    // stays open to read the value back after the step.
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\WyxTests\\RegistryStep\\\u0141\u00F3d\u017A", 0, nullptr,
                              0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegistryStep step = {ROOT_KEY_HKCU, "Software\\WyxTests\\RegistryStep\\Łódź", "Wartość", REGISTRY_STRING_TYPE,
                         "Gęś"};
    EXPECT_EQ(set_registry_value(&step), 1);
    wchar_t text[16] = {};
    DWORD size = sizeof text - sizeof text[0];
    DWORD type = 0;
    EXPECT_EQ(RegQueryValueExW(key, L"Warto\u015B\u0107", nullptr, &type, (BYTE *)text, &size), ERROR_SUCCESS);
    // Three letters and the terminator, 8 bytes: each letter became one unit.
    EXPECT_EQ(size, 4 * sizeof(wchar_t));
    EXPECT_EQ(std::wstring(text), std::wstring(L"G\u0119\u015B"));
    RegCloseKey(key);
    // TearDown does not know this subkey; left here, it would keep TEST_KEY from being deleted.
    RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\WyxTests\\RegistryStep\\\u0141\u00F3d\u017A");
}

/* A text of 1024 characters or more does not fit the step's room: the
   registry is not touched. */
TEST_F(RegistryStepTest, TextTooLongForTheStepIsRefused)
{
    // The longest text that fits: 1023 characters and the terminator make 1024 bytes. One more
    // character is refused, and the 1024 bytes found afterwards are those of the first step.
    std::string data(1023, 'x');
    RegistryStep fits = {ROOT_KEY_HKCU, TEST_KEY, "Long", REGISTRY_STRING_TYPE, data.c_str()};
    EXPECT_EQ(set_registry_value(&fits), 1);
    EXPECT_EQ(stored("Long").data, with_terminator(data.c_str()));
    data += 'y';
    RegistryStep too_long = {ROOT_KEY_HKCU, TEST_KEY, "Long", REGISTRY_STRING_TYPE, data.c_str()};
    clear_boxes();
    EXPECT_EQ(set_registry_value(&too_long), 0);
    EXPECT_EQ(box_texts(), std::vector<std::string>{MSG_REGISTRY_WRITE_FAILED});
    EXPECT_EQ(stored("Long").data.size(), 1024u) << "the old value stays";
}

/* The catalogue's conversion of code page 1250 (the boxes', the dialog's
   texts) is the system's own, byte for byte. */
TEST(CodePage1250, CatalogueUnitsAreTheSystemsOwn)
{
    for (unsigned b = 1; b < 256; b++) {
        char byte = static_cast<char>(b);
        wchar_t unit = 0;
        // With flags 0 the bytes the code page leaves undefined convert too, 0x81 to U+0081,
        // instead of failing.
        ASSERT_EQ(MultiByteToWideChar(1250, 0, &byte, 1, &unit, 1), 1) << b;
        EXPECT_EQ((unsigned)unit, (unsigned)cp1250_unit(static_cast<unsigned char>(b))) << b;
    }
}

TEST_F(RegistryStepTest, ReplacesTypeAndDataOfAnExistingValue)
{
    HKEY key;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, TEST_KEY, 0, KEY_SET_VALUE, &key), ERROR_SUCCESS);
    DWORD number = 0x01020304;
    RegSetValueExA(key, "Number", 0, REG_DWORD, (const BYTE *)&number, sizeof number);
    // 23 counts the 22 characters and the terminator. The replacement "new" takes 4 bytes, so any
    // tail left of the old text would show in the comparison.
    RegSetValueExA(key, "Longer", 0, REG_SZ, (const BYTE *)"a much longer old text", 23);
    RegCloseKey(key);

    RegistryStep to_text = {ROOT_KEY_HKCU, TEST_KEY, "Number", REGISTRY_STRING_TYPE, "12"};
    EXPECT_EQ(set_registry_value(&to_text), 1);
    StoredValue v = stored("Number");
    EXPECT_EQ(v.type, (DWORD)REG_SZ);
    EXPECT_EQ(v.data, with_terminator("12"));

    RegistryStep shorter = {ROOT_KEY_HKCU, TEST_KEY, "Longer", REGISTRY_STRING_TYPE, "new"};
    EXPECT_EQ(set_registry_value(&shorter), 1);
    EXPECT_EQ(stored("Longer").data, with_terminator("new"));
    EXPECT_TRUE(recorded_boxes().empty());
}

TEST_F(RegistryStepTest, MissingKeyIsNotCreated)
{
    // The parent exists, so creating the key would succeed; the failure shows that the step only
    // opens it.
    RegistryStep step = {ROOT_KEY_HKCU, MISSING_KEY, "VERSION", REGISTRY_STRING_TYPE, "1.1"};
    EXPECT_EQ(set_registry_value(&step), 0);
    EXPECT_EQ(box_texts(), std::vector<std::string>{MSG_REGISTRY_WRITE_FAILED});
    EXPECT_FALSE(key_exists(MISSING_KEY));
}

/* Every type but a string is refused before any key is opened: the step's
   key exists (and would be written) or is missing (and would give the
   registry-write text), and the box is the unsupported-type text. */
TEST_F(RegistryStepTest, OtherTypesAreRefusedWithoutOpeningTheKey)
{
    const DWORD types[] = {REG_NONE, REG_EXPAND_SZ, REG_BINARY, REG_DWORD, REG_DWORD_BIG_ENDIAN,
                           REG_MULTI_SZ, REG_QWORD, 0xFFFFFFFFu};
    const char *const subkeys[] = {TEST_KEY, MISSING_KEY};
    for (DWORD type : types) {
        for (const char *subkey : subkeys) {
            RegistryStep step = {ROOT_KEY_HKCU, subkey, "VERSION", type, "1.1"};
            clear_boxes();
            EXPECT_EQ(set_registry_value(&step), 0) << type << " " << subkey;
            EXPECT_EQ(box_texts(), std::vector<std::string>{MSG_UNSUPPORTED_TYPE}) << type << " " << subkey;
        }
        // The fixture's key starts without this value, so finding it would mean that a refused
        // type was written after all.
        EXPECT_FALSE(stored("VERSION").exists) << type;
        EXPECT_FALSE(key_exists(MISSING_KEY)) << type;
    }
}

TEST(RegistryStepConstants, StringTypeIsRegSz)
{
    EXPECT_EQ(REGISTRY_STRING_TYPE, (unsigned)REG_SZ);
}

/* The portable root constants are the Win32 handles, and each has its short
   name; every other handle is named by one backslash. */
TEST(RootKeyName, PredefinedRootsAndOthers)
{
    struct Row {
        void *portable;
        HKEY win32;
        const char *name;
    };
    const Row rows[] = {
        {ROOT_KEY_HKCR, HKEY_CLASSES_ROOT, "HKCR"},
        {ROOT_KEY_HKCU, HKEY_CURRENT_USER, "HKCU"},
        {ROOT_KEY_HKLM, HKEY_LOCAL_MACHINE, "HKLM"},
        {ROOT_KEY_HKU, HKEY_USERS, "HKU"},
        {ROOT_KEY_HKPD, HKEY_PERFORMANCE_DATA, "HKPD"},
        {ROOT_KEY_HKCC, HKEY_CURRENT_CONFIG, "HKCC"},
        {ROOT_KEY_HKDD, HKEY_DYN_DATA, "HKDD"},
        {ROOT_KEY_HKPT, HKEY_PERFORMANCE_TEXT, "HKPT"},
        {ROOT_KEY_HKPN, HKEY_PERFORMANCE_NLSTEXT, "HKPN"},
    };
    for (const Row &r : rows) {
        EXPECT_EQ(r.portable, (void *)r.win32) << r.name;
        EXPECT_STREQ(root_key_name(r.win32), r.name);
    }

    HKEY opened = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software", 0, KEY_READ, &opened), ERROR_SUCCESS);
    // Null, a predefined root without a short name, a number in the predefined range, and a handle
    // really opened, which must stay open while it is looked up.
    void *const others[] = {nullptr, HKEY_CURRENT_USER_LOCAL_SETTINGS, (void *)(uintptr_t)0x80000010u,
                            opened};
    for (void *other : others) {
        EXPECT_STREQ(root_key_name(other), "\\") << other;
        // Compares addresses, not characters: the catalogue's own array must be returned.
        EXPECT_EQ(root_key_name(other), ROOT_NAME_OTHER) << other;
    }
    RegCloseKey(opened);
}

} // namespace
