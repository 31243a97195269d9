/*
 * Builds sealed patchers for the end-to-end tests and works out what a run should leave behind:
 * log, folder tree, file times and registry values. The build functions write old and new files to
 * folders below root and pass these to pack_build. A folder is read into a map from relative path
 * to content, which tree_difference compares with an expected one, such as tree_after makes from a
 * Release and a number of finished steps. Steps count the files first, in the order of TARGETS,
 * then the two registry values.
 */
#include "tests/e2e/sealed_build.h"

#include <windows.h>

#include "builder/deflate_encode.h"
#include "builder/pack_build.h"
#include "builder/pack_report.h"
#include "tests/support/expected_texts.h"
#include "tests/support/scratch.h"
#include "update/manifest.h"

// The index is the number of the file step. In the releases made here the first three files are
// installed beforehand; the fourth is new, and so is its folder.
const char *const TARGETS[] = {"Vantrell_PC.exe", "Data\\strings\\Whole_E.Lng", "Data\\strings\\Whole_F.Lng",
                               "Nowe\\Notatki Łódź.txt"};

// Step FILE_STEPS is VERSION and the one after it PATCH; a higher step would read past values.
std::string step_line(const std::string &folder, size_t step)
{
    const char *values[] = {"VERSION", "PATCH"};
    if (step < FILE_STEPS)
        return file_line(folder + "\\" + TARGETS[step]);
    return key_line(GAME_KEY_LOGGED, values[step - FILE_STEPS]);
}

// With done 2 and failed set, steps 0 and 1 get the OK mark and step 2 the failure mark; nothing
// is logged after it.
std::string run_log(const std::string &folder, size_t done, bool failed)
{
    std::string log;
    for (size_t i = 0; i < done; i++)
        log += step_line(folder, i) + OK_MARK;
    if (failed)
        log += step_line(folder, done) + FAILURE_MARK;
    return log;
}

// Returns out, or an empty string when the build fails, which callers must check before they start
// the patcher.
std::string build_sealed_patcher(const std::string &stub, const std::string &root,
                                 const std::vector<InstalledFile> &installed,
                                 const std::vector<InstalledFile> &new_files, const std::string &out)
{
    std::string old_dir = join_path(root, "old"), new_dir = join_path(root, "new");
    write_installation(old_dir, installed);
    write_installation(new_dir, new_files);
    BuildOptions options = {stub.c_str(), new_dir.c_str(), old_dir.c_str(), out.c_str(), DEFLATE_LEVEL_DEFAULT, 9, 0, nullptr};
    const ManifestView manifest = manifest_view(&SHIPPED_MANIFEST, FILE_NAMES, FILE_NAME_COUNT);
    // The status is global, so an earlier build in the same process may have left a failure in it.
    g_pack_status = PACK_OK;
    return pack_build(&manifest, &options) ? out : "";
}

std::string build_sealed_patcher_from(const std::string &stub, const std::string &root,
                                      const std::vector<std::vector<InstalledFile>> &old_versions,
                                      const std::vector<InstalledFile> &new_files, const std::string &out)
{
    std::vector<std::string> folders;
    for (size_t k = 0; k < old_versions.size(); k++) {
        folders.push_back(join_path(root, "old" + std::to_string(k + 1)));
        write_installation(folders.back(), old_versions[k]);
    }
    // The pointers are taken only once folders is complete: a push_back may move its strings and
    // leave earlier c_str pointers dangling.
    std::vector<const char *> old_dirs;
    for (const std::string &f : folders)
        old_dirs.push_back(f.c_str());
    std::string new_dir = join_path(root, "new");
    write_installation(new_dir, new_files);
    BuildOptions options = {stub.c_str(), new_dir.c_str(), nullptr, out.c_str(), DEFLATE_LEVEL_DEFAULT, 9, 0, nullptr};
    options.old_dirs = old_dirs.data();
    options.old_count = (uint32_t)old_dirs.size();
    const ManifestView manifest = manifest_view(&SHIPPED_MANIFEST, FILE_NAMES, FILE_NAME_COUNT);
    g_pack_status = PACK_OK;
    return pack_build(&manifest, &options) ? out : "";
}

// A folder gets an entry of its own, with a trailing backslash and no content, so that an empty
// folder left behind or missing shows up in a comparison too.
static void add_tree(const std::string &folder, const std::string &prefix, Tree *tree)
{
    for (const std::string &name : folder_entries(folder)) {
        std::string path = join_path(folder, name);
        if (is_folder(path)) {
            (*tree)[prefix + name + "\\"] = Bytes();
            add_tree(path, prefix + name + "\\", tree);
        } else {
            (*tree)[prefix + name] = read_file(path);
        }
    }
}

Tree tree_of(const std::string &folder)
{
    Tree tree;
    add_tree(folder, "", &tree);
    return tree;
}

/* The last-write time of file path, as FILETIME's 64 bits; 0 when it
   cannot be had. */
