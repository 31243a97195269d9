/*
 * Compares an installation on the disk and in the registry with the old and new release, to tell
 * what a killed patcher left behind. observe does this for the large release and observe_changes
 * for a list of changed and removed files; both rate a file 1 for new, 0 for old and -1 for
 * neither, and collect problems instead of stopping at the first. stage_of, cleanup_problems and
 * reset work from the State that observe returns, so it has to be taken before reset changes the
 * folder. wait_event polls a running patcher through reached, so that a kill can be timed to a
 * visible step.
 */
#include "tests/e2e/kill_state.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tests/support/scratch.h"

const char *const UNTOUCHED[2] = {"Data\\gra.dll", "readme.txt"};
const char *const STAGE_NAMES[STAGES] = {"before-start", "difference", "extraction", "registry", "after-end"};

namespace {

const char GAME_KEY[] = "Software\\Quorlane\\Vantrell";

/* Whether name is one GetTempFileNameA gives for the prefix "wyx". */
bool is_temp_name(const std::string &name)
{
    // Eight characters is the least: "wyx", one digit and ".tmp".
    if (name.size() < 8 || _strnicmp(name.c_str(), "wyx", 3) != 0 ||
        _stricmp(name.c_str() + name.size() - 4, ".tmp") != 0)
        return false;
    size_t digits = name.size() - 7;
    // strspn stops at the first character that is no hex digit, so it equals digits only if the
    // whole middle part is hex. "wyx1A2F.tmp" has 4 of 4 and passes; "wyxlog1.tmp" has 0 of 4 and
    // fails.
    return digits <= 4 && strspn(name.c_str() + 3, "0123456789abcdefABCDEF") == digits;
}

// The write time is compared as well because a name can be used again: the same path with another
// time counts as a different file.
bool same_temp(const Temp &a, const Temp &b)
{
    return a.path == b.path && CompareFileTime(&a.written, &b.written) == 0;
}

void add_temps(const std::string &folder, std::vector<Temp> *temps)
{
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return;
    do {
        std::string name = found.cFileName, path = join_path(folder, name);
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            // Following "." or ".." would send the recursion round in circles or out of the
            // folder.
            if (name != "." && name != "..")
                add_temps(path, temps);
        } else if (is_temp_name(name)) {
            // The high half is widened to 64 bits before the shift; shifting a 32-bit DWORD by 32
            // would be undefined.
            temps->push_back({path, (uint64_t)found.nFileSizeHigh << 32 | found.nFileSizeLow, found.ftLastWriteTime});
        }
    } while (FindNextFileA(search, &found));
    FindClose(search);
}

/* The entries below folder that are neither a file or folder of the
   installation nor a temporary file of the patcher in a target's folder. */
void add_unexpected(const std::string &folder, const std::string &prefix, std::vector<std::string> *found)
{
    static const char *const known[] = {"Vantrell_PC.exe", "readme.txt", "Data\\", "Data\\gra.dll",
                                        "Data\\strings\\", "Data\\strings\\Whole_E.Lng",
                                        "Data\\strings\\Whole_F.Lng", "Nowe\\", "Nowe\\Notatki Łódź.txt"};
    for (const std::string &name : folder_entries(folder)) {
        std::string path = join_path(folder, name), relative = prefix + name;
        bool folder_entry = is_folder(path);
        // The trailing backslash keeps the kinds apart: a plain file named "Data" does not match
        // the known folder "Data\" and is reported.
        if (folder_entry)
            relative += "\\";
        bool ok = !folder_entry && is_temp_name(name) && prefix != "Data\\";
        for (const char *k : known)
            ok = ok || relative == k;
        if (!ok)
            found->push_back(relative);
        else if (folder_entry)
            add_unexpected(path, relative, found);
    }
}

