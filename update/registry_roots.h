#ifndef WYX_UPDATE_REGISTRY_ROOTS_H
#define WYX_UPDATE_REGISTRY_ROOTS_H

#include <stdint.h>

/* The registry names a manifest needs, without the Win32 headers.

   The predefined registry root keys, as a manifest names them in its
   RegistryStep tables without the Win32 headers (the builder compiles the
   manifest on its own host). Win32 defines each root as the 32-bit value
   below, sign-extended into a key handle (HKEY); these give the same handle,
   which the registry step's tests check against <windows.h>. */
#define REGISTRY_ROOT(value) ((void *)(intptr_t)(int32_t)(uint32_t)(value))

#define ROOT_KEY_HKCR REGISTRY_ROOT(0x80000000u) /* HKEY_CLASSES_ROOT */
#define ROOT_KEY_HKCU REGISTRY_ROOT(0x80000001u) /* HKEY_CURRENT_USER */
#define ROOT_KEY_HKLM REGISTRY_ROOT(0x80000002u) /* HKEY_LOCAL_MACHINE */
#define ROOT_KEY_HKU  REGISTRY_ROOT(0x80000003u) /* HKEY_USERS */
#define ROOT_KEY_HKPD REGISTRY_ROOT(0x80000004u) /* HKEY_PERFORMANCE_DATA */
#define ROOT_KEY_HKCC REGISTRY_ROOT(0x80000005u) /* HKEY_CURRENT_CONFIG */
#define ROOT_KEY_HKDD REGISTRY_ROOT(0x80000006u) /* HKEY_DYN_DATA */
#define ROOT_KEY_HKPT REGISTRY_ROOT(0x80000050u) /* HKEY_PERFORMANCE_TEXT */
#define ROOT_KEY_HKPN REGISTRY_ROOT(0x80000060u) /* HKEY_PERFORMANCE_NLSTEXT */

/* The registry type code of a string value (REG_SZ), the one type a
   registry step writes. */
#define REGISTRY_STRING_TYPE 1u

#endif
