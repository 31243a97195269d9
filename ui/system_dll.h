#ifndef WYX_UI_SYSTEM_DLL_H
#define WYX_UI_SYSTEM_DLL_H

/* DLLs from the system folder only. The patcher runs elevated from wherever
   it was saved, often a downloads folder that any web page can drop files
   into, and Windows looks for a DLL in the program's own folder first unless
   the DLL is one it always takes from the system folder. So the patcher
   imports only such DLLs, and loads everything else here, from the system
   folder alone. */

/* Makes the system folder the only place where DLLs loaded from then on are
   searched, for this program's loads and for those that system DLLs make on
   its behalf. Called first at start-up, before anything can load a DLL.
   Windows before the loader update that brought SetDefaultDllDirectories
   (Vista, 7 without it) lacks the call: it is looked up at run time, so
   that the patcher still starts there, and the search then stays as it
   was. Returns nonzero when the search is restricted. */
int restrict_dll_search(void);

/* Registers the common control classes, the template's progress bar
   ("msctls_progress32") among them, through InitCommonControls of the
   system folder's COMCTL32, which stays loaded for the rest of the process.
   Returns 0 when COMCTL32 or its InitCommonControls cannot be found: the
   dialog cannot then be created. */
int init_common_controls(void);

#endif
