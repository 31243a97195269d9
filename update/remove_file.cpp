/* One removal step under Windows: the file and the folders it leaves empty
   (update/removal.h). */
#include "update/removal.h"

#include <windows.h>

#include <string.h>

#include "base/safe_write.h"
#include "base/wide_path.h"
#include "messages/catalogue.h"
#include "messages/error_box.h"

/* Removes, deepest first, each folder of name (a path below the install
   folder that ends target) that is empty, cutting target in place and
   restoring it; stops at the first that stays. name is code page 1250, as
   the manifest holds it, and target UTF-8, so their lengths differ: the
   folders are counted in name by its separators, and each is cut at the
   same separator of target, counted from its end (no byte of a UTF-8
   letter is a '\\'). */
static void remove_empty_folders(char *target, const char *name)
{
    size_t folders = 0;
    for (const char *at = name; *at; at++)
        folders += *at == '\\';
    int going = 1;
    for (size_t i = strlen(target); going && folders > 0 && i > 0; i--) {
        if (target[i - 1] != '\\')
            continue;
        folders--;
        char *cut = target + i - 1;
        *cut = '\0';
        going = remove_empty_folder(target);
        *cut = '\\';
    }
}

int remove_target(char *target, const char *name, const Seal *seal, const StepSources *sources,
                  RemovalDecision *decided)
{
    SealSum held = {0, 0};
    /* Only a file that is not found is absent: one whose attributes cannot
       be read otherwise is looked at (and stays when it cannot be read). */
    int present = path_attributes(target) != INVALID_FILE_ATTRIBUTES ||
                  (GetLastError() != ERROR_FILE_NOT_FOUND && GetLastError() != ERROR_PATH_NOT_FOUND);
    PathSum state = present && seal ? path_sum(target, &held) : PATH_SUM_NOT_OPENED;
    RemovalDecision decision = removal_decision(present, state, &held, seal, sources);
    *decided = decision;
    if (decision == REMOVAL_DELETE && !delete_file_once(target))
        return show_error_s(MSG_DELETE_FAILED, target);
    if (decision != REMOVAL_KEEP)
        remove_empty_folders(target, name);
    return 1;
}
