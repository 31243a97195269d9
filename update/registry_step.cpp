/* One registry step (update/registry_step.h). */
#include <windows.h>

#include <string.h>

#include "base/wide_path.h"
#include "messages/catalogue.h"
#include "messages/error_box.h"
#include "update/registry_step.h"

namespace {

/* Room for each text of a step as UTF-16, terminator included. */
enum { REGISTRY_TEXT_UNITS = 1024 };

} // namespace

int set_registry_value(const RegistryStep *step)
{
    /* Check: only string values are written. */
    if (step->value_type != REG_SZ)
        return show_error(MSG_UNSUPPORTED_TYPE);
    wchar_t subkey[REGISTRY_TEXT_UNITS], name[REGISTRY_TEXT_UNITS], data[REGISTRY_TEXT_UNITS];
    if (!wide_of_cp1250(step->subkey, subkey, REGISTRY_TEXT_UNITS) ||
        !wide_of_cp1250(step->value_name, name, REGISTRY_TEXT_UNITS) ||
        !wide_of_cp1250(step->data, data, REGISTRY_TEXT_UNITS))
        return show_error(MSG_REGISTRY_WRITE_FAILED);
    /* The stored value ends with the terminator; one code page 1250 byte is
       one unit. */
    DWORD size = (DWORD)((strlen(step->data) + 1) * sizeof(wchar_t));

    /* Opened, never created: the key must exist. No KEY_WOW64_64KEY, so a
       32-bit patcher on 64-bit Windows writes the 32-bit view, as the game's
       32-bit installer did. */
    HKEY key = nullptr;
    if (RegOpenKeyExW((HKEY)step->root, subkey, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS)
        return show_error(MSG_REGISTRY_WRITE_FAILED);
    int ok = RegSetValueExW(key, name, 0, step->value_type, (const BYTE *)data, size) == ERROR_SUCCESS;
    if (!ok)
        show_error(MSG_REGISTRY_WRITE_FAILED);
    RegCloseKey(key);
    return ok;
}

namespace {

struct RootName {
    HKEY root;
    const char *name;
};

} // namespace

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
