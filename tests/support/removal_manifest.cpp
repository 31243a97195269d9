#include "update/manifest.h"

/* A manifest for end-to-end runs of removal steps, linked in place of the
   shipped one: one extraction step (a new file) and four removal steps: a
   file in two folders the removal leaves empty, a file the player may
   have changed, a plain old file and one a player may lack. */

const char *const FILE_NAMES[] = {
    "Dane\\nowy.txt",
    "Filmy\\Stare\\Zwiastun.bik",
    "Konfiguracja\\grafika.ini",
    "stary.txt",
    "brak.dat",
};

const uint32_t FILE_NAME_COUNT = sizeof FILE_NAMES / sizeof FILE_NAMES[0];

char *g_target_paths[sizeof FILE_NAMES / sizeof FILE_NAMES[0]];

static const FileStep EXTRACT_STEPS[] = {
    {0, 0},
};

static const RemovalStep REMOVAL_STEPS[] = {
    {1}, {2}, {3}, {4},
};

const PatchManifest SHIPPED_MANIFEST = {
    0, nullptr,
    1, EXTRACT_STEPS,
    0, nullptr,
    4, REMOVAL_STEPS,
};
