/*
 * Sets up and clears away what an end-to-end test needs around the patcher: an executable with its
 * payload joined on, an old installation on the disk, and the HKLM key that names its folder.
 * After a run, game_value and temporary_files read back what the patcher left. No state is kept in
 * memory between calls; it all lies on the disk and in the registry.
 */
#include "tests/e2e/fixture.h"

#include <windows.h>

#include "tests/support/scratch.h"

namespace {

const char GAME_KEY[] = "Software\\Quorlane\\Vantrell";

void make_folders_for(const std::string &path)
{
    // Starting at index 3 steps over a drive root such as "C:\": for "C:\a\b.txt" the one folder
    // made is "C:\a". CreateDirectoryA fails on a folder already there, which is ignored.
    for (size_t at = path.find('\\', 3); at != std::string::npos; at = path.find('\\', at + 1))
        CreateDirectoryA(path.substr(0, at).c_str(), nullptr);
}

} // namespace

std::string make_patcher(const std::string &stub, const std::string &folder, const Bytes &chain)
{
    bool exists = false;
    Bytes file = read_file(stub, &exists);
    file.insert(file.end(), chain.begin(), chain.end());
    std::string path = join_path(folder, "patch.exe");
    write_file(path, file);
    // patch.exe has been written even if the stub was missing; the empty path is what tells the
    // caller.
    return exists ? path : "";
}

void write_installation(const std::string &folder, const std::vector<InstalledFile> &files)
{
    for (const InstalledFile &f : files) {
        std::string path = join_path(folder, f.name);
        make_folders_for(path);
        write_file(path, f.content);
    }
}

void register_installation(const std::string &folder)
{
    HKEY key;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, GAME_KEY, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return;
    // The size of a REG_SZ value counts the terminating NUL, hence the + 1.
    RegSetValueExA(key, "INSTALL_PATH", 0, REG_SZ, reinterpret_cast<const BYTE *>(folder.c_str()),
                   static_cast<DWORD>(folder.size() + 1));
    RegCloseKey(key);
}

void unregister_installation()
{
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, GAME_KEY);
}

std::string game_value(const char *name, bool *exists)
{
    char data[1024] = "";
    // The registry may hold a string without its NUL, so the last byte of the zeroed buffer is
    // kept out of reach. Data over 1023 bytes makes the query fail and reads as absent.
    DWORD size = sizeof data - 1, type = 0;
    HKEY key;
    *exists = false;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, GAME_KEY, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return "";
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE *>(data), &size) == ERROR_SUCCESS &&
        type == REG_SZ)
        *exists = true;
    RegCloseKey(key);
    return *exists ? std::string(data) : "";
}

Bytes shipped_chain(const Bytes &new_exe, const Bytes &new_language_file)
{
    Bytes chain;
    // The chain runs backwards, chunk 3 first and chunk 0 last, so the order of these calls fixes
    // the chunk numbers.
    add_compressed(&chain, new_language_file); /* chunk 3 */
    add_stored(&chain, bytes_of("chunk 2"));
    add_stored(&chain, bytes_of("chunk 1"));
    add_compressed(&chain, new_exe);           /* chunk 0 */
    return chain;
}

std::vector<std::string> temporary_files(const std::string &folder)
{
    std::vector<std::string> found;
    for (const std::string &name : folder_entries(folder)) {
        std::string path = join_path(folder, name);
        DWORD attributes = GetFileAttributesA(path.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            for (const std::string &inner : temporary_files(path))
                found.push_back(inner);
        } else if (name.size() > 7 && _strnicmp(name.c_str(), "wyx", 3) == 0 &&
                   _stricmp(name.c_str() + name.size() - 4, ".tmp") == 0) {
            found.push_back(path);
        }
    }
    return found;
}

void remove_folder(const std::string &folder)
{
    // RemoveDirectoryA takes empty folders only, so the contents go first.
    for (const std::string &name : folder_entries(folder)) {
        std::string path = join_path(folder, name);
        DWORD attributes = GetFileAttributesA(path.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
            remove_folder(path);
        else
            DeleteFileA(path.c_str());
    }
    RemoveDirectoryA(folder.c_str());
}