static uint64_t write_time(const std::string &path)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data))
        return 0;
    // The cast comes before the shift, since a 32-bit value cannot be shifted by 32.
    return (uint64_t)data.ftLastWriteTime.dwHighDateTime << 32 | data.ftLastWriteTime.dwLowDateTime;
}

// Only files are entered; a folder's own time may change unnoticed.
static void add_times(const std::string &folder, const std::string &prefix, FileTimes *times)
{
    for (const std::string &name : folder_entries(folder)) {
        std::string path = join_path(folder, name);
        if (is_folder(path))
            add_times(path, prefix + name + "\\", times);
        else
            (*times)[prefix + name] = write_time(path);
    }
}

FileTimes file_times(const std::string &folder)
{
    FileTimes times;
    add_times(folder, "", &times);
    return times;
}

// Gives the files an old last-write time, so that a later rewrite shows even when it follows at
// once. Returns 1 only if this worked for each file. *times is read back from the disk, so it
// holds what the file system really stored.
int set_back_times(const std::string &folder, FileTimes *times)
{
    const FILETIME old_time = {0x3C5C4000u, 0x01C0F3B0u}; /* 2001 */
    int all = 1;
    for (const auto &entry : file_times(folder)) {
        std::string path = join_path(folder, entry.first);
        // SetFileTime needs no more than this right, which Windows grants on read-only files as
        // well.
        HANDLE h = CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        all &= h != INVALID_HANDLE_VALUE && SetFileTime(h, nullptr, nullptr, &old_time);
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
    }
    *times = file_times(folder);
    return all;
}

// An empty result means equal trees; otherwise each difference is named, as in " missing
// stary.txt;".
std::string tree_difference(const Tree &expected, const Tree &actual)
{
    std::string d;
    for (const auto &e : expected) {
        auto a = actual.find(e.first);
        if (a == actual.end())
            d += " missing " + e.first + ";";
        else if (a->second != e.second)
            d += " changed " + e.first + ";";
    }
    for (const auto &a : actual)
        if (!expected.count(a.first))
            d += " added " + a.first + ";";
    return d;
}

// The new executable keeps the first third of the old one, gets 40 times 13 bytes inserted and
// loses 4000 old bytes: 30000 bytes become 10000 + 520 + 16000 = 26520. With fewer than 5999 bytes
// in old_exe the last part would start past its end.
Release test_manifest_release(const Bytes &old_exe, const std::vector<InstalledFile> &untouched)
{
    Release r;
    size_t middle = old_exe.size() / 3;
    Bytes new_exe(old_exe.begin(), old_exe.begin() + middle);
    Bytes inserted = bytes_of("NOWY KOD 1.1 ");
    for (int i = 0; i < 40; i++)
        new_exe.insert(new_exe.end(), inserted.begin(), inserted.end());
    new_exe.insert(new_exe.end(), old_exe.begin() + middle + 4000, old_exe.end());
    std::string language;
    for (int i = 0; language.size() < 40000; i++)
        language += "Tekst " + std::to_string(i) + ": zażółć gęślą jaźń\r\n";
    r.targets[0] = new_exe;
    r.targets[1] = bytes_of(language);
    r.targets[2] = bytes_of(language);
    r.targets[3] = pattern_bytes(20000, 9);
    r.installed = {{TARGETS[0], old_exe}, {TARGETS[1], bytes_of("stary E")}, {TARGETS[2], bytes_of("stary F")}};
    // These files are installed but are no targets, so tree_after expects them unchanged after any
    // number of steps.
    r.installed.insert(r.installed.end(), untouched.begin(), untouched.end());
    return r;
}

std::vector<InstalledFile> target_files(const Bytes targets[FILE_STEPS])
{
    std::vector<InstalledFile> files;
    for (size_t i = 0; i < FILE_STEPS; i++)
        files.push_back({TARGETS[i], targets[i]});
    return files;
}

// done may count registry steps too; the loop stops at FILE_STEPS.
Tree tree_after(const Release &r, size_t done)
{
    Tree t;
    for (const InstalledFile &f : r.installed)
        t[f.name] = f.content;
    // Only these folders are entered for installed files, so an untouched file in another folder
    // would make its folder count as added.
    t["Data\\"] = t["Data\\strings\\"] = Bytes();
    for (size_t i = 0; i < done && i < FILE_STEPS; i++)
        t[TARGETS[i]] = r.targets[i];
    // The folder is expected one step before its file: with done 3 it is there without the file,
    // with 4 it holds it.
    if (done >= 3)
        t["Nowe\\"] = Bytes();
    return t;
}

// Counts the values present, 0 to 2, without telling which; -1 means that one is present with the
// wrong text.
int values_set()
{
    bool version = false, patch = false;
    std::string v = game_value("VERSION", &version), p = game_value("PATCH", &patch);
    if ((version && v != "1.1") || (patch && p != "Łatka PL"))
        return -1;
    return (int)version + (int)patch;
}
