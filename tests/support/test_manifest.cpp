#include "update/manifest.h"
#include "update/registry_roots.h"

/* A manifest for end-to-end runs, linked in place of the shipped one: one
   difference step, three extraction steps (two sharing a chunk, one in a
   folder that a fresh installation lacks, with a Polish name) and two
   registry steps under the game's own key, which an installation has.
   Chunks, counted from the end: 0 the difference stream for Vantrell_PC.exe,
   1 the language file, 2 the new text file. */

const char *const FILE_NAMES[] = {
    "Vantrell_PC.exe",
    "Data\\strings\\Whole_E.Lng",
    "Data\\strings\\Whole_F.Lng",
    ("Nowe\\Notatki \xA3\xF3" "d\x9F.txt"), /* "Nowe\Notatki Łódź.txt" */
};

const uint32_t FILE_NAME_COUNT = sizeof FILE_NAMES / sizeof FILE_NAMES[0];

char *g_target_paths[sizeof FILE_NAMES / sizeof FILE_NAMES[0]];

static const FileStep DIFF_STEPS[] = {
    {0, 0},
};

static const FileStep EXTRACT_STEPS[] = {
    {1, 1}, {2, 1}, {3, 2},
};

static const RegistryStep REGISTRY_STEPS[] = {
    {ROOT_KEY_HKLM, "Software\\Quorlane\\Vantrell", "VERSION", REGISTRY_STRING_TYPE, "1.1"},
    {ROOT_KEY_HKLM, "Software\\Quorlane\\Vantrell", "PATCH", REGISTRY_STRING_TYPE, "\xA3" "atka PL"}, /* "Łatka PL" */
};

const PatchManifest SHIPPED_MANIFEST = {
    1, DIFF_STEPS,
    3, EXTRACT_STEPS,
    2, REGISTRY_STEPS,
};
