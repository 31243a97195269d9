#ifndef WYX_TESTS_WINDOWS_RULES_H
#define WYX_TESTS_WINDOWS_RULES_H

/* Rules of Windows that Wine does not keep, enforced under the product's
   calls in the programs that link tests/support/windows_rules.cpp, so that
   no test passes only because Wine is lax:

   The product makes the wide calls (base/wide_path.h), so the layer sits
   under MoveFileExW and DeleteFileW.

   - MoveFileEx refuses to replace a read-only file: FALSE with
     ERROR_ACCESS_DENIED, nothing moved (Wine replaces it).
   - DeleteFile refuses to delete a read-only file: FALSE with
     ERROR_ACCESS_DENIED, nothing deleted.

   Chosen at link time like the fault layer (tests/support/fault_calls.h):
   the layer defines the import pointers of those calls, so every object of
   the program, the product's libraries among them, calls through it; it
   reaches the real functions by GetProcAddress. It cannot be linked into a
   program with the fault layer, which defines the same pointers. */

/* How many calls the layer has refused since the program started. */
unsigned windows_rules_refusals();

#endif
