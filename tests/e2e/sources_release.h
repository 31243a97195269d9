#ifndef WYX_TESTS_E2E_SOURCES_RELEASE_H
#define WYX_TESTS_E2E_SOURCES_RELEASE_H

#include <string>
#include <vector>

#include "tests/e2e/fixture.h"

/* The release of the sources manifest (tests/support/sources_manifest.cpp)
   as files: two old versions and the new one, and the log of a run that
   goes through. What its end-to-end tests and its kill test share. */

/* The names below the install folder: the executable, the trailer's new and
   old names, the file that goes, the file new to the first old version,
   one that no step touches. */
extern const char SOURCES_EXE[];
extern const char SOURCES_TRAILER[];
extern const char SOURCES_OLD_TRAILER[];
extern const char SOURCES_GONE[];
extern const char SOURCES_NEW_TEXT[];
extern const char SOURCES_COMMON[];

/* The executable differs in each version; the trailer (trailer_bytes, the
   same in every version) is moved; the file that goes has a content per
   old version; the new text is absent from the first old version. */
struct SourcesRelease {
    std::vector<InstalledFile> old_versions[2];
    std::vector<InstalledFile> new_files;
    std::vector<InstalledFile> common; /* the files no step touches */
};

SourcesRelease sources_release(size_t exe_bytes, size_t trailer_bytes);

/* The log of a run that goes through, in an installation below folder:
   every step " OK", but a removal step whose file is not there before the
   run (old_trailer_there, gone_there: whether SOURCES_OLD_TRAILER and
   SOURCES_GONE are) says that there is none. */
std::string sources_log(const std::string &folder, bool old_trailer_there = true, bool gone_there = true);

#endif
