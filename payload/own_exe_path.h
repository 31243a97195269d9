#ifndef WYX_PAYLOAD_OWN_EXE_PATH_H
#define WYX_PAYLOAD_OWN_EXE_PATH_H

/* Returns the path of the patcher's own executable, the file that holds the
   payload: the full path of the file the system loaded, whatever the command
   line and the current directory say, as a new heap string of UTF-8
   (base/wide_path.h) (heap_free it),
   or null when memory runs out. Shows nothing; callers report the
   out-of-memory text.
   The patcher links own_exe_path_win32.cpp (GetModuleFileNameW); the unit
   tests link a stand-in that names the file under test. */
char *own_exe_path(void);

#endif
