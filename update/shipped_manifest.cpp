#include "update/manifest.h"

/* This update replaces the game's executable and its five language files;
   all five language files receive the same data, chunk 3. */

const char *const FILE_NAMES[] = {
    "Vantrell_PC.exe",
    "Data\\strings\\Whole_E.Lng",
    "Data\\strings\\Whole_F.Lng",
    "Data\\strings\\Whole_G.Lng",
    "Data\\strings\\Whole_I.Lng",
    "Data\\strings\\Whole_S.Lng",
};

const uint32_t FILE_NAME_COUNT = sizeof FILE_NAMES / sizeof FILE_NAMES[0];

/* Filled by locate_installation. */
char *target_paths[sizeof FILE_NAMES / sizeof FILE_NAMES[0]];

static const FileStep EXTRACT_STEPS[] = {
    {0, 0}, {1, 3}, {2, 3}, {3, 3}, {4, 3}, {5, 3},
};

const PatchManifest SHIPPED_MANIFEST = {
    0, nullptr,
    6, EXTRACT_STEPS,
    0, nullptr,
};
