#ifndef WYX_TESTS_E2E_FIXTURE_H
#define WYX_TESTS_E2E_FIXTURE_H

#include <string>
#include <vector>

#include "tests/support/chain_writer.h"

/* The end-to-end fixture builder: a patcher file (a built patcher with a
   payload appended), an "old installation" on the disk, and the game's
   registry entry that points the patcher at it. */

/* One file of an installation: its path below the install folder, as the
   manifest names it, and its content. */
struct InstalledFile {
    std::string name;
    Bytes content;
};

/* Copies the built patcher stub into folder as "patch.exe", appends chain
   and returns the new file's path. */
std::string make_patcher(const std::string &stub, const std::string &folder, const Bytes &chain);

/* Writes every file below folder, making the folders on the way. */
void write_installation(const std::string &folder, const std::vector<InstalledFile> &files);

/* The game's key HKLM\Software\Quorlane\Vantrell: created with its value
   INSTALL_PATH (REG_SZ) set to folder, or removed with all its values. */
void register_installation(const std::string &folder);
void unregister_installation();

/* A string value of the game's key; *exists tells whether it is there. */
std::string game_value(const char *name, bool *exists);

/* The payload of the shipped manifest: chunk 0 the new game executable,
   chunk 3 the language file, chunks 1 and 2 (which no step reads) small. */
Bytes shipped_chain(const Bytes &new_exe, const Bytes &new_language_file);

/* Files whose names start with "wyx" and end with ".tmp" below folder, at
   any depth: temporary files a step left behind. */
std::vector<std::string> temporary_files(const std::string &folder);

/* Deletes folder with everything in it. */
void remove_folder(const std::string &folder);

#endif
