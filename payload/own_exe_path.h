#ifndef WYX_PAYLOAD_OWN_EXE_PATH_H
#define WYX_PAYLOAD_OWN_EXE_PATH_H

/* Returns the path of the patcher's own executable, the file that holds the
   payload: the first token of the process command line, as a new heap string
   (heap_free it), or null when memory runs out. Shows nothing; callers report
   the out-of-memory text. The token is used unchanged: a relative path is
   opened against the current directory of the moment.
   The patcher links own_exe_path_win32.cpp (GetCommandLineA); the unit tests
   link a stand-in that names the file under test. */
char *own_exe_path(void);

/* The first token of command_line, as a new heap string, or null when memory
   runs out. A line that begins with a double quote gives the text after it up
   to the next double quote or the end of the line; any other line gives the
   text up to its first space (code 32) or its end. Tabs end no token. */
char *first_command_token(const char *command_line);

#endif
