#include <windows.h>

#include <string.h>

#include "ui/messages.h"
#include "update/registry_step.h"

int set_registry_value(const RegistryStep *step)
{
    /* Check: only string values are written. */
    if (step->value_type != REG_SZ)
        return show_error(MSG_UNSUPPORTED_TYPE);
    /* The stored value ends with the terminator. The data is a build-time
       text of the manifest, far below 4 GiB. */
    DWORD size = (DWORD)strlen(step->data) + 1;

    /* Opened, never created: the key must exist. No KEY_WOW64_64KEY, so a
       32-bit patcher on 64-bit Windows writes the 32-bit view, as the game's
       32-bit installer did. */
    HKEY key = nullptr;
    if (RegOpenKeyExA((HKEY)step->root, step->subkey, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS)
        return show_error(MSG_REGISTRY_WRITE_FAILED);
    int ok = RegSetValueExA(key, step->value_name, 0, step->value_type, (const BYTE *)step->data, size)
             == ERROR_SUCCESS;
    if (!ok)
        show_error(MSG_REGISTRY_WRITE_FAILED);
    RegCloseKey(key);
    return ok;
}

struct RootName {
    HKEY root;
    const char *name;
};

static const RootName ROOT_NAMES[] = {
    {HKEY_CLASSES_ROOT, ROOT_NAME_HKCR},
    {HKEY_CURRENT_USER, ROOT_NAME_HKCU},
    {HKEY_LOCAL_MACHINE, ROOT_NAME_HKLM},
    {HKEY_USERS, ROOT_NAME_HKU},
    {HKEY_PERFORMANCE_DATA, ROOT_NAME_HKPD},
    {HKEY_CURRENT_CONFIG, ROOT_NAME_HKCC},
    {HKEY_DYN_DATA, ROOT_NAME_HKDD},
    {HKEY_PERFORMANCE_TEXT, ROOT_NAME_HKPT},
    {HKEY_PERFORMANCE_NLSTEXT, ROOT_NAME_HKPN},
};

const char *root_key_name(void *root)
{
    for (const RootName &r : ROOT_NAMES)
        if (r.root == (HKEY)root)
            return r.name;
    return ROOT_NAME_OTHER;
}
