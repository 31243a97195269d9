#ifndef WYX_UPDATE_RELEASE_H
#define WYX_UPDATE_RELEASE_H

/* The names of the release this patcher is built for that are no texts for
   the user: NUL-terminated code page 1250 bytes, defined in the build
   folder's release_texts.cpp, which scripts/release_gen.py writes from the
   release file (beside the catalogue's texts that name the product). */

/* The key under HKEY_LOCAL_MACHINE, and its REG_SZ value, that hold the
   game's install folder. */
extern const char INSTALL_KEY[];
extern const char INSTALL_VALUE[];

/* The name a second patcher finds taken; no namespace prefix. */
extern const char GUARD_MUTEX_NAME[];

#endif