/* The names of the game key's values. */
std::vector<std::string> value_names()
{
    std::vector<std::string> names;
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, GAME_KEY, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return names;
    for (DWORD i = 0;; i++) {
        char name[256];
        // RegEnumValueA replaces size with the length of the name it found, so the full capacity
        // has to be set again for each value.
        DWORD size = sizeof name;
        if (RegEnumValueA(key, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        names.push_back(name);
    }
    RegCloseKey(key);
    return names;
}

void delete_value(const char *name)
{
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, GAME_KEY, 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
        RegDeleteValueA(key, name);
        RegCloseKey(key);
    }
}

/* Whether path holds exactly content; *exists tells whether it could be
   opened. Reads into one buffer kept from call to call, so that a 40 MiB
   file costs a read and a comparison and no fresh pages. */
bool holds(const std::string &path, const Bytes &content, bool *exists)
{
    // The buffer grows and never shrinks, so its tail may hold bytes of an earlier, larger file;
    // comparisons must go by content.size(). Being static, it also rules out calls from several
    // threads at once.
    static std::vector<unsigned char> buffer;
    // Sharing read, write and delete lets the file be opened while another process has it open for
    // writing, and does not block a rename or deletion meanwhile.
    HANDLE f = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    *exists = f != INVALID_HANDLE_VALUE;
    if (!*exists)
        return false;
    LARGE_INTEGER size;
    bool same = GetFileSizeEx(f, &size) && (uint64_t)size.QuadPart == content.size();
    // Equal sizes settle the matter for an empty file, so nothing is read.
    if (same && !content.empty()) {
        if (buffer.size() < content.size())
            buffer.resize(content.size());
        DWORD got = 0;
        same = ReadFile(f, buffer.data(), (DWORD)content.size(), &got, nullptr) && got == content.size() &&
               memcmp(buffer.data(), content.data(), content.size()) == 0;
    }
    CloseHandle(f);
    return same;
}

/* 1 when path holds new_content, 0 when it holds old_content (or, with
   had_old false, is absent), -1 otherwise. */
int content_state(const std::string &path, const Bytes &old_content, bool had_old, const Bytes &new_content)
{
    bool exists = false;
    // New is tested first, so a file whose old and new contents are the same counts as new.
    if (holds(path, new_content, &exists))
        return 1;
    // This CreateFileA call fails on a folder as well, so is_folder is needed to tell a folder in
    // the file's place (-1) from a file that is rightly absent (0).
    if (!exists)
        return had_old || is_folder(path) ? -1 : 0;
    return had_old && holds(path, old_content, &exists) ? 0 : -1;
}

/* The folder of a temporary file's path. */
std::string folder_of(const std::string &path)
{
    return path.substr(0, path.rfind('\\'));
}

} // namespace

std::vector<Temp> temps_below(const std::string &folder)
{
    std::vector<Temp> temps;
    add_temps(folder, &temps);
    return temps;
}

std::vector<Temp> fresh_temps(const std::vector<Temp> &now, const std::vector<Temp> &before)
{
    std::vector<Temp> fresh;
    // A file rewritten since before was taken has another write time and so counts as fresh,
    // although its path is known.
    for (const Temp &t : now) {
        bool old = false;
        for (const Temp &b : before)
            old = old || same_temp(t, b);
        if (!old)
            fresh.push_back(t);
    }
    return fresh;
}

ValueState value_state(const char *name, const char *new_data)
{
    bool exists = false;
    std::string data = game_value(name, &exists);
    if (!exists)
        return VALUE_ABSENT;
    return data == new_data ? VALUE_NEW : VALUE_OTHER;
}

State observe(const std::string &folder, const LargeRelease &r)
{
    State s;
    for (size_t i = 0; i < FILE_STEPS; i++) {
        s.target[i] = content_state(join_path(folder, TARGETS[i]), r.old_targets[i], r.had_old[i], r.targets[i]);
        if (s.target[i] < 0)
            s.problems.push_back(std::string("target ") + TARGETS[i] + " is neither old nor new");
    }
    for (const InstalledFile &f : r.installed) {
        bool exists = false;
        // The name test comes first so that the contents of other installed files are not read
        // here; the targets among them were judged above.
        if ((f.name == UNTOUCHED[0] || f.name == UNTOUCHED[1]) && !holds(join_path(folder, f.name), f.content, &exists))
            s.problems.push_back("untouched file " + f.name + " changed");
    }
    s.version = value_state("VERSION", "1.1");
    s.patch = value_state("PATCH", "Łatka PL");
    if (s.version == VALUE_OTHER || s.patch == VALUE_OTHER)
        s.problems.push_back("a registry value is neither old nor new");
    bool exists = false;
    if (game_value("INSTALL_PATH", &exists) != folder)
        s.problems.push_back("INSTALL_PATH changed");
    for (const std::string &name : value_names())
        if (name != "INSTALL_PATH" && name != "VERSION" && name != "PATCH")
            s.problems.push_back("unexpected value " + name);
    std::vector<std::string> unexpected;
    add_unexpected(folder, "", &unexpected);
    for (const std::string &u : unexpected)
        s.problems.push_back("unexpected entry " + u);
    s.temps = temps_below(folder);
    return s;
}

