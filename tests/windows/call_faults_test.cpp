#include <gtest/gtest.h>

#include <windows.h>

#include <direct.h>
#include <stdio.h>
#include <string.h>

#include <set>
#include <string>
#include <vector>

#include "messages/heap.h"
#include "base/safe_write.h"
#include "update/own_seal.h"
#include "resources/resource_ids.h"
#include "tests/builder/builder_fixture.h"
#include "tests/support/expected_texts.h"
#include "tests/support/fault_calls.h"
#include "tests/support/fault_heap.h"
#include "tests/support/game_file.h"
#include "tests/support/message_box_recorder.h"
#include "tests/support/own_exe_path_stub.h"
#include "tests/support/payload_record_stub.h"
#include "messages/catalogue.h"
#include "ui/patch_dialog.h"
#include "ui/update_run.h"
#include "update/installation.h"
#include "update/manifest.h"
#include "update/registry_roots.h"
#include "update/registry_step.h"

/* Every call that an update run makes to the run-time library and Win32 for
   its files, folders and registry values, to zlib's inflater and to the
   heap, failed one at a time: a sealed patch run in this program through
   the real sequencer and the real dialog, against a real installation
   folder and a real registry key. */

/* The manifest of this program: one difference step, a moved file (a
   difference step that rebuilds Filmy\\film.bik, in a folder the
   installation lacks, from its old name film.bik by copies alone), a
   compressed and a stored extraction step (the stored one in a folder the
   installation lacks), the removal of the moved file's old name, two
   registry steps under a key of this test. */
const char *const FILE_NAMES[] = {"Gra.exe", "Dane\\tekst.lng", "Nowe\\szum.bin", "Filmy\\film.bik", "film.bik"};
const uint32_t FILE_NAME_COUNT = sizeof FILE_NAMES / sizeof FILE_NAMES[0];
char *g_target_paths[sizeof FILE_NAMES / sizeof FILE_NAMES[0]];

namespace {

const char KEY[] = "Software\\WyxCallFaults";
const FileStep DIFFS[] = {{0, 0}, {3, 3}};
const OldSource DIFF_SOURCES[] = {{1, 4, 3, 0}};
const FileStep EXTRACTS[] = {{1, 1}, {2, 2}};
const RemovalStep REMOVALS[] = {{4}};
/* The moved file's step (in DIFFS) and its old name (in FILE_NAMES). */
const uint32_t MOVED = 1, MOVED_FROM = 4;
const RegistryStep REGISTRY[] = {
    {ROOT_KEY_HKCU, KEY, "VERSION", REGISTRY_STRING_TYPE, "1.1"},
    {ROOT_KEY_HKCU, KEY, "PATCH", REGISTRY_STRING_TYPE, "Łatka PL"},
};

}  // namespace

const PatchManifest SHIPPED_MANIFEST = {2, DIFFS, 2, EXTRACTS, 2, REGISTRY, 1, REMOVALS, 1, DIFF_SOURCES, 0, nullptr};

