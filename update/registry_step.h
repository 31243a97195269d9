#ifndef WYX_UPDATE_REGISTRY_STEP_H
#define WYX_UPDATE_REGISTRY_STEP_H

#include "update/manifest.h"

/* Performs one registry step: stores step->data, with its terminating NUL,
   as the value step->value_name of type step->value_type under the key
   step->subkey of step->root, creating the value or replacing it (data and
   type). The key must exist: it is opened for setting values and never
   created. The subkey, the value name and the data are code page 1250
   texts, converted to UTF-16 for the wide calls (RegOpenKeyExW,
   RegSetValueExW), so the registry holds the same characters under any
   ANSI code page.
   Returns 1 when the value is stored, 0 after one error box:
     unsupported-type text   value_type is not REG_SZ; the registry is not
                             touched
     registry-write text     a text is 1024 characters or longer; the
                             registry is not touched
     registry-write text     the key cannot be opened for setting values
                             (missing, not writable); nothing is changed
     registry-write text     the value cannot be set
   The key is closed before the call returns. A 32-bit patcher on 64-bit
   Windows works in the 32-bit view of the registry. */
int set_registry_value(const RegistryStep *step);

/* The short name of a predefined root key for the log ("HKLM", "HKU", ...),
   or the text of one backslash for any other handle. Never null; shows
   nothing. */
const char *root_key_name(void *root);

#endif