std::vector<std::string> cleanup_problems(const State &s, const std::vector<Temp> &before,
                                          const std::vector<Temp> &fresh, const std::string &folder)
{
    std::vector<std::string> problems;
    // Two rules apply. A new target must have no earlier leftover in its own folder, and for EXE
    // no temporary file at all there. A file of this run beside another new target is tolerated
    // until all targets are new; after that, fresh must be empty.
    bool all_new = true;
    for (size_t i = 0; i < FILE_STEPS; i++) {
        all_new = all_new && s.target[i] == 1;
        if (s.target[i] != 1)
            continue;
        std::string target_folder = folder_of(join_path(folder, TARGETS[i]));
        for (const Temp &t : s.temps) {
            bool earlier = false;
            for (const Temp &b : before)
                earlier = earlier || same_temp(t, b);
            // For example, with a second target new and EXE still old, a file listed in before is
            // a problem in that target's folder, while one made by this run is not.
            if (folder_of(t.path) == target_folder && (earlier || i == EXE))
                problems.push_back(std::string(TARGETS[i]) + " is new, but " + t.path +
                                   (earlier ? ", a leftover of an earlier run," : "") + " is still there");
        }
    }
    if (all_new && !fresh.empty())
        problems.push_back("every target is new, but " + fresh[0].path + " of this run is still there");
    return problems;
}

bool all_old(const State &s)
{
    for (int t : s.target)
        if (t != 0)
            return false;
    return s.version == VALUE_ABSENT && s.patch == VALUE_ABSENT;
}

Stage stage_of(const State &s, bool clicked)
{
    if (!clicked)
        return STAGE_BEFORE_START;
    // The tests follow the order of the steps, and the first unfinished one decides. A target
    // rated -1 counts as unfinished, so EXE at 1 with a later target at -1 gives STAGE_EXTRACTION,
    // whatever the registry holds.
    if (s.target[EXE] != 1)
        return STAGE_DIFFERENCE;
    for (size_t i = 1; i < FILE_STEPS; i++)
        if (s.target[i] != 1)
            return STAGE_EXTRACTION;
    if (s.version != VALUE_NEW || s.patch != VALUE_NEW)
        return STAGE_REGISTRY;
    return STAGE_AFTER_END;
}

void reset(const std::string &folder, const LargeRelease &r, const State &s, const std::string &pristine)
{
    // Targets still old are left alone. Temporary files are not removed here, so they stay in
    // place for the next run to meet.
    for (size_t i = 0; i < FILE_STEPS; i++) {
        if (s.target[i] == 0)
            continue;
        std::string path = join_path(folder, TARGETS[i]);
        // CreateHardLinkA needs the name to be free. Deleting it also matters for write_file:
        // writing through a name still linked to pristine would change pristine too.
        DeleteFileA(path.c_str());
        if (i == EXE && CreateHardLinkA(path.c_str(), pristine.c_str(), nullptr))
            continue;
        static bool told = false;
        // GetLastError has to report the failed CreateHardLinkA, so no other system call may come
        // in between.
        if (i == EXE && !told) {
            told = true;
            printf("note: no hard link here (error %lu): the old executable is written again after each kill\n",
                   GetLastError());
        }
        // A target without an old version stays deleted, since absence is its old state.
        if (r.had_old[i])
            write_file(path, r.old_targets[i]);
    }
    std::string nowe = join_path(folder, "Nowe");
    // A leftover temporary file keeps the folder in place.
    if (folder_entries(nowe).empty())
        RemoveDirectoryA(nowe.c_str());
    delete_value("VERSION");
    delete_value("PATCH");
}

bool reached(const Watch &w, Event e)
{
    if (e == EV_TEMP_MADE || e == EV_TEMP_FULL) {
        std::vector<Temp> now;
        WIN32_FIND_DATAA found;
        // This looks in w.folder itself, not below it. The pattern is wider than the names
        // GetTempFileNameA gives, so is_temp_name filters the matches.
        HANDLE search = FindFirstFileA(join_path(w.folder, "wyx*.tmp").c_str(), &found);
        if (search == INVALID_HANDLE_VALUE)
            return false;
        do
            if (is_temp_name(found.cFileName))
                now.push_back({join_path(w.folder, found.cFileName),
                               (uint64_t)found.nFileSizeHigh << 32 | found.nFileSizeLow, found.ftLastWriteTime});
        while (FindNextFileA(search, &found));
        FindClose(search);
        // Files listed in w.before are ignored, or a leftover of an earlier run would trigger the
        // event at once. EV_TEMP_FULL also asks for the full size of the new executable.
        for (const Temp &t : fresh_temps(now, w.before))
            if (e == EV_TEMP_MADE || t.size == w.new_exe_size)
                return true;
        return false;
    }
    WIN32_FILE_ATTRIBUTE_DATA a;
    if (e == EV_EXE_GONE)
        return !GetFileAttributesExA(join_path(w.folder, TARGETS[EXE]).c_str(), GetFileExInfoStandard, &a);
    // Only the size is looked at, to keep the poll cheap, so the event means something only if the
    // old and new executables differ in size.
    if (e == EV_EXE_NEW)
        return GetFileAttributesExA(join_path(w.folder, TARGETS[EXE]).c_str(), GetFileExInfoStandard, &a) &&
               a.nFileSizeLow == w.new_exe_size && a.nFileSizeHigh == 0;
    return GetFileAttributesExA(join_path(w.folder, TARGETS[NOTES]).c_str(), GetFileExInfoStandard, &a) != 0;
}