namespace {

const ManifestView PACK = manifest_view(&SHIPPED_MANIFEST, FILE_NAMES, FILE_NAME_COUNT);

/* What the old installation holds, and the values before the run; the
   second registry value is new. */
const char *const OLD_VALUES[] = {"1.0", nullptr};

/* Leftovers of a killed earlier run, in the folder of the compressed step:
   the steps must remove them (or, if they cannot, leave them) and never be
   stopped by them. */
const char *const STALE[] = {"wyx1F.tmp", "wyxBEEF.tmp"};

Bytes new_text()
{
    std::string t;
    for (int i = 0; i < 300; i++)
        t += "Wiersz " + std::to_string(i) + " tekstu gry.\r\n";
    return bytes_of(t);
}

/* Old content of each target; absent for the new file, the moved file's
   new name; the new content of each, absent for the moved file's old name. */
struct Content {
    bool present;
    Bytes bytes;
};

const Content OLD_FILES[] = {{true, old_game(9000)}, {true, bytes_of("stary tekst")}, {false, {}}, {false, {}},
                             {true, pattern_bytes(7000, 9)}};
const Content NEW_FILES[] = {{true, new_game(9000)}, {true, new_text()}, {true, pattern_bytes(5000, 7)},
                             {true, pattern_bytes(7000, 9)}, {false, {}}};

/* Where a run is when it makes a call. */
enum RunPart { PART_STARTUP, PART_CHECK, PART_DIFF, PART_MOVE, PART_EXTRACT, PART_REMOVE, PART_REGISTRY, PART_FINISH };

/* What a call is about, as far as the expected box depends on it. */
enum Role {
    ROLE_ANY,
    ROLE_NONE,         /* no file: heap, inflater, _commit, registry */
    ROLE_EXE,          /* the patcher's executable */
    ROLE_TARGET,       /* the step's target */
    ROLE_SOURCE,       /* the moved file's old name, read by its step */
    ROLE_TEMP_WRITTEN, /* the step's temporary file, opened "w+b" */
    ROLE_TEMP_READ,    /* the same, read back through that stream (its
                          seek to the start and its reads: the step only
                          ever writes it front to back) */
    ROLE_TEMP,         /* the same, by name (GetTempFileNameA) */
    ROLE_LEFTOVERS,    /* the search for leftovers, or one of them */
    ROLE_FOLDERS,      /* the current directory and the target's folders */
};

/* Where in its step a call comes, where the box depends on it. */
enum Moment {
    MOMENT_ANY,
    MOMENT_EXE_PATH,   /* the heap call for the executable's path (the next call opens it) */
    MOMENT_FOLDER,     /* the heap call for the target's folder (the next call searches it) */
    MOMENT_PROBE_OF_MISSING, /* entering a folder that is not there (the next call
                                makes it): failing, it fails as it would anyway */
    MOMENT_CHUNK_OPEN, /* opening the chunk: from the executable's opening until
                          the reader is made (its block; for a compressed chunk,
                          after reading its output size, its inflater) */
    MOMENT_AFTER_DELETE, /* the look at a file the call before deleted: failing,
                            it cannot tell that the file went */
};

/* What the user is told. */
enum Told {
    TOLD_NOTHING, /* a failure the product ignores by design */
    TOLD_OUT_OF_MEMORY,
    TOLD_OPEN_FAILED_EXE,
    TOLD_OPEN_FAILED_TARGET,
    TOLD_READ_FAILED_EXE,
    TOLD_READ_FAILED_TARGET,
    TOLD_READ_FAILED_TEMP,
    TOLD_WRITE_FAILED_TARGET,
    TOLD_WRITE_FAILED_TEMP,
    TOLD_CREATE_FAILED_TARGET,
    TOLD_CREATE_FAILED_TEMP,
    TOLD_DISK_FULL_TARGET,      /* a write into the temporary file met a full
                                   disk (errno ENOSPC): the target named */
    TOLD_TEMP_FILE_FAILED,
    TOLD_DELETE_FAILED_TARGET,
    TOLD_REGISTRY_WRITE_FAILED,
    TOLD_CHUNK_UNREADABLE_PAIR, /* chunk_open's read-failure box, then the open-failure box */
    TOLD_CHUNK_NO_MEMORY_PAIR,  /* chunk_open's out-of-memory box, then the open-failure box */
    TOLD_OPEN_FAILED_SOURCE,
    TOLD_READ_FAILED_SOURCE,
    TOLD_KEPT,                  /* no box: the removal keeps its file, which it cannot read */
    TOLD_FOLDER_REFUSED,        /* the folder of the check's temporary file takes no file */
};

const CallKind ANY_KIND = CALL_KIND_COUNT;

struct Expectation {
    RunPart part;
    CallKind kind;
    Role role;
    Moment moment;
    Told told;
};

/* The first row that matches a failed call gives what the user is told.
   TOLD_NOTHING rows are the calls whose failure the product ignores: closing
   a stream it only read (the bytes were checked already), ending an
   inflater, closing a key after its value is set or not, entering a folder
   that is missing anyway, and every call of the search for leftovers (a folder that cannot be listed has none, a
   leftover that cannot be deleted stays); and the log copy at the end, whose
   failure keeps the switch button off without a box. */
const Expectation EXPECTED[] = {
    {PART_STARTUP, CALL_HEAP_ALLOC, ROLE_NONE, MOMENT_ANY, TOLD_OUT_OF_MEMORY},
    {PART_STARTUP, CALL_HEAP_RESIZE, ROLE_NONE, MOMENT_ANY, TOLD_OUT_OF_MEMORY},
    {PART_STARTUP, CALL_FOPEN, ROLE_EXE, MOMENT_ANY, TOLD_OPEN_FAILED_EXE},
    {PART_STARTUP, CALL_FCLOSE, ROLE_EXE, MOMENT_ANY, TOLD_NOTHING},
    {PART_STARTUP, ANY_KIND, ROLE_EXE, MOMENT_ANY, TOLD_READ_FAILED_EXE},

    /* The check of every target before the first write: the difference
       target refused as it cannot be opened or read; an extraction target
       that cannot be looked at is written as any other. Then the look at
       each file the run replaces or removes, and at each folder it writes
       in: attributes that cannot be read find no holder and no folder to
       try; a temporary file that cannot be made for want of access refuses
       the folder. */
    {PART_CHECK, CALL_HEAP_ALLOC, ROLE_NONE, MOMENT_ANY, TOLD_OUT_OF_MEMORY},
    {PART_CHECK, CALL_FCLOSE, ROLE_ANY, MOMENT_ANY, TOLD_NOTHING},
    {PART_CHECK, CALL_FOPEN, ROLE_TARGET, MOMENT_ANY, TOLD_OPEN_FAILED_TARGET},
    {PART_CHECK, CALL_GET_FILE_ATTRIBUTES, ROLE_ANY, MOMENT_ANY, TOLD_NOTHING},
    {PART_CHECK, CALL_GET_TEMP_FILE_NAME, ROLE_ANY, MOMENT_ANY, TOLD_FOLDER_REFUSED},
    {PART_CHECK, ANY_KIND, ROLE_TARGET, MOMENT_ANY, TOLD_READ_FAILED_TARGET},
    {PART_CHECK, ANY_KIND, ROLE_ANY, MOMENT_ANY, TOLD_NOTHING},

    {PART_DIFF, CALL_FOPEN, ROLE_TARGET, MOMENT_ANY, TOLD_OPEN_FAILED_TARGET},
    {PART_DIFF, CALL_FCLOSE, ROLE_TARGET, MOMENT_ANY, TOLD_NOTHING},
    {PART_DIFF, CALL_FREAD, ROLE_TARGET, MOMENT_ANY, TOLD_READ_FAILED_TARGET},
    {PART_DIFF, CALL_FSEEK, ROLE_TARGET, MOMENT_ANY, TOLD_READ_FAILED_TARGET},
    {PART_DIFF, CALL_HEAP_ALLOC, ROLE_NONE, MOMENT_FOLDER, TOLD_OPEN_FAILED_TARGET},
    {PART_DIFF, CALL_HEAP_ALLOC, ROLE_NONE, MOMENT_EXE_PATH, TOLD_OUT_OF_MEMORY},
    {PART_DIFF, CALL_HEAP_ALLOC, ROLE_NONE, MOMENT_CHUNK_OPEN, TOLD_CHUNK_NO_MEMORY_PAIR},
    {PART_DIFF, CALL_INFLATE_INIT, ROLE_NONE, MOMENT_CHUNK_OPEN, TOLD_CHUNK_NO_MEMORY_PAIR},
    {PART_DIFF, CALL_WOPEN, ROLE_ANY, MOMENT_ANY, TOLD_TEMP_FILE_FAILED},
    {PART_DIFF, CALL_FDOPEN, ROLE_ANY, MOMENT_ANY, TOLD_TEMP_FILE_FAILED},
    /* The temporary file is made and opened in one exclusive creation
       (_wopen, then its stream): either refused, no temporary file. Its
       writing fails as a full disk fails it (ENOSPC): the sealed step
       says so, naming its target. */
    {PART_DIFF, CALL_FWRITE, ROLE_TEMP_WRITTEN, MOMENT_ANY, TOLD_DISK_FULL_TARGET},
    {PART_DIFF, CALL_FFLUSH, ROLE_TEMP_WRITTEN, MOMENT_ANY, TOLD_DISK_FULL_TARGET},
    {PART_DIFF, CALL_FCLOSE, ROLE_TEMP_WRITTEN, MOMENT_ANY, TOLD_DISK_FULL_TARGET},
    {PART_DIFF, CALL_FOPEN, ROLE_EXE, MOMENT_ANY, TOLD_OPEN_FAILED_EXE},
    {PART_DIFF, CALL_FCLOSE, ROLE_EXE, MOMENT_ANY, TOLD_NOTHING},
    {PART_DIFF, ANY_KIND, ROLE_EXE, MOMENT_CHUNK_OPEN, TOLD_CHUNK_UNREADABLE_PAIR},
    {PART_DIFF, ANY_KIND, ROLE_EXE, MOMENT_ANY, TOLD_READ_FAILED_EXE},
    /* Whether a target stands, asked before the commit: a refusal counts
       as a target, so the file is committed as it always may be. */
    {PART_DIFF, CALL_GET_FILE_ATTRIBUTES, ROLE_TARGET, MOMENT_ANY, TOLD_NOTHING},
    {PART_DIFF, CALL_COMMIT, ROLE_NONE, MOMENT_ANY, TOLD_WRITE_FAILED_TEMP},
    {PART_DIFF, ANY_KIND, ROLE_TEMP_WRITTEN, MOMENT_ANY, TOLD_WRITE_FAILED_TEMP},
    {PART_DIFF, ANY_KIND, ROLE_TEMP_READ, MOMENT_ANY, TOLD_READ_FAILED_TEMP},
    {PART_DIFF, CALL_MOVE_FILE_EX, ROLE_ANY, MOMENT_ANY, TOLD_DELETE_FAILED_TARGET},
    {PART_DIFF, CALL_INFLATE_END, ROLE_NONE, MOMENT_ANY, TOLD_NOTHING},

    {PART_EXTRACT, CALL_HEAP_ALLOC, ROLE_NONE, MOMENT_ANY, TOLD_OUT_OF_MEMORY},
    {PART_EXTRACT, CALL_INFLATE_INIT, ROLE_NONE, MOMENT_ANY, TOLD_OUT_OF_MEMORY},
    {PART_EXTRACT, CALL_FOPEN, ROLE_EXE, MOMENT_ANY, TOLD_OPEN_FAILED_EXE},
    {PART_EXTRACT, CALL_FCLOSE, ROLE_EXE, MOMENT_ANY, TOLD_NOTHING},
    {PART_EXTRACT, ANY_KIND, ROLE_EXE, MOMENT_ANY, TOLD_READ_FAILED_EXE},
    {PART_EXTRACT, CALL_CHDIR, ROLE_FOLDERS, MOMENT_PROBE_OF_MISSING, TOLD_NOTHING},
    {PART_EXTRACT, ANY_KIND, ROLE_FOLDERS, MOMENT_ANY, TOLD_WRITE_FAILED_TARGET},
    {PART_EXTRACT, CALL_WOPEN, ROLE_ANY, MOMENT_ANY, TOLD_CREATE_FAILED_TARGET},
    {PART_EXTRACT, CALL_FDOPEN, ROLE_ANY, MOMENT_ANY, TOLD_CREATE_FAILED_TARGET},
    {PART_EXTRACT, CALL_FWRITE, ROLE_TEMP_WRITTEN, MOMENT_ANY, TOLD_DISK_FULL_TARGET},
    {PART_EXTRACT, CALL_FFLUSH, ROLE_TEMP_WRITTEN, MOMENT_ANY, TOLD_DISK_FULL_TARGET},
    {PART_EXTRACT, CALL_FCLOSE, ROLE_TEMP_WRITTEN, MOMENT_ANY, TOLD_DISK_FULL_TARGET},
    {PART_EXTRACT, CALL_GET_FILE_ATTRIBUTES, ROLE_TARGET, MOMENT_ANY, TOLD_NOTHING},
    {PART_EXTRACT, CALL_COMMIT, ROLE_NONE, MOMENT_ANY, TOLD_WRITE_FAILED_TARGET},
    {PART_EXTRACT, ANY_KIND, ROLE_TEMP_WRITTEN, MOMENT_ANY, TOLD_WRITE_FAILED_TARGET},
    {PART_EXTRACT, ANY_KIND, ROLE_TEMP_READ, MOMENT_ANY, TOLD_READ_FAILED_TEMP},
    {PART_EXTRACT, CALL_MOVE_FILE_EX, ROLE_ANY, MOMENT_ANY, TOLD_CREATE_FAILED_TARGET},
    {PART_EXTRACT, CALL_INFLATE_END, ROLE_NONE, MOMENT_ANY, TOLD_NOTHING},

    /* The moved file: its old name only read, its folder made, its new
       name made by the rename (a failed one is a failed creation). */
    {PART_MOVE, CALL_FOPEN, ROLE_SOURCE, MOMENT_ANY, TOLD_OPEN_FAILED_SOURCE},
    {PART_MOVE, CALL_FCLOSE, ROLE_SOURCE, MOMENT_ANY, TOLD_NOTHING},
    {PART_MOVE, ANY_KIND, ROLE_SOURCE, MOMENT_ANY, TOLD_READ_FAILED_SOURCE},
    {PART_MOVE, CALL_CHDIR, ROLE_FOLDERS, MOMENT_PROBE_OF_MISSING, TOLD_NOTHING},
    {PART_MOVE, ANY_KIND, ROLE_FOLDERS, MOMENT_ANY, TOLD_WRITE_FAILED_TARGET},
    {PART_MOVE, CALL_HEAP_ALLOC, ROLE_NONE, MOMENT_FOLDER, TOLD_OPEN_FAILED_TARGET},
    {PART_MOVE, CALL_HEAP_ALLOC, ROLE_NONE, MOMENT_EXE_PATH, TOLD_OUT_OF_MEMORY},
    {PART_MOVE, CALL_HEAP_ALLOC, ROLE_NONE, MOMENT_CHUNK_OPEN, TOLD_CHUNK_NO_MEMORY_PAIR},
    {PART_MOVE, CALL_INFLATE_INIT, ROLE_NONE, MOMENT_CHUNK_OPEN, TOLD_CHUNK_NO_MEMORY_PAIR},
    {PART_MOVE, CALL_WOPEN, ROLE_ANY, MOMENT_ANY, TOLD_TEMP_FILE_FAILED},
    {PART_MOVE, CALL_FDOPEN, ROLE_ANY, MOMENT_ANY, TOLD_TEMP_FILE_FAILED},
    {PART_MOVE, CALL_FWRITE, ROLE_TEMP_WRITTEN, MOMENT_ANY, TOLD_DISK_FULL_TARGET},
    {PART_MOVE, CALL_FFLUSH, ROLE_TEMP_WRITTEN, MOMENT_ANY, TOLD_DISK_FULL_TARGET},
    {PART_MOVE, CALL_FCLOSE, ROLE_TEMP_WRITTEN, MOMENT_ANY, TOLD_DISK_FULL_TARGET},
    {PART_MOVE, CALL_FOPEN, ROLE_EXE, MOMENT_ANY, TOLD_OPEN_FAILED_EXE},
    {PART_MOVE, CALL_FCLOSE, ROLE_EXE, MOMENT_ANY, TOLD_NOTHING},
    {PART_MOVE, ANY_KIND, ROLE_EXE, MOMENT_CHUNK_OPEN, TOLD_CHUNK_UNREADABLE_PAIR},
    {PART_MOVE, ANY_KIND, ROLE_EXE, MOMENT_ANY, TOLD_READ_FAILED_EXE},
    {PART_MOVE, CALL_GET_FILE_ATTRIBUTES, ROLE_TARGET, MOMENT_ANY, TOLD_NOTHING},
    {PART_MOVE, CALL_COMMIT, ROLE_NONE, MOMENT_ANY, TOLD_WRITE_FAILED_TEMP},
    {PART_MOVE, ANY_KIND, ROLE_TEMP_WRITTEN, MOMENT_ANY, TOLD_WRITE_FAILED_TEMP},
    {PART_MOVE, ANY_KIND, ROLE_TEMP_READ, MOMENT_ANY, TOLD_READ_FAILED_TEMP},
    {PART_MOVE, CALL_MOVE_FILE_EX, ROLE_ANY, MOMENT_ANY, TOLD_CREATE_FAILED_TARGET},
    {PART_MOVE, CALL_INFLATE_END, ROLE_NONE, MOMENT_ANY, TOLD_NOTHING},

    /* The removal of the old name: attributes that cannot be read do not
       make it absent; a file that cannot be read stays (kept, no box); one
       that cannot be deleted fails its step. */
    {PART_REMOVE, CALL_GET_FILE_ATTRIBUTES, ROLE_TARGET, MOMENT_AFTER_DELETE, TOLD_DELETE_FAILED_TARGET},
    {PART_REMOVE, CALL_GET_FILE_ATTRIBUTES, ROLE_TARGET, MOMENT_ANY, TOLD_NOTHING},
    {PART_REMOVE, CALL_FCLOSE, ROLE_TARGET, MOMENT_ANY, TOLD_NOTHING},
    {PART_REMOVE, CALL_DELETE_FILE, ROLE_TARGET, MOMENT_ANY, TOLD_DELETE_FAILED_TARGET},
    {PART_REMOVE, ANY_KIND, ROLE_TARGET, MOMENT_ANY, TOLD_KEPT},

    {PART_DIFF, ANY_KIND, ROLE_LEFTOVERS, MOMENT_ANY, TOLD_NOTHING},
    {PART_MOVE, ANY_KIND, ROLE_LEFTOVERS, MOMENT_ANY, TOLD_NOTHING},
    {PART_EXTRACT, ANY_KIND, ROLE_LEFTOVERS, MOMENT_ANY, TOLD_NOTHING},

    {PART_REGISTRY, CALL_REG_OPEN_KEY_EX, ROLE_ANY, MOMENT_ANY, TOLD_REGISTRY_WRITE_FAILED},
    {PART_REGISTRY, CALL_REG_SET_VALUE_EX, ROLE_ANY, MOMENT_ANY, TOLD_REGISTRY_WRITE_FAILED},
    {PART_REGISTRY, CALL_REG_CLOSE_KEY, ROLE_ANY, MOMENT_ANY, TOLD_NOTHING},

    /* The patcher's own file, kept open through the steps, closed after
       the last: it was only read. */
    {PART_FINISH, CALL_FCLOSE, ROLE_EXE, MOMENT_ANY, TOLD_NOTHING},
    {PART_FINISH, CALL_HEAP_ALLOC, ROLE_ANY, MOMENT_ANY, TOLD_NOTHING},
    {PART_FINISH, CALL_HEAP_RESIZE, ROLE_ANY, MOMENT_ANY, TOLD_NOTHING},
};

/* One step of a run: where it is in the manifest and the first call it made. */
struct StepStart {
    RunPart part;
    uint32_t index;
    unsigned first_call;
};

struct UpdateRun {
    std::vector<CallRecord> calls;
    std::vector<StepStart> steps; /* the steps begun, in order */
    unsigned startup_calls;       /* calls 1 to this: the start-up check */
    unsigned check_call;          /* the first call of PM_START: the check of
                                     every target; 0 when it never came */
    bool dialog;                  /* the start-up check passed and the dialog ran */
    unsigned finish_call;         /* the first call of PM_FINISH */
    std::vector<std::string> boxes;
    std::string status, log, toggle;
    bool toggle_enabled, copied;
    long exit_status;             /* the patcher's, had it ended then */
    long streams, searches, keys, inflaters, blocks;
    std::string folder_after;
    bool removal_absent;          /* the removal step found no file to remove */
};

std::string dialog_text(HWND dialog, int id)
{
    char buffer[16384];
    GetDlgItemTextA(dialog, id, buffer, sizeof buffer);
    return buffer;
}

/* The part of step index of the stage message runs: the moved file's
   difference step is a part of its own. */
RunPart part_of(UINT message, uint32_t index)
{
    if (message == PM_RUN_PATCH)
        return index == MOVED ? PART_MOVE : PART_DIFF;
    if (message == PM_RUN_EXTRACT)
        return PART_EXTRACT;
    if (message == PM_RUN_REMOVE)
        return PART_REMOVE;
    return PART_REGISTRY;
}

uint32_t part_count(RunPart part)
{
    if (part == PART_DIFF || part == PART_MOVE)
        return SHIPPED_MANIFEST.diff_count;
    if (part == PART_EXTRACT)
        return SHIPPED_MANIFEST.extract_count;
    if (part == PART_REMOVE)
        return SHIPPED_MANIFEST.removal_count;
    return SHIPPED_MANIFEST.registry_count;
}

/* The target of a file or removal step. */
uint32_t target_of(RunPart part, uint32_t index)
{
    if (part == PART_REMOVE)
        return REMOVALS[index].target_index;
    return part == PART_DIFF || part == PART_MOVE ? DIFFS[index].target_index : EXTRACTS[index].target_index;
}

class CallFaults : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        root = scratch_folder();
        install = join_path(root, "Gra");
        std::string old_dir = join_path(root, "old"), new_dir = join_path(root, "new");
        std::string stub = join_path(root, "wyxpatch.exe");
        patch = join_path(root, "patch.exe");
        write_file(stub, pe_stub());
        write_tree(old_dir, {{FILE_NAMES[0], OLD_FILES[0].bytes}, {FILE_NAMES[MOVED_FROM], OLD_FILES[MOVED_FROM].bytes}});
        write_tree(new_dir, {{FILE_NAMES[0], NEW_FILES[0].bytes},
                             {FILE_NAMES[1], NEW_FILES[1].bytes},
                             {FILE_NAMES[2], NEW_FILES[2].bytes},
                             {FILE_NAMES[3], NEW_FILES[3].bytes}});
        BuildOptions o = {stub.c_str(), new_dir.c_str(), old_dir.c_str(), patch.c_str(), DEFLATE_LEVEL_DEFAULT, 9, 0, nullptr};
        reset_status();
        ASSERT_TRUE(pack_build(&PACK, &o));
        Bytes file = read_file(patch);
        set_own_exe_path(patch);
        set_payload_record(Bytes(file.begin() + PE_STUB_RECORD, file.begin() + PE_STUB_RECORD + SEAL_RECORD_SIZE));
        ASSERT_FALSE(read_chunk(patch, 2).compressed) << "noise is stored";
        ASSERT_TRUE(read_chunk(patch, 1).compressed) << "text is compressed";

