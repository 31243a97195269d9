#ifndef WYX_BUILDER_PACK_TREES_H
#define WYX_BUILDER_PACK_TREES_H

/* The two folders of a release, OLDDIR and NEWDIR, read and checked for
   what the patch can carry: wyxpack plan and wyxpack verify take them
   through here, so that both refuse the same. */

#include <stdint.h>

#include <string>
#include <vector>

#include "builder/pack_files.h"

/* Lists old_dir and new_dir and gives their regular files (sorted by name).
   Refuses, with one message per problem naming its path (PACK_BAD_INPUT): a
   folder that cannot be read; in either folder a symbolic link or a special
   file (a FIFO, a socket, a device); in NEWDIR an empty folder that OLDDIR
   lacks (the patch cannot make one), a name code page 1250 cannot write, a part of a name
   that breaks the rules of pack_names.h, a file name longer than
   NAME_LENGTH_LIMIT, two names that differ only in letter case, a name
   that OLDDIR holds in another letter case, a folder where OLDDIR has a
   file or a file where it has a folder (no step can remove either). Returns
   nonzero when nothing was refused. */
int read_trees(const char *old_dir, const char *new_dir, std::vector<TreeFile> *old_files,
               std::vector<TreeFile> *new_files);

/* Refuses (PACK_BAD_INPUT), one line for each pair, folders of a release
   that hold one another once each is resolved to its real absolute path
   (real_path): one of NEWDIR and the OLDDIRs inside another (one folder
   given twice, an OLDDIR twice or NEWDIR as OLDDIR too, is no such fault:
   it is only read twice). Each line names the inner folder, then the outer
   one, as they were given. A folder that cannot be resolved is left to the
   command's own checks. Returns nonzero when none was refused. */
int folders_apart(const char *const *old_dirs, uint32_t old_count, const char *new_dir);

#endif
