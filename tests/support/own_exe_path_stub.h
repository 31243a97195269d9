#ifndef WYX_TESTS_OWN_EXE_PATH_STUB_H
#define WYX_TESTS_OWN_EXE_PATH_STUB_H

#include <string>

/* The unit tests' own_exe_path: it returns a copy of the path set here, the
   file that a test made to hold its payload, given in code page 1250 as the
   tests spell paths and returned as UTF-8, as the patcher keeps paths. */
void set_own_exe_path(const std::string &path);

#endif