        for (uint32_t i = 0; i < FILE_NAME_COUNT; i++) {
            paths[i] = join_path(install, FILE_NAMES[i]);
            g_target_paths[i] = &paths[i][0];
        }
        HKEY key;
        ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, KEY, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }

    static void TearDownTestSuite()
    {
        _chdir(root.c_str());
        clear_payload_record();
        RegDeleteKeyA(HKEY_CURRENT_USER, KEY);
        for (char *&p : g_target_paths)
            p = nullptr;
    }

    /* The old installation, as if nothing had run: the old files, no new
       folder, the leftovers, the old values; the current directory is the
       install folder, as start-up leaves it. */
    static void install_old()
    {
        _chdir(root.c_str());
        remove_tree(install);
        write_tree(install, {{FILE_NAMES[0], OLD_FILES[0].bytes},
                             {FILE_NAMES[1], OLD_FILES[1].bytes},
                             {FILE_NAMES[MOVED_FROM], OLD_FILES[MOVED_FROM].bytes}});
        for (const char *name : STALE)
            write_file(join_path(join_path(install, "Dane"), name), bytes_of("resztki"));
        HKEY key;
        RegOpenKeyExA(HKEY_CURRENT_USER, KEY, 0, KEY_SET_VALUE, &key);
        for (uint32_t i = 0; i < SHIPPED_MANIFEST.registry_count; i++) {
            if (OLD_VALUES[i])
                RegSetValueExA(key, REGISTRY[i].value_name, 0, REG_SZ, (const BYTE *)OLD_VALUES[i],
                               (DWORD)strlen(OLD_VALUES[i]) + 1);
            else
                RegDeleteValueA(key, REGISTRY[i].value_name);
        }
        RegCloseKey(key);
        _chdir(install.c_str());
    }

    static void remove_tree(const std::string &path)
    {
        if (is_folder(path)) {
            for (const std::string &name : folder_entries(path))
                remove_tree(join_path(path, name));
            RemoveDirectoryA(path.c_str());
        } else {
            SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
            DeleteFileA(path.c_str());
        }
    }

    /* The real dialog's template, without WS_VISIBLE: Wine's edit control
       redraws a shown log at every append (some 20 ms each) and a shown
       dialog takes some 100 ms to come up; the run is the same. */
    static const DLGTEMPLATE *hidden_template()
    {
        static std::vector<unsigned char> copy;
        if (copy.empty()) {
            HMODULE self = GetModuleHandleA(nullptr);
            HRSRC found = FindResourceA(self, MAKEINTRESOURCEA(IDD_PATCH), (LPCSTR)RT_DIALOG);
            const unsigned char *bytes = static_cast<const unsigned char *>(LockResource(LoadResource(self, found)));
            copy.assign(bytes, bytes + SizeofResource(self, found));
            DLGTEMPLATE *t = reinterpret_cast<DLGTEMPLATE *>(copy.data());
            t->style &= ~WS_VISIBLE;
        }
        return reinterpret_cast<const DLGTEMPLATE *>(copy.data());
    }

    /* One update as the patcher makes it: the start-up check of the sealed
       payload, then, if it passes, the real dialog with the action button
       pressed and every message the dialog posts to itself handled one at
       a time, and the seal released as start-up releases it. Call fail_at
       fails, and call then_fail_at (0: none). */
    static UpdateRun run_update(unsigned fail_at, unsigned then_fail_at = 0)
    {
        UpdateRun r = {};
        g_run_started = g_run_failed = g_run_refused = g_run_finished = g_notes_shown = 0;
        g_log_copy = nullptr;
        g_installed_manifest = &SHIPPED_MANIFEST;
        g_status_text = u"";
        clear_boxes();
        long blocks = heap_live_blocks();
        calls_start(fail_at, then_fail_at);
        r.dialog = check_own_payload(&PACK) != 0;
        r.startup_calls = calls_count();
        HWND dialog = nullptr;
        if (r.dialog) {
            dialog = CreateDialogIndirectParamA(GetModuleHandleA(nullptr), hidden_template(), nullptr,
                                                patch_dlg_proc, 0);
            EXPECT_TRUE(dialog);
            PostMessageA(dialog, WM_COMMAND, IDC_ACTION, 0);
        }
        MSG m;
        while (dialog && PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
            if (m.hwnd == dialog && (m.message == PM_RUN_PATCH || m.message == PM_RUN_EXTRACT ||
                                     m.message == PM_RUN_REMOVE || m.message == PM_RUN_REGISTRY)) {
                RunPart part = part_of(m.message, (uint32_t)m.lParam);
                if ((uint32_t)m.lParam < part_count(part))
                    r.steps.push_back({part, (uint32_t)m.lParam, calls_count() + 1});
                /* Asked past the fault layer (its wide call is the product's). */
                if (part == PART_REMOVE && (uint32_t)m.lParam < part_count(part))
                    r.removal_absent = GetFileAttributesA(g_target_paths[target_of(part, (uint32_t)m.lParam)]) ==
                                       INVALID_FILE_ATTRIBUTES;
            }
            if (m.hwnd == dialog && m.message == PM_FINISH)
                r.finish_call = calls_count() + 1;
            if (m.hwnd == dialog && m.message == PM_START)
                r.check_call = calls_count() + 1;
            if (!IsDialogMessageA(dialog, &m))
                DispatchMessageA(&m);
        }
        calls_stop();
        for (unsigned n = 1; n <= calls_count(); n++)
            r.calls.push_back(*call_record(n));
        r.boxes = box_texts();
        r.streams = calls_open_streams();
        r.searches = calls_open_searches();
        r.keys = calls_open_keys();
        r.inflaters = calls_open_inflaters();
        r.folder_after = cwd();
        r.exit_status = run_exit_status();
        release_own_payload();
        r.blocks = heap_live_blocks() - blocks;
        g_installed_manifest = nullptr;
        if (!dialog)
            return r;
        r.status = dialog_text(dialog, IDC_STATUS);
        r.log = dialog_text(dialog, IDC_LOG);
        r.toggle = dialog_text(dialog, IDC_TOGGLE);
        r.toggle_enabled = IsWindowEnabled(GetDlgItem(dialog, IDC_TOGGLE)) != 0;
        r.copied = g_log_copy != nullptr;
        SendMessageA(dialog, WM_CLOSE, 0, 0);
        while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE))
            ;
        r.blocks = heap_live_blocks() - blocks;
        return r;
    }

    static std::string root, install, patch;
    static std::string paths[sizeof FILE_NAMES / sizeof FILE_NAMES[0]];
};

