/*
 * Opens the built executable as a data file and compares its dialog template, banner, icon,
 * version block and manifest with literal values. The fixture loads the module before a test and
 * frees it afterwards; find returns pointers straight into that mapping, so they hold only while
 * the module is loaded. The dialog test walks a template of variable-length records with one
 * cursor, which read_field moves along, so a wrong step early on spoils what is read later. The
 * version block is read through the version API by the file's path instead.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <string.h>

#include <string>
#include <vector>

#include "tests/e2e/driver.h"

/* The resources of the built patcher as the dialog and Windows read them:
   read back from the executable itself, so that what windres made of
   patch.rc is what is checked. */

namespace {

const WORD POLISH = MAKELANGID(LANG_POLISH, SUBLANG_DEFAULT); /* 1045 */

struct Resource {
    const unsigned char *data;
    DWORD size;
};

// A resource that is not there gives null data and size 0, so callers assert on one of the two
// before they read. The data belongs to the module and is not freed by the caller.
Resource find(HMODULE module, LPCSTR type, WORD id)
{
    HRSRC found = FindResourceExA(module, type, MAKEINTRESOURCEA(id), POLISH);
    if (!found)
        return {nullptr, 0};
    return {static_cast<const unsigned char *>(LockResource(LoadResource(module, found))),
            SizeofResource(module, found)};
}

/* A DLGTEMPLATE field that is an ordinal (0xFFFF, n) or a UTF-16 string;
   returns the ordinal, or -1 with the string in *text. */
int read_field(const WORD **at, std::string *text)
{
    const WORD *p = *at;
    // An ordinal takes two words and the cursor skips both. Otherwise the string runs to its zero
    // word: an empty one is that single word, so the cursor moves by one and *text is left empty.
    // An ordinal lies in 0 to 65535 and cannot be mistaken for -1.
    if (*p == 0xFFFF) {
        *at = p + 2;
        return p[1];
    }
    // Each UTF-16 unit is cut down to one char, which is enough for the ASCII class and font names
    // expected here.
    text->clear();
    while (*p)
        text->push_back(static_cast<char>(*p++));
    *at = p + 1;
    return -1;
}

// The expected form of one control. Classes given by ordinal are the system's own: 0x80 button,
// 0x81 edit, 0x82 static.
struct Item {
    DWORD style;
    DWORD extended;
    short x, y, cx, cy;
    WORD id;
    int class_ordinal;       /* -1: class_name */
    const char *class_name;
    int text_ordinal;        /* -1: empty text */
};

const DWORD CHILD = WS_CHILD | WS_VISIBLE;
// In the template's order, since the test compares by position and not by id. The last entry is a
// static whose text is ordinal 110, the bitmap that the banner test reads; its id 0xFFFF is -1 as
// a WORD.
const Item ITEMS[] = {
    /* The status line shows an "&" of a folder's name as written. */
    {CHILD | WS_GROUP | SS_LEFT | SS_SUNKEN | SS_NOPREFIX, 0, 5, 52, 253, 18, 1009, 0x82, nullptr, -1},
    {CHILD | WS_BORDER | WS_VSCROLL | WS_GROUP | WS_TABSTOP | ES_LEFT | ES_MULTILINE | ES_AUTOVSCROLL | ES_READONLY,
     0, 5, 75, 253, 62, 1005, 0x81, nullptr, -1},
    {CHILD | WS_BORDER, WS_EX_STATICEDGE, 5, 142, 253, 6, 1008, -1, "msctls_progress32", -1},
    {CHILD | WS_GROUP | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, 5, 153, 124, 14, 1010, 0x80, nullptr, -1},
    {CHILD | WS_TABSTOP | BS_PUSHBUTTON, 0, 134, 153, 124, 14, 1011, 0x80, nullptr, -1},
    {CHILD | WS_GROUP | SS_BITMAP, 0, 5, 5, 20, 20, 0xFFFF, 0x82, nullptr, 110},
};

class PatcherImage : public testing::Test {
protected:
    void SetUp() override
    {
        path = windows_path(WYX_PATCHER);
        module = LoadLibraryExA(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
        ASSERT_TRUE(module);
    }
    void TearDown() override
    {
        // GoogleTest calls TearDown even after a failed assertion in SetUp, so module may still be
        // null here.
        if (module)
            FreeLibrary(module);
    }
    std::string path;
    HMODULE module = nullptr;
};

TEST_F(PatcherImage, DialogTemplateIsTheClassicFormOfTheTable)
{
    Resource r = find(module, RT_DIALOG, 101);
    ASSERT_TRUE(r.data);
    const DLGTEMPLATE *t = reinterpret_cast<const DLGTEMPLATE *>(r.data);
    // An extended template begins with the words 1 and 0xFFFF, which read as one little-endian
    // DWORD give 0xFFFF0001. Its fields lie elsewhere, so the checks below would read nonsense.
    ASSERT_NE(*reinterpret_cast<const DWORD *>(r.data), 0xFFFF0001u) << "not the extended form";
    EXPECT_EQ(t->style, 0x90C800C5u);
    EXPECT_EQ(t->dwExtendedStyle, 0u);
    // Fatal on a mismatch: the loop below takes as many records as ITEMS has, and with fewer in
    // the template it would run past the data.
    ASSERT_EQ(t->cdit, 6);
    EXPECT_EQ(t->x, 0);
    EXPECT_EQ(t->y, 0);
    EXPECT_EQ(t->cx, 263);
    EXPECT_EQ(t->cy, 172);
    const WORD *p = reinterpret_cast<const WORD *>(t + 1);
    std::string text;
    EXPECT_EQ(read_field(&p, &text), -1);
    EXPECT_EQ(text, "") << "no menu";
    EXPECT_EQ(read_field(&p, &text), -1);
    EXPECT_EQ(text, "") << "the default class";
    EXPECT_EQ(read_field(&p, &text), -1);
    EXPECT_EQ(text, "") << "an empty caption";
    // Point size and typeface follow the caption only because the style checked above contains
    // DS_SETFONT (0x40).
    EXPECT_EQ(*p++, 8) << "points";
    EXPECT_EQ(read_field(&p, &text), -1);
    EXPECT_EQ(text, "MS Sans Serif");
    for (const Item &want : ITEMS) {
        // Each item record starts on a DWORD boundary: an address ending in 6 becomes 8, one
        // ending in 8 stays.
        p = reinterpret_cast<const WORD *>((reinterpret_cast<uintptr_t>(p) + 3) & ~uintptr_t(3));
        const DLGITEMTEMPLATE *item = reinterpret_cast<const DLGITEMTEMPLATE *>(p);
        SCOPED_TRACE(want.id);
        EXPECT_EQ(item->style, want.style);
        EXPECT_EQ(item->dwExtendedStyle, want.extended);
        EXPECT_EQ(item->x, want.x);
        EXPECT_EQ(item->y, want.y);
        EXPECT_EQ(item->cx, want.cx);
        EXPECT_EQ(item->cy, want.cy);
        EXPECT_EQ(item->id, want.id);
        p = reinterpret_cast<const WORD *>(item + 1);
        int class_ordinal = read_field(&p, &text);
        EXPECT_EQ(class_ordinal, want.class_ordinal);
        if (want.class_name) {
            /* windres stores class names in capitals; Windows compares
               them without regard to case. */
            EXPECT_EQ(_stricmp(text.c_str(), want.class_name), 0) << text;
        }
        EXPECT_EQ(read_field(&p, &text), want.text_ordinal);
        if (want.text_ordinal < 0) {
            EXPECT_EQ(text, "");
        }
        WORD extra = *p++;
        p = reinterpret_cast<const WORD *>(reinterpret_cast<const unsigned char *>(p) + extra);
    }
}

TEST_F(PatcherImage, BannerIconVersionAndManifest)
{
    Resource banner = find(module, RT_BITMAP, 110);
    // Also stops on a missing banner, whose size is 0.
    ASSERT_GE(banner.size, sizeof(BITMAPINFOHEADER));
    const BITMAPINFOHEADER *b = reinterpret_cast<const BITMAPINFOHEADER *>(banner.data);
    EXPECT_EQ(b->biWidth, 380);
    EXPECT_EQ(b->biHeight, 69) << "positive: rows bottom-up";
    EXPECT_EQ(b->biBitCount, 8);
    EXPECT_EQ(b->biCompression, static_cast<DWORD>(BI_RGB));
    EXPECT_TRUE(b->biClrUsed == 0 || b->biClrUsed == 256);
    // A row of 380 one-byte pixels is already a multiple of 4 and needs no padding. With a 40-byte
    // header that makes 40 + 1024 + 26220 = 27284 bytes.
    EXPECT_EQ(banner.size, b->biSize + 256 * 4 + 380 * 69) << "a full palette, uncompressed rows";

#pragma pack(push, 2)
    // Packed to 2 bytes the entry takes 14 bytes, as stored in the resource; with default
    // alignment it would be padded to 16 and the size check below would fail.
    struct GroupEntry {
        BYTE width, height, colours, reserved;
        WORD planes, bits;
        DWORD bytes;
        WORD id;
    };
#pragma pack(pop)
    Resource group = find(module, RT_GROUP_ICON, 103);
    ASSERT_EQ(group.size, 6 + sizeof(GroupEntry));
    const WORD *head = reinterpret_cast<const WORD *>(group.data);
    EXPECT_EQ(head[2], 1) << "one image";
    const GroupEntry *e = reinterpret_cast<const GroupEntry *>(group.data + 6);
    EXPECT_EQ(e->width, 64);
    EXPECT_EQ(e->height, 64);
    EXPECT_EQ(e->bits, 24);
    EXPECT_EQ(e->id, 1);
    Resource icon = find(module, RT_ICON, 1);
    ASSERT_GE(icon.size, sizeof(BITMAPINFOHEADER));
    const BITMAPINFOHEADER *i = reinterpret_cast<const BITMAPINFOHEADER *>(icon.data);
    EXPECT_EQ(i->biWidth, 64);
    EXPECT_EQ(i->biBitCount, 24);

    /* Read the way Windows reads it: VerQueryValueA needs the room that
       GetFileVersionInfoA gives for its ANSI copies. */
    ASSERT_TRUE(find(module, RT_VERSION, 1).data);
    DWORD handle = 0;
    // A failed size query returns 0 and leaves the vector empty, which the next line catches. The
    // pointers that VerQueryValueA hands out lead into this buffer.
    std::vector<unsigned char> copy(GetFileVersionInfoSizeA(path.c_str(), &handle));
    ASSERT_FALSE(copy.empty());
    ASSERT_TRUE(GetFileVersionInfoA(path.c_str(), 0, static_cast<DWORD>(copy.size()), copy.data()));
    VS_FIXEDFILEINFO *fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueA(copy.data(), "\\", reinterpret_cast<void **>(&fixed), &length));
    // The high word is the major and the low word the minor number: 0x00010001 is 1.1, in step
    // with the strings below.
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00010001u);
    EXPECT_EQ(fixed->dwFileVersionLS, 0u);
    EXPECT_EQ(fixed->dwProductVersionMS, 0x00010001u);
    EXPECT_EQ(fixed->dwProductVersionLS, 0u);
    EXPECT_EQ(fixed->dwFileOS, static_cast<DWORD>(VOS__WINDOWS32));
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
    const char *strings[][2] = {
        {"FileDescription", "Vantrell PL - PATCH 1.1"},
        {"ProductName", "Vantrell PL - PATCH 1.1"},
        {"FileVersion", "1, 1, 0, 0"},
        {"ProductVersion", "1, 1, 0, 0"},
    };
    for (auto &s : strings) {
        char *value = nullptr;
        // The block's name is language and code page in hexadecimal: 0415 is 1045, Polish, and
        // 04B0 is 1200, Unicode. The Translation pair checked below must name the same two, as
        // readers build this key from it.
        std::string key = std::string("\\StringFileInfo\\041504B0\\") + s[0];
        ASSERT_TRUE(VerQueryValueA(copy.data(), key.c_str(), reinterpret_cast<void **>(&value), &length)) << key;
        EXPECT_STREQ(value, s[1]);
    }
    WORD *translation = nullptr;
    ASSERT_TRUE(VerQueryValueA(copy.data(), "\\VarFileInfo\\Translation", reinterpret_cast<void **>(&translation),
                               &length));
    EXPECT_EQ(translation[0], 0x0415);
    EXPECT_EQ(translation[1], 0x04B0);

    // Type 24 is RT_MANIFEST. The text has no terminating zero to rely on, so the string is made
    // with the resource's size.
    Resource manifest = find(module, MAKEINTRESOURCEA(24), 1);
    ASSERT_TRUE(manifest.data);
    std::string xml(reinterpret_cast<const char *>(manifest.data), manifest.size);
    EXPECT_NE(xml.find("level=\"requireAdministrator\""), std::string::npos);
    const char *systems[] = {
        "e2011457-1546-43c5-a5fe-008deee3d3f0", /* Vista */
        "35138b9a-5d96-4fbd-8e2d-a2440225f93a", /* 7 */
        "4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38", /* 8 */
        "1f676c76-80e1-4239-95bb-83d0f6d0da78", /* 8.1 */
        "8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a", /* 10 and 11 */
    };
    for (const char *id : systems)
        EXPECT_NE(xml.find(id), std::string::npos) << id;
}

} // namespace
