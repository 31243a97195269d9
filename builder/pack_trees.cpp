/* OLDDIR and NEWDIR read and checked for what a patch can carry
   (pack_trees.h). */
#include "builder/pack_trees.h"

#include <map>

#include "builder/pack_names.h"
#include "builder/pack_report.h"

/* Refuses an entry of either folder that is neither a file nor a folder. */
static int check_kind(const TreeFile &entry)
{
    if (entry.kind == TREE_LINK)
        return pack_fail(PACK_BAD_INPUT, entry.path.c_str(), "a symbolic link; give the file or folder itself");
    if (entry.kind == TREE_SPECIAL)
        return pack_fail(PACK_BAD_INPUT, entry.path.c_str(), "neither a file nor a folder (a FIFO, a socket or "
                         "a device)");
    return 1;
}

/* Refuses an entry of NEWDIR that the patcher cannot make; old is OLDDIR's
   entry of the same name in any letter case, or null. */
static int check_new_entry(const TreeFile &entry, const TreeFile *old)
{
    if (!check_kind(entry))
        return 0;
    if (!entry.carried)
        return pack_fail(PACK_BAD_INPUT, entry.path.c_str(), "its name cannot be written in code page 1250, "
                         "the patcher's names");
    std::string fault = name_part_fault(entry.part);
    if (!fault.empty())
        return pack_fail(PACK_BAD_INPUT, entry.path.c_str(), "%s", fault.c_str());
    /* An empty folder the installation has already needs nothing. */
    if (entry.kind == TREE_FOLDER && entry.empty && !(old && old->kind == TREE_FOLDER))
        return pack_fail(PACK_BAD_INPUT, entry.path.c_str(), "an empty folder; the patch cannot make empty "
                         "folders");
    /* Check: the name fits MAX_PATH below an install folder of
       RELEASE_INSTALL_FOLDER characters. */
    if (entry.kind == TREE_FILE && entry.name.size() > NAME_LENGTH_LIMIT)
        return pack_fail(PACK_BAD_INPUT, entry.path.c_str(), "its name has %u characters; below an install "
                         "folder of %u it would not fit a Windows path (at most %u)",
                         (unsigned)entry.name.size(), (unsigned)RELEASE_INSTALL_FOLDER,
                         (unsigned)NAME_LENGTH_LIMIT);
    return 1;
}

/* Refuses a pair of a NEWDIR entry and the OLDDIR entry of the same name
   in any letter case that the patch cannot turn one into the other. */
static int check_pair(const TreeFile &entry, const TreeFile &old)
{
    if (entry.kind == TREE_FOLDER && old.kind == TREE_FILE)
        return pack_fail(PACK_BAD_INPUT, entry.path.c_str(), "a folder, but %s is a file: no step can remove "
                         "the file to make the folder", old.path.c_str());
    if (entry.kind == TREE_FILE && old.kind == TREE_FOLDER)
        return pack_fail(PACK_BAD_INPUT, entry.path.c_str(), "a file, but %s is a folder: no step can remove "
                         "the folder to make the file", old.path.c_str());
    if (entry.kind == TREE_FILE && old.kind == TREE_FILE && entry.name != old.name)
        return pack_fail(PACK_BAD_INPUT, entry.path.c_str(), "and %s differ only in letter case: give both the "
                         "same name", old.path.c_str());
    return 1;
}

int read_trees(const char *old_dir, const char *new_dir, std::vector<TreeFile> *old_files,
               std::vector<TreeFile> *new_files)
{
    std::vector<TreeFile> old_entries, new_entries;
    std::string unreadable;
    old_files->clear();
    new_files->clear();
    if (!list_tree(old_dir, &old_entries, &unreadable) || !list_tree(new_dir, &new_entries, &unreadable))
        return pack_fail(PACK_BAD_INPUT, unreadable.c_str(), "cannot read the folder");

    int ok = 1;
    std::map<std::string, const TreeFile *> old_names;
    for (const TreeFile &entry : old_entries) {
        ok &= check_kind(entry);
        if (entry.carried)
            old_names[windows_folded(entry.name)] = &entry;
    }
    std::map<std::string, const TreeFile *> new_names;
    for (const TreeFile &entry : new_entries) {
        std::string folded = windows_folded(entry.name);
        auto old = old_names.find(folded);
        if (!check_new_entry(entry, old != old_names.end() ? old->second : nullptr)) {
            ok = 0;
            continue;
        }
        auto twin = new_names.find(folded);
        if (twin != new_names.end())
            ok = pack_fail(PACK_BAD_INPUT, twin->second->path.c_str(), "and %s differ only in letter case: on "
                           "Windows they are one file", entry.path.c_str());
        else
            new_names[folded] = &entry;
        if (old != old_names.end())
            ok &= check_pair(entry, *old->second);
    }
    for (const TreeFile &entry : old_entries)
        if (entry.kind == TREE_FILE)
            old_files->push_back(entry);
    for (const TreeFile &entry : new_entries)
        if (entry.kind == TREE_FILE)
            new_files->push_back(entry);
    return ok;
}

/* Nonzero when the real path inner is outer or lies below it. */
static int path_within(const std::string &outer, const std::string &inner)
{
    if (inner.compare(0, outer.size(), outer) != 0)
        return 0;
    /* Check: outer ends at a folder boundary of inner (a root ends with
       its separator already). */
    char last = outer.empty() ? '\0' : outer.back();
    return inner.size() == outer.size() || last == '/' || last == '\\' || inner[outer.size()] == '/' ||
           inner[outer.size()] == '\\';
}

int folders_apart(const char *const *old_dirs, uint32_t old_count, const char *new_dir)
{
    /* Folder 0 is NEWDIR, folder k the OLDDIR k. */
    std::vector<std::string> given, real, role;
    std::vector<int> known;
    given.push_back(new_dir);
    role.push_back("NEWDIR");
    for (uint32_t k = 0; k < old_count; k++) {
        given.push_back(old_dirs[k]);
        role.push_back(old_count == 1 ? std::string("OLDDIR") : "OLDDIR " + std::to_string(k + 1));
    }
    for (const std::string &folder : given) {
        std::string resolved;
        known.push_back(real_path(folder.c_str(), &resolved));
        real.push_back(resolved);
    }
    int ok = 1;
    for (size_t i = 0; i < given.size(); i++) {
        for (size_t j = 0; j < given.size(); j++) {
            /* One folder given twice (NEWDIR as OLDDIR too, for a manifest
               of extraction steps alone) holds nothing of another. */
            if (i == j || !known[i] || !known[j] || real[i] == real[j] || !path_within(real[j], real[i]))
                continue;
            ok = pack_fail(PACK_BAD_INPUT, given[i].c_str(), "%s is inside %s %s: a release's folders must not "
                           "hold one another", role[i].c_str(), role[j].c_str(), given[j].c_str());
        }
    }
    return ok;
}
