#include "update/manifest.h"

/* A manifest for end-to-end runs of a release built from two old versions
   (old folder 0 and 1), linked in place of the shipped one. Gra.exe
   differs in both; the trailer moved from Filmy\Zwiastun.bik to
   Filmy\Dodatki\Zwiastun.bik in both (rebuilt from its old name by copy
   commands alone), its old name then removed; Dane\nowy.txt is new to the
   first old version (rebuilt from nothing) and changed in the second;
   Dane\stary.dat, which the two old versions hold in two contents, goes.
   Chunks: 0 and 1 Gra.exe from each old version, 2 the trailer from its
   old name, 3 and 4 nowy.txt from nothing and from the second version. */

const char *const FILE_NAMES[] = {
    "Gra.exe",
    "Filmy\\Dodatki\\Zwiastun.bik",
    "Filmy\\Zwiastun.bik",
    "Dane\\stary.dat",
    "Dane\\nowy.txt",
};

const uint32_t FILE_NAME_COUNT = sizeof FILE_NAMES / sizeof FILE_NAMES[0];

char *g_target_paths[sizeof FILE_NAMES / sizeof FILE_NAMES[0]];

static const FileStep DIFF_STEPS[] = {
    {0, 0}, {1, 2}, {4, 3},
};

static const OldSource DIFF_SOURCES[] = {
    {0, 0, 0, 0}, {0, 0, 1, 1},
    {1, 2, 2, 0},
    {2, 4, 3, 0}, {2, 4, 4, 1},
};

static const RemovalStep REMOVAL_STEPS[] = {
    {2}, {3},
};

static const OldSource REMOVAL_SOURCES[] = {
    {1, 3, 0, 0}, {1, 3, 0, 1},
};

const PatchManifest SHIPPED_MANIFEST = {
    3, DIFF_STEPS,
    0, nullptr,
    0, nullptr,
    2, REMOVAL_STEPS,
    5, DIFF_SOURCES,
    2, REMOVAL_SOURCES,
};
