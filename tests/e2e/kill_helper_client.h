#ifndef WYX_TESTS_E2E_KILL_HELPER_CLIENT_H
#define WYX_TESTS_E2E_KILL_HELPER_CLIENT_H

#include <winsock2.h>
#include <windows.h>

#include <stddef.h>

#include <string>

/* The kill test's connection to its Unix helper (kill_helper.py), which
   finds a patcher's Unix process in /proc by a marker in its file name and
   by its WINEPREFIX, and sends it SIGKILL when asked over TCP on 127.0.0.1
   (a fraction of a millisecond). Under Wine a Windows process is a Unix
   process, and SIGKILL is the end in which not one more instruction of it
   runs, neither the patcher's nor Wine's. */
struct Helper {
    SOCKET socket;
};

/* A marker for a patcher's file name that no other run shares:
   marker_prefix, this process's id and the tick count. */
std::string patcher_marker(const std::string &marker_prefix);

/* Starts the helper script (a Unix path) through /bin/sh from folder, where
   it writes its port, for patchers whose file names begin with
   marker_prefix, and connects to it. Returns 0 with the reason in *why when
   it cannot, with nothing left to stop. */
int helper_start(Helper *h, const std::string &folder, const std::string &script, const std::string &marker_prefix,
                 std::string *why);

/* Ends the helper (it ends too when the connection closes). */
void helper_stop(Helper *h);

/* The Unix pid of the patcher named marker, waiting for it to appear; 0 if
   it does not within 10 s. */
long helper_find(Helper *h, const std::string &marker);

/* SIGKILL on pid, still the patcher named marker; nonzero when sent. */
int helper_kill(Helper *h, long pid, const std::string &marker);

/* Has the helper kill pid the moment the file unix_path is missing or has
   size bytes; its answer ("killed missing", "killed replaced", "timeout",
   "gone"). */
std::string helper_kill_when(Helper *h, long pid, size_t size, const std::string &marker,
                             const std::string &unix_path);

#endif