std::string CallFaults::root, CallFaults::install, CallFaults::patch;
std::string CallFaults::paths[sizeof FILE_NAMES / sizeof FILE_NAMES[0]];

bool ends_with(const std::string &text, const std::string &tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

bool is_temp_name(const std::string &path)
{
    size_t slash = path.rfind('\\');
    std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
    return _strnicmp(name.c_str(), "wyx", 3) == 0 && name.size() > 7 && _stricmp(name.c_str() + name.size() - 4, ".tmp") == 0;
}

bool is_stale(const std::string &path)
{
    for (const char *name : STALE)
        if (ends_with(path, std::string("\\") + name))
            return true;
    return false;
}

/* Every wyx*.tmp below folder, by full path. */
void find_temps(const std::string &folder, std::vector<std::string> *found)
{
    for (const std::string &name : folder_entries(folder)) {
        std::string path = join_path(folder, name);
        if (is_folder(path))
            find_temps(path, found);
        else if (is_temp_name(path))
            found->push_back(path);
    }
}

/* The step that made call n (1-based) of run; PART_FINISH past the steps. */
StepStart step_of(const UpdateRun &run, unsigned n)
{
    if (n <= run.startup_calls)
        return {PART_STARTUP, 0, 1};
    if (run.finish_call && n >= run.finish_call)
        return {PART_FINISH, 0, run.finish_call};
    StepStart found = {PART_FINISH, 0, 0};
    if (run.check_call && n >= run.check_call)
        found = {PART_CHECK, 0, run.check_call};
    for (const StepStart &s : run.steps)
        if (s.first_call <= n)
            found = s;
    return found;
}

Role role_of(const CallRecord &c, const std::string &target, const std::string &exe)
{
    std::string file = c.file;
    if (c.kind == CALL_GETCWD || c.kind == CALL_CHDIR || c.kind == CALL_MKDIR)
        return ROLE_FOLDERS;
    if (c.kind == CALL_FIND_FIRST_FILE || c.kind == CALL_FIND_NEXT_FILE || c.kind == CALL_FIND_CLOSE ||
        is_stale(file))
        return ROLE_LEFTOVERS;
    if (file.empty())
        return ROLE_NONE;
    if (file == exe)
        return ROLE_EXE;
    if (file == target)
        return ROLE_TARGET;
    if (file == g_target_paths[MOVED_FROM])
        return ROLE_SOURCE;
    if (is_temp_name(file) && (c.kind == CALL_FSEEK || c.kind == CALL_FREAD))
        return ROLE_TEMP_READ;
    if (is_temp_name(file))
        return c.mode[0] == 'w' ? ROLE_TEMP_WRITTEN : ROLE_TEMP;
    return ROLE_ANY;
}

/* Where in its step call n of the reference run comes. */
Moment moment_of(const UpdateRun &ref, unsigned n, const std::string &exe)
{
    const CallRecord &c = ref.calls[n - 1];
    StepStart step = step_of(ref, n);
    if (c.kind == CALL_HEAP_ALLOC && n < ref.calls.size()) {
        const CallRecord &next = ref.calls[n];
        if (next.kind == CALL_FOPEN && next.file == exe)
            return MOMENT_EXE_PATH;
        if (next.kind == CALL_FIND_FIRST_FILE)
            return MOMENT_FOLDER;
    }
    if (c.kind == CALL_CHDIR && n < ref.calls.size() && ref.calls[n].kind == CALL_MKDIR &&
        strcmp(ref.calls[n].file, c.file) == 0)
        return MOMENT_PROBE_OF_MISSING;
    if (c.kind == CALL_GET_FILE_ATTRIBUTES && n >= 2 && ref.calls[n - 2].kind == CALL_DELETE_FILE &&
        strcmp(ref.calls[n - 2].file, c.file) == 0)
        return MOMENT_AFTER_DELETE;
    /* The chunk opening of this step: after the executable is opened, up to
       the reader's block, or up to an inflater begun right after it with
       nothing but reads of the executable between. A step after the first
       takes the executable an earlier one left open: its chunk opening
       starts at the reader's block, the first one the executable's seek
       follows. */
    unsigned opened = 0;
    for (unsigned k = step.first_call; k <= ref.calls.size() && step_of(ref, k).first_call == step.first_call; k++)
        if (ref.calls[k - 1].kind == CALL_FOPEN && ref.calls[k - 1].file == exe) {
            opened = k;
            break;
        }
    for (unsigned k = step.first_call; !opened && k < ref.calls.size() && step_of(ref, k).first_call == step.first_call;
         k++)
        if (ref.calls[k - 1].kind == CALL_HEAP_ALLOC && ref.calls[k].file == exe)
            opened = k - 1;
    if (!opened || n <= opened)
        return MOMENT_ANY;
    unsigned made = 0;
    for (unsigned k = opened + 1; k <= ref.calls.size() && !made; k++)
        if (ref.calls[k - 1].kind == CALL_HEAP_ALLOC)
            made = k;
    for (unsigned k = made + 1; made && k <= ref.calls.size() && ref.calls[k - 1].file == exe; k++)
        if (k < ref.calls.size() && ref.calls[k].kind == CALL_INFLATE_INIT)
            made = k + 1;
    return made && n <= made ? MOMENT_CHUNK_OPEN : MOMENT_ANY;
}

const Expectation *expectation_for(RunPart part, CallKind kind, Role role, Moment moment)
{
    for (const Expectation &e : EXPECTED)
        if (e.part == part && (e.kind == ANY_KIND || e.kind == kind) && (e.role == ROLE_ANY || e.role == role) &&
            (e.moment == MOMENT_ANY || e.moment == moment))
            return &e;
    return nullptr;
}

/* The boxes told stands for, for the target and temporary file named. */
std::vector<std::string> boxes_of(Told told, const std::string &target, const std::string &temp,
                                  const std::string &exe)
{
    switch (told) {
    case TOLD_NOTHING: return {};
    case TOLD_OUT_OF_MEMORY: return {MSG_OUT_OF_MEMORY};
    case TOLD_OPEN_FAILED_EXE: return {message(MSG_OPEN_FAILED, exe)};
    case TOLD_OPEN_FAILED_TARGET: return {message(MSG_OPEN_FAILED, target)};
    case TOLD_READ_FAILED_EXE: return {message(MSG_READ_FAILED, exe)};
    case TOLD_READ_FAILED_TARGET: return {message(MSG_READ_FAILED, target)};
    case TOLD_READ_FAILED_TEMP: return {message(MSG_READ_FAILED, temp)};
    case TOLD_WRITE_FAILED_TARGET: return {message(MSG_WRITE_FAILED, target)};
    case TOLD_WRITE_FAILED_TEMP: return {message(MSG_WRITE_FAILED, temp)};
    case TOLD_CREATE_FAILED_TARGET: return {message(MSG_CREATE_FAILED, target)};
    case TOLD_CREATE_FAILED_TEMP: return {message(MSG_CREATE_FAILED, temp)};
    case TOLD_DISK_FULL_TARGET: return {message(MSG_DISK_FULL, target)};
    case TOLD_TEMP_FILE_FAILED: return {MSG_TEMP_FILE_FAILED};
    case TOLD_DELETE_FAILED_TARGET: return {message(MSG_DELETE_FAILED, target)};
    case TOLD_REGISTRY_WRITE_FAILED: return {MSG_REGISTRY_WRITE_FAILED};
    case TOLD_CHUNK_UNREADABLE_PAIR: return {message(MSG_READ_FAILED, exe), message(MSG_OPEN_FAILED, exe)};
    case TOLD_CHUNK_NO_MEMORY_PAIR: return {MSG_OUT_OF_MEMORY, message(MSG_OPEN_FAILED, exe)};
    case TOLD_OPEN_FAILED_SOURCE: return {message(MSG_OPEN_FAILED, g_target_paths[MOVED_FROM])};
    case TOLD_READ_FAILED_SOURCE: return {message(MSG_READ_FAILED, g_target_paths[MOVED_FROM])};
    case TOLD_KEPT: return {};
    case TOLD_FOLDER_REFUSED: return {message(MSG_FOLDER_NOT_WRITABLE, target)};
    }
    return {"?"};
}

std::string step_line(const StepStart &s)
{
    if (s.part == PART_REGISTRY) {
        const RegistryStep &r = REGISTRY[s.index];
        return key_line(std::string("HKCU\\") + r.subkey, r.value_name);
    }
    const char *path = g_target_paths[target_of(s.part, s.index)];
    return s.part == PART_REMOVE ? removal_line(path) : file_line(path);
}

std::string value_of(const char *name, bool *present)
{
    char data[256] = "";
    DWORD size = sizeof data, type = 0;
    HKEY key;
    *present = false;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, KEY, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return "";
    *present = RegQueryValueExA(key, name, nullptr, &type, (BYTE *)data, &size) == ERROR_SUCCESS && type == REG_SZ;
    RegCloseKey(key);
    return data;
}

/* Every step of the manifest in run order (first_call unused). */
std::vector<StepStart> run_order()
{
    std::vector<StepStart> order;
    for (uint32_t i = 0; i < part_count(PART_DIFF); i++)
        order.push_back({i == MOVED ? PART_MOVE : PART_DIFF, i, 0});
    for (RunPart part : {PART_EXTRACT, PART_REMOVE, PART_REGISTRY})
        for (uint32_t i = 0; i < part_count(part); i++)
            order.push_back({part, i, 0});
    return order;
}

/* The failed step of a run whose start-up check failed, and of one whose
   check of the targets failed (the dialog ran, no step began). */
const size_t STARTUP_FAILED = (size_t)-1;
const size_t CHECK_FAILED = (size_t)-2;

/* What went wrong with a run, against what it should have done: the boxes
   told (none: a run that succeeds), and then the steps before step failed
   of the run order (STARTUP_FAILED: none, and no dialog) done, the rest
   untouched. Leftovers of earlier runs may
   stay when stale_may_stay, a temporary file of this run when
   temp_may_stay. check_log: the log of a run whose check of the targets
   failed. With kept, the removal step kept its file (old), and its line
   says so; a removal step that found no file says that. With
   failed_may_be_new, the failed step's target may be new as well as old (a
   removal whose file went, its going not confirmed). Empty when everything
   held. */
std::vector<std::string> problems_of(const UpdateRun &run, const std::vector<std::string> &boxes, size_t failed,
                                     const std::string &install, bool folder_may_move, bool stale_may_stay,
                                     bool temp_may_stay = false, const std::string &check_log = "",
                                     bool kept = false, bool failed_may_be_new = false)
{
    std::vector<std::string> p;
    if (run.boxes != boxes) {
        std::string seen, wanted;
        for (const std::string &b : run.boxes)
            seen += "[" + b + "] ";
        for (const std::string &b : boxes)
            wanted += "[" + b + "] ";
        p.push_back("boxes " + seen + "instead of " + wanted);
    }
    bool fails = !boxes.empty();
    bool starts = !fails || failed != STARTUP_FAILED;
    if (run.dialog != starts)
        p.push_back(starts ? "no dialog" : "a dialog after a failed start-up check");
    if (starts && run.status != (fails ? STATUS_FAILED : STATUS_SUCCEEDED))
        p.push_back("status \"" + run.status + "\"");
    bool checked = fails && failed == CHECK_FAILED;
    long exit_status = !fails ? EXIT_CODE_FINISHED : checked ? EXIT_CODE_UNTOUCHED : EXIT_CODE_STOPPED;
    if (starts && run.exit_status != exit_status)
        p.push_back("exit status " + std::to_string(run.exit_status));
    std::string log = checked ? check_log : "";
    for (size_t i = 0; i < run.steps.size(); i++)
        log += step_line(run.steps[i]) + (fails && i == failed                      ? LOG_FAILURE_MARK
                                          : kept && run.steps[i].part == PART_REMOVE ? LOG_KEPT_MARK
                                          : run.removal_absent && run.steps[i].part == PART_REMOVE
                                              ? LOG_ABSENT_MARK
                                              : LOG_SUCCESS_MARK);
    size_t begun = !starts || checked ? 0 : fails ? failed + 1 : run_order().size();
    if (run.steps.size() != begun || run.log != log)
        p.push_back("log \"" + run.log + "\"");
    if (run.streams || run.searches || run.keys || run.inflaters || run.blocks)
        p.push_back("held: " + std::to_string(run.streams) + " streams, " + std::to_string(run.searches) +
                    " searches, " + std::to_string(run.keys) + " keys, " + std::to_string(run.inflaters) +
                    " inflaters, " + std::to_string(run.blocks) + " heap blocks");
    if (!folder_may_move && run.folder_after != install)
        p.push_back("current directory " + run.folder_after);

    /* Each target and value is new once its step is done, old before. */
    std::vector<StepStart> order = run_order();
    size_t done = !starts || checked ? 0 : fails ? failed : order.size();
    for (size_t s = 0; s < order.size(); s++) {
        const StepStart &step = order[s];
        bool want_new = s < done && !(kept && step.part == PART_REMOVE);
        if (step.part == PART_REGISTRY) {
            const char *want = want_new ? REGISTRY[step.index].data : OLD_VALUES[step.index];
            bool present;
            std::string now = value_of(REGISTRY[step.index].value_name, &present);
            if (present != (want != nullptr) || (present && now != want))
                p.push_back(std::string("value ") + REGISTRY[step.index].value_name + " is \"" + now + "\"");
            continue;
        }
        uint32_t i = target_of(step.part, step.index);
        const Content &want = want_new ? NEW_FILES[i] : OLD_FILES[i];
        bool exists = false;
        Bytes now = read_file(g_target_paths[i], &exists);
        bool new_instead = failed_may_be_new && s == failed && exists == NEW_FILES[i].present &&
                           (!exists || now == NEW_FILES[i].bytes);
        if ((exists != want.present || (exists && now != want.bytes)) && !new_instead)
            p.push_back(std::string(FILE_NAMES[i]) + " is neither " + (want_new ? "new" : "old"));
    }
    std::vector<std::string> temps;
    find_temps(install, &temps);
    for (const std::string &t : temps)
        if (is_stale(t) ? !stale_may_stay : !temp_may_stay)
            p.push_back("left behind: " + t);
    if (starts && !fails && !(run.toggle_enabled == run.copied))
        p.push_back("switch button enabled " + std::to_string(run.toggle_enabled));
    return p;
}

/* Calls a failure path makes after its box to release or tidy up (and the
   look at a target that could not be replaced); their own failure must not
   undo the rest of the clean-up. */
bool is_cleanup(CallKind kind)
{
    return kind == CALL_DELETE_FILE || kind == CALL_GET_FILE_ATTRIBUTES || kind == CALL_FCLOSE ||
           kind == CALL_FIND_CLOSE || kind == CALL_REG_CLOSE_KEY || kind == CALL_INFLATE_END || kind == CALL_CHDIR;
}

/* The temporary file the step beginning at call first made by call n, as
   its creation (_wopen; GetTempFileNameW for the check's) named it in run;
   "" before it. */
std::string temp_of(const UpdateRun &run, unsigned first, unsigned n)
{
    std::string temp;
    for (unsigned k = first; k <= n && k <= run.calls.size(); k++)
        if (run.calls[k - 1].kind == CALL_GET_TEMP_FILE_NAME || run.calls[k - 1].kind == CALL_WOPEN)
            temp = run.calls[k - 1].file;
    return temp;
}

std::string message_ss(const char *format, const std::string &first, const std::string &second)
{
    char text[1024];
    snprintf(text, sizeof text, format, first.c_str(), second.c_str());
    return text;
}

/* The file the check before the first write refuses when call on file
   fails: a file a difference step reads (its target, or the moved file's
   old name), else the first difference step's target (running out of
   memory names none). */
std::string checked_file(const std::string &file)
{
    for (uint32_t i : {DIFFS[0].target_index, DIFFS[MOVED].target_index, MOVED_FROM})
        if (file == g_target_paths[i])
            return file;
    return g_target_paths[DIFFS[0].target_index];
}

/* The layer counts the product's own calls, whichever way each is reached:
   the streams through --wrap, _commit and the registry through the import
   pointers, the heap seam through --wrap on its C++ names. */
TEST_F(CallFaults, TheLayerCountsTheProductsOwnCalls)
{
    std::string file = join_path(root, "zapis.bin");
    FILE *stream = fopen(file.c_str(), "wb");
    ASSERT_TRUE(stream);
    fwrite("abc", 1, 3, stream);
    calls_start(0);
    EXPECT_TRUE(close_to_disk(stream));
    char *folder = path_folder(file.c_str());
    heap_free(folder);
    EXPECT_TRUE(set_registry_value(&REGISTRY[0]));
    calls_stop();
    const CallKind expected[] = {CALL_FFLUSH, CALL_COMMIT, CALL_FCLOSE, CALL_HEAP_ALLOC,
                                 CALL_REG_OPEN_KEY_EX, CALL_REG_SET_VALUE_EX, CALL_REG_CLOSE_KEY};
    ASSERT_EQ(calls_count(), sizeof expected / sizeof expected[0]);
    for (unsigned n = 1; n <= calls_count(); n++)
        EXPECT_EQ(call_record(n)->kind, expected[n - 1]) << n;
    EXPECT_EQ(calls_open_keys(), 0);
    EXPECT_EQ(read_file(file), bytes_of("abc")) << "the real calls ran";
    bool present;
    EXPECT_EQ(value_of("VERSION", &present), "1.1");

    /* And the one it is told to fails, as the system fails it. */
    stream = fopen(file.c_str(), "wb");
    ASSERT_TRUE(stream);
    calls_start(2);
    EXPECT_FALSE(close_to_disk(stream)) << "_commit fails";
    calls_stop();
    EXPECT_EQ(calls_open_streams(), 0);
    EXPECT_TRUE(call_record(2)->failed);
    EXPECT_TRUE(box_texts().empty());
}

/* Which file written beside its target is committed to the disk before it
   takes the target's place: every one that replaces a file, and a new one
   from UNCOMMITTED_NEW_FILE_BYTES + 1 bytes on; only a small one where no
   file stands goes without, whole under its name all the same. */
TEST_F(CallFaults, AFileThatReplacesAnotherIsAlwaysCommitted)
{
    static const BesideBoxes BOXES = {
        {MSG_OUT_OF_MEMORY, BESIDE_NO_NAME}, {MSG_CREATE_FAILED, BESIDE_TARGET},
        {MSG_WRITE_FAILED, BESIDE_TARGET},   {MSG_CREATE_FAILED, BESIDE_TARGET},
        0, nullptr, {nullptr, BESIDE_NO_NAME},
    };
    struct Case {
        const char *name;
        bool target_stands;
        size_t bytes;
        bool committed;
    };
    const Case CASES[] = {
        {"small new file", false, 200, false},
        {"new file at the bound", false, UNCOMMITTED_NEW_FILE_BYTES, false},
        {"large new file", false, UNCOMMITTED_NEW_FILE_BYTES + 1, true},
        {"small file over an old one", true, 200, true},
        {"empty file over an old one", true, 0, true},
    };
    for (const Case &c : CASES) {
        std::string target = join_path(root, std::string("cel ") + c.name + ".bin");
        if (c.target_stands)
            write_file(target, bytes_of("stara treść"));
        Bytes content = pattern_bytes(c.bytes, 3);
        BesideFile beside;
        ASSERT_TRUE(begin_beside(target.c_str(), &BOXES, &beside)) << c.name;
        ASSERT_EQ(fwrite(content.data(), 1, content.size(), beside.stream), content.size()) << c.name;
        calls_start(0);
        EXPECT_TRUE(end_beside(&beside, 1, target.c_str(), &BOXES)) << c.name;
        calls_stop();
        unsigned commits = 0;
        for (unsigned n = 1; n <= calls_count(); n++)
            commits += call_record(n)->kind == CALL_COMMIT;
        EXPECT_EQ(commits, c.committed ? 1u : 0u) << c.name;
        EXPECT_TRUE(replace_by_beside(&beside, target.c_str(), &BOXES)) << c.name;
        EXPECT_EQ(read_file(target), content) << c.name;
    }
    EXPECT_TRUE(box_texts().empty());
}

/* Every call of a reference run, failed in turn: the step's own box (or
   the documented pair), nothing held, each target and value old or new as
   far as the run came, no temporary file left, and a second run then
   finishes the update. */
TEST_F(CallFaults, EveryCallOfARunFailedInTurn)
{
    std::string exe = patch;
    install_old();
    UpdateRun ref = run_update(0);
    std::vector<std::string> first = problems_of(ref, {}, 0, install, false, false);
    for (const std::string &p : first)
        ADD_FAILURE() << "reference run: " << p;
    ASSERT_TRUE(first.empty());
    unsigned counts[CALL_KIND_COUNT] = {};
    for (const CallRecord &c : ref.calls)
        counts[c.kind]++;
    printf("reference run: %u calls:", (unsigned)ref.calls.size());
    for (int k = 0; k < CALL_KIND_COUNT; k++)
        if (counts[k])
            printf(" %s %u,", call_kind_name((CallKind)k), counts[k]);
    printf("\n");
    ASSERT_LE(ref.calls.size(), (size_t)CALL_RECORDS);

    unsigned runs = 0, held = 0, cleanup_runs = 0, cleanup_held = 0;
    std::set<std::string> paths_seen;
    DWORD started = GetTickCount();
    for (unsigned n = 1; n <= ref.calls.size(); n++) {
        const CallRecord &c = ref.calls[n - 1];
        StepStart step = step_of(ref, n);
        /* The check's target is the difference step's: the one it refuses. */
        std::string target = step.part == PART_DIFF || step.part == PART_MOVE || step.part == PART_EXTRACT ||
                                     step.part == PART_REMOVE
                                 ? g_target_paths[target_of(step.part, step.index)]
                             : step.part == PART_CHECK ? checked_file(c.file)
                                                       : "";
        Role role = role_of(c, target, exe);
        Moment moment = moment_of(ref, n, exe);
        const Expectation *e = expectation_for(step.part, c.kind, role, moment);
        std::string which = "call " + std::to_string(n) + " " + call_kind_name(c.kind) + "(" + c.file + ")";
        if (!e) {
            ADD_FAILURE() << which << ": no expectation (role " << role << ", moment " << moment << ")";
            continue;
        }
        /* A refused folder is the one the check's temporary file was to go in. */
        if (e->told == TOLD_FOLDER_REFUSED)
            target = std::string(c.file).substr(0, std::string(c.file).find_last_of('\\'));

        install_old();
        UpdateRun run = run_update(n);
        runs++;
        std::vector<std::string> p;
        if (run.calls.size() < n || run.calls[n - 1].kind != c.kind || !run.calls[n - 1].failed)
            p.push_back("the run did not make the same call");
        std::string temp = temp_of(run, step.first_call, n);
        size_t failed = step.part == PART_STARTUP ? STARTUP_FAILED : step.part == PART_CHECK ? CHECK_FAILED : 0;
        /* A refused target is listed in the log, saying why; running out of
           memory lists none. */
        std::string check_log = e->told == TOLD_OUT_OF_MEMORY        ? ""
                                : e->told == TOLD_FOLDER_REFUSED     ? message(LOG_UNWRITABLE_FOLDER, target)
                                : e->told == TOLD_OPEN_FAILED_TARGET ? message(LOG_UNOPENED_FILE, target)
                                : e->told == TOLD_READ_FAILED_TARGET ? message(LOG_UNREADABLE_FILE, target)
                                                                     : message(LOG_REFUSED_FILE, target);
        for (size_t s = 0; s < ref.steps.size(); s++)
            if (ref.steps[s].first_call == step.first_call)
                failed = s;
        /* Only a failed set-back of the current directory leaves it elsewhere:
           the last folder call of its step. */
        bool folder_may_move = c.kind == CALL_CHDIR &&
                               (n == ref.calls.size() || role_of(ref.calls[n], target, exe) != ROLE_FOLDERS);
        bool unconfirmed = moment == MOMENT_AFTER_DELETE;
        std::vector<std::string> q = problems_of(run, boxes_of(e->told, target, temp, exe), failed, install,
                                                 folder_may_move, true, false, check_log, e->told == TOLD_KEPT,
                                                 unconfirmed);
        p.insert(p.end(), q.begin(), q.end());
        bool heap_call = c.kind == CALL_HEAP_ALLOC || c.kind == CALL_HEAP_RESIZE;
        if (step.part == PART_FINISH && heap_call && (run.copied || run.toggle_enabled || run.toggle != EXIT))
            p.push_back("without a log copy the switch button stays \"&Wyjdź\", off");
        /* The close of the patcher's own file, only read, changes nothing. */
        if (step.part == PART_FINISH && !heap_call && !(run.copied && run.toggle_enabled))
            p.push_back("a failed close of the patcher's own file still copies the log");

        /* After a first run that finished, the second finds every target
           new and writes nothing: leftovers the first could not delete stay. */
        _chdir(install.c_str());
        UpdateRun again = run_update(0);
        std::vector<std::string> r = problems_of(again, {}, 0, install, false, e->told == TOLD_NOTHING);
        for (const std::string &s : r)
            p.push_back("second run: " + s);

        /* Then each clean-up call of this failure path fails too, once per
           step, box and kind of clean-up call: the same boxes, nothing held; a temporary file that
           cannot be deleted stays; a current directory that cannot be set
           back stays where the probe left it. A difference target whose
           attributes cannot be read after a failed replacement counts as
           gone: its temporary file stays, holding the whole new content,
           with the rename-failure box (an extraction's look at its target
           then only asks whether another program holds it: failing, none
           does, and its box is the ordinary one). A second run then
           finishes the update. */
        for (unsigned k = n + 1; e->told != TOLD_NOTHING && e->told != TOLD_KEPT && k <= run.calls.size(); k++) {
            const CallRecord &d = run.calls[k - 1];
            std::string key = std::to_string(failed) + " " + std::to_string(e->told) + " " +
                              call_kind_name(d.kind) + " " + std::to_string(role_of(d, target, exe));
            if (!is_cleanup(d.kind) || !paths_seen.insert(key).second)
                continue;
            install_old();
            UpdateRun twice = run_update(n, k);
            cleanup_runs++;
            /* Only a target replaced in place can be gone: a step that makes
               its target, or a removal, looks at no attributes after a
               failed replacement. */
            bool gone = d.kind == CALL_GET_FILE_ATTRIBUTES && step.part == PART_DIFF;
            temp = temp_of(twice, step.first_call, n);
            std::vector<std::string> boxes = boxes_of(e->told, target, temp, exe);
            if (gone)
                boxes = {message_ss(MSG_RENAME_FAILED, temp, target)};
            std::vector<std::string> t = problems_of(twice, boxes, failed, install, folder_may_move || d.kind == CALL_CHDIR,
                                                     true, d.kind == CALL_DELETE_FILE || gone, check_log, false,
                                                     unconfirmed);
            bool exists = false;
            if (gone && (read_file(temp, &exists) != NEW_FILES[target_of(step.part, step.index)].bytes || !exists))
                t.push_back("the temporary file does not hold the new content");
            /* Where the fault left a file or the current directory behind,
               the second run must cope with it. */
            if (d.kind == CALL_DELETE_FILE || gone || d.kind == CALL_CHDIR) {
                _chdir(install.c_str());
                UpdateRun after = run_update(0);
                for (const std::string &s : problems_of(after, {}, 0, install, false, false))
                    t.push_back("second run: " + s);
            }
            if (t.empty())
                cleanup_held++;
            for (const std::string &s : t)
                p.push_back(std::string("with call ") + std::to_string(k) + " " + call_kind_name(d.kind) + "(" +
                            d.file + ") failing too: " + s);
        }
        if (p.empty()) {
            held++;
        } else {
            std::string all;
            for (const std::string &s : p)
                all += "\n  " + s;
            ADD_FAILURE() << which << ":" << all;
        }
    }
    printf("N = %u calls; %u runs, %u held; then a clean-up call of each kind of failure path: %u runs, "
           "%u held; %.1f s\n",
           (unsigned)ref.calls.size(), runs, held, cleanup_runs, cleanup_held, (GetTickCount() - started) / 1000.0);
    EXPECT_EQ(held, runs);
    EXPECT_EQ(cleanup_held, cleanup_runs);
    EXPECT_EQ(runs, ref.calls.size());
}

}  // namespace