bool wait_event(const Watch &w, Event e, HANDLE process)
{
    for (DWORD start = GetTickCount(); GetTickCount() - start < 60000; Sleep(1)) {
        // A later event counts as well, because a short state, such as the executable's name being
        // gone, can pass between two polls. This relies on Event listing its values in the order a
        // run reaches them.
        for (int later = e; later < EVENTS; later++)
            if (reached(w, (Event)later))
                return true;
        // Checked after the events, so that one reached just before the process ended still
        // counts.
        if (WaitForSingleObject(process, 0) == WAIT_OBJECT_0)
            return false;
    }
    return false;
}

/* The folders of name, each ending with a backslash. */
static void add_folders_of(const std::string &name, std::vector<std::string> *names)
{
    // "Data\strings\a.txt" gives "Data\" and "Data\strings\", the form in which add_strangers
    // compares folders.
    for (size_t at = name.find('\\'); at != std::string::npos; at = name.find('\\', at + 1))
        names->push_back(name.substr(0, at + 1));
}

static void add_strangers(const std::string &folder, const std::string &prefix, const std::vector<std::string> &known,
                          std::vector<std::string> *found)
{
    for (const std::string &name : folder_entries(folder)) {
        std::string path = join_path(folder, name), relative = prefix + name;
        bool folder_entry = is_folder(path);
        if (folder_entry)
            relative += "\\";
        // Unlike add_unexpected, this accepts temporary files in each folder it searches.
        bool ok = !folder_entry && is_temp_name(name);
        for (const std::string &k : known)
            ok = ok || relative == k;
        if (!ok)
            found->push_back(relative);
        else if (folder_entry)
            add_strangers(path, relative, known, found);
    }
}

ChangeState observe_changes(const std::string &folder, const std::vector<FileChange> &changes,
                            const std::vector<InstalledFile> &kept)
{
    ChangeState s;
    std::vector<std::string> known;
    // The states are stored in the order of changes, and callers pick them out by that position.
    for (const FileChange &c : changes) {
        std::string path = join_path(folder, c.name);
        bool exists = false;
        int state = -1;
        if (c.has_new) {
            state = content_state(path, c.old_content, c.had_old, c.new_content);
        } else if (holds(path, c.old_content, &exists)) {
            // For a file the update removes the meaning turns round: its old content still there
            // is 0, and its absence is 1. Other content, or a folder of that name, stays -1.
            state = 0;
        } else if (!exists && !is_folder(path)) {
            state = 1;
        }
        s.files.push_back(state);
        known.push_back(c.name);
        // The folders of removed files are known too, so one left empty is not reported.
        add_folders_of(c.name, &known);
    }
    for (const InstalledFile &k : kept) {
        bool exists = false;
        if (!holds(join_path(folder, k.name), k.content, &exists))
            s.unexpected.push_back(k.name + (exists ? " (changed)" : " (missing)"));
        known.push_back(k.name);
        add_folders_of(k.name, &known);
    }
    // This has to wait until both loops have filled known, or files of the installation would be
    // reported.
    add_strangers(folder, "", known, &s.unexpected);
    s.temps = temps_below(folder);
    return s;
}

double now_ms()
{
    static LARGE_INTEGER frequency = {};
    if (!frequency.QuadPart)
        QueryPerformanceFrequency(&frequency);
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    // The count becomes a double before the multiplication, which could overflow in 64-bit
    // integers. At 10,000,000 ticks a second, a count of 25,000,000 gives 2500 ms.
    return (double)t.QuadPart * 1000.0 / (double)frequency.QuadPart;
}

uint64_t kill_seed()
{
    const char *seed_text = getenv("WYX_KILL_SEED");
    // Base 0 takes decimal, 0x hex and octal with a leading 0, so "010" means 8. Without a seed,
    // the shift is done before the XOR: tick 3 and process id 5 give 3145728 ^ 5 = 3145733.
    return seed_text && *seed_text ? strtoull(seed_text, nullptr, 0)
                                   : ((uint64_t)GetTickCount() << 20 ^ GetCurrentProcessId());
}

int env_int(const char *name, int fallback)
{
    const char *v = getenv(name);
    // An unset or empty variable gives fallback, but text that is no number gives 0.
    return v && *v ? atoi(v) : fallback;
}
