/* The check of every target before the first write, under Windows (or
   Wine): a sealed release shaped like a large game's update, scaled down
   (one big archive and 40 smaller files rebuilt by difference steps, 12
   files written whole, one large file moved: rebuilt from its old name by
   copies, which then goes), built by wyxpack's own build code; then its
   file steps and removal run as the patcher runs them, alternately without
   the check (each difference step reads its source itself, as a run
   without it does) and with it (check_targets first, the steps then taking
   what it found), each on a fresh old installation, in one run on one
   machine. Prints a Markdown table, the ratio and the check's own time.

   Usage: target_check_bench.exe [FOLDER] [ARCHIVE_MB]   (default: the
          temporary folder, 60); the folder stays, for a second look. */

#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "builder/pack_build.h"
#include "payload/seal.h"
#include "tests/builder/builder_fixture.h"
#include "tests/support/chain_writer.h"
#include "tests/support/own_exe_path_stub.h"
#include "tests/support/payload_record_stub.h"
#include "update/access_check.h"
#include "update/extract_file.h"
#include "update/make_path_dirs.h"
#include "update/manifest_view.h"
#include "update/own_seal.h"
#include "update/patch_file.h"
#include "update/removal.h"
#include "update/target_check.h"

/* The moved file's new name (a difference target) and its old name (a
   removal) follow the targets. */
enum { CHANGED = 41, WHOLE = 12, NEW_FILES = 10, TARGETS = CHANGED + WHOLE, MOVED = TARGETS, MOVED_FROM,
       NAMES };

char *g_target_paths[NAMES];

static double now_seconds()
{
    LARGE_INTEGER f, t;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&t);
    return (double)t.QuadPart / (double)f.QuadPart;
}

static bool write_all(const std::string &path, const Bytes &b)
{
    FILE *f = fopen(path.c_str(), "wb");
    bool ok = f && fwrite(b.data(), 1, b.size(), f) == b.size();
    if (f)
        ok = fclose(f) == 0 && ok;
    return ok;
}

/* The release: names, old and new contents (an empty old content: a new
   file). */
struct Release {
    std::vector<std::string> names;
    std::vector<Bytes> old_files, new_files;
};

/* A new version of b: a few bytes changed at some places, a few inserted. */
static Bytes edited(const Bytes &b, uint32_t seed)
{
    Bytes n = b;
    for (size_t at = seed % 997; at < n.size(); at += n.size() / 8 + 1)
        n[at] ^= 0x5A;
    Bytes more = pattern_bytes(300, seed);
    n.insert(n.begin() + n.size() / 3, more.begin(), more.end());
    return n;
}

static Release release(size_t archive_mb)
{
    Release r;
    const Bytes moved = pattern_bytes(archive_mb * 1024 * 1024 / 2, 900);
    for (int i = 0; i < TARGETS; i++) {
        char name[64];
        if (i == 0)
            snprintf(name, sizeof name, "Archiwum.pak");
        else if (i < CHANGED)
            snprintf(name, sizeof name, "Dane\\plik%02d.dat", i);
        else
            snprintf(name, sizeof name, "Nowe\\calosc%02d.bin", i);
        r.names.push_back(name);
        size_t size = i == 0 ? archive_mb * 1024 * 1024 : i < CHANGED ? 200 * 1024 : 100 * 1024;
        Bytes old_content = pattern_bytes(size, (uint32_t)i + 1);
        bool is_new = i >= CHANGED && i - CHANGED < NEW_FILES;
        r.old_files.push_back(is_new ? Bytes() : old_content);
        r.new_files.push_back(i < CHANGED ? edited(old_content, (uint32_t)i) : pattern_bytes(size, (uint32_t)i + 500));
    }
    r.names.push_back("Filmy\\Dodatki\\Zwiastun.bik");
    r.old_files.push_back(Bytes());
    r.new_files.push_back(moved);
    r.names.push_back("Filmy\\Zwiastun.bik");
    r.old_files.push_back(moved);
    r.new_files.push_back(Bytes());
    return r;
}

/* Writes the old installation below folder (the new files absent). */
static bool install_old(const std::string &folder, const Release &r)
{
    CreateDirectoryA(folder.c_str(), nullptr);
    CreateDirectoryA((folder + "\\Dane").c_str(), nullptr);
    CreateDirectoryA((folder + "\\Nowe").c_str(), nullptr);
    CreateDirectoryA((folder + "\\Filmy").c_str(), nullptr);
    CreateDirectoryA((folder + "\\Filmy\\Dodatki").c_str(), nullptr);
    bool ok = true;
    for (int i = 0; i < NAMES; i++) {
        std::string path = folder + "\\" + r.names[i];
        if (r.old_files[i].empty())
            DeleteFileA(path.c_str());
        else
            ok = write_all(path, r.old_files[i]) && ok;
    }
    return ok;
}

static std::vector<FileStep> diff_steps, extract_steps;
static std::vector<const char *> names;
static PatchManifest tables;
static const RemovalStep REMOVALS[] = {{MOVED_FROM}};
static const OldSource MOVED_SOURCES[] = {{CHANGED, MOVED_FROM, MOVED, 0}};

static ManifestView view_of(const Release &r)
{
    names.clear();
    diff_steps.clear();
    extract_steps.clear();
    for (int i = 0; i < NAMES; i++) {
        names.push_back(r.names[i].c_str());
        if (i == MOVED_FROM)
            continue;
        if (i < CHANGED || i == MOVED)
            diff_steps.push_back({(uint32_t)i, (uint32_t)i});
        else
            extract_steps.push_back({(uint32_t)i, (uint32_t)i});
    }
    tables = {(uint32_t)diff_steps.size(), diff_steps.data(), (uint32_t)extract_steps.size(), extract_steps.data(),
              0, nullptr, 1, REMOVALS, 1, MOVED_SOURCES, 0, nullptr};
    return manifest_view(&tables, names.data(), (uint32_t)names.size());
}

/* Finds the patch's record in its image and makes it the record
   check_own_payload reads. */
static bool take_record(const std::string &patch)
{
    FILE *f = fopen(patch.c_str(), "rb");
    Bytes b(1 << 20);
    b.resize(f ? fread(b.data(), 1, b.size(), f) : 0);
    if (f)
        fclose(f);
    for (size_t i = 0; i + SEAL_RECORD_SIZE <= b.size(); i++)
        if (memcmp(b.data() + i, SEAL_RECORD_MAGIC, 16) == 0) {
            set_payload_record(Bytes(b.begin() + i, b.begin() + i + SEAL_RECORD_SIZE));
            set_own_exe_path(patch);
            return true;
        }
    return false;
}

/* The file steps and removals of view as the run performs them, with or
   without the check before the first write (its own time into *checked);
   0 seconds when a step fails. Without the check, each difference step
   reads its first source itself. */
static double run_once(const ManifestView *view, bool with_check, double *checked)
{
    double t = now_seconds();
    TargetFindings found = {};
    AccessFindings access = {};
    bool ok = !with_check || (check_targets(g_own_seal, view, &found) && found.refused_count == 0 &&
                              check_files_in_use(view, &found, &access) && access.held_count == 0 &&
                              check_folders_writable(view, &found, &access) && access.folder_count == 0);
    release_access(&access);
    *checked = now_seconds() - t;
    RunStep step;
    for (int more = first_file_step(view, &step); ok && more; more = next_file_step(view, &step)) {
        StepCheck check;
        const StepCheck *checks = own_step_check(view, &step, &check);
        StepTarget target = found.steps ? found.steps[step.number] : STEP_UNCHECKED;
        if (target == STEP_DONE)
            continue;
        char *path = g_target_paths[step.file->target_index];
        uint32_t chunk = step.file->chunk_index;
        if (step.stage == STAGE_DIFF && target == STEP_REBUILD) {
            chunk = found_source(&found, g_own_seal, view, &step, &check);
        } else if (step.stage == STAGE_DIFF) {
            StepSources sources = step_sources(view, STAGE_DIFF, step.index);
            OldSource first = step_source(view, &sources, 0);
            if (first.file_index != step.file->target_index)
                check.source_path = g_target_paths[first.file_index];
        }
        if (check.source_path && !make_path_dirs(path))
            ok = false;
        else
            ok = step.stage == STAGE_DIFF ? patch_file(path, chunk, checks) : extract_file(path, chunk, checks);
    }
    for (uint32_t i = 0; ok && i < view->stage_steps[STAGE_REMOVE]; i++) {
        uint32_t file = view->tables->removal_steps[i].target_index;
        StepSources sources = step_sources(view, STAGE_REMOVE, i);
        RemovalDecision decided = REMOVAL_DELETE;
        ok = remove_target(g_target_paths[file], view->file_names[file], g_own_seal, &sources, &decided) &&
             decided != REMOVAL_KEEP;
    }
    release_targets(&found);
    double s = now_seconds() - t;
    return ok ? s : 0;
}

static double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

int main(int argc, char **argv)
{
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    std::string folder = argc > 1 && *argv[1] ? argv[1] : std::string(temp) + "wyx-target-check-bench";
    size_t archive_mb = argc > 2 ? (size_t)atoi(argv[2]) : 60;
    CreateDirectoryA(folder.c_str(), nullptr);
    Release r = release(archive_mb);
    std::string old_dir = folder + "\\old", new_dir = folder + "\\new", game = folder + "\\game";
    std::string patch = folder + "\\patch.exe", stub = folder + "\\stub.exe";
    Release only_new = r;
    for (Bytes &b : only_new.old_files)
        b = Bytes();
    only_new.old_files.swap(only_new.new_files);
    if (!install_old(old_dir, r) || !install_old(new_dir, only_new) || !write_all(stub, pe_stub())) {
        fprintf(stderr, "cannot write the release in %s\n", folder.c_str());
        return 1;
    }
    const ManifestView view = view_of(r);
    double t = now_seconds();
    BuildOptions options = {stub.c_str(), new_dir.c_str(), old_dir.c_str(), patch.c_str(), 1, 1, 0};
    if (!pack_build(&view, &options) || !take_record(patch) || !check_own_payload(&view)) {
        fprintf(stderr, "cannot build or check the patch in %s\n", folder.c_str());
        return 1;
    }
    printf("Patch built in %.1f s.\n", now_seconds() - t);
    std::vector<std::string> paths;
    for (int i = 0; i < NAMES; i++)
        paths.push_back(game + "\\" + r.names[i]);
    for (int i = 0; i < NAMES; i++)
        g_target_paths[i] = &paths[i][0];

    const int rounds = 9;
    std::vector<double> without, with, checks;
    for (int k = 0; k < rounds; k++) {
        for (int variant = 0; variant < 2; variant++) {
            install_old(game, r);
            double checked = 0;
            double s = run_once(&view, variant == 1, &checked);
            if (variant)
                checks.push_back(checked);
            if (s == 0) {
                fprintf(stderr, "a step failed\n");
                return 1;
            }
            (variant ? with : without).push_back(s);
        }
    }
    size_t total = 0;
    for (const Bytes &b : r.old_files)
        total += b.size();
    printf("%d difference targets (%.1f MB old, one archive of %u MiB), %d written whole (%d new), one file of "
           "%.1f MB moved (its old name removed)\n\n",
           CHANGED, total / 1e6, (unsigned)archive_mb, WHOLE, NEW_FILES, r.old_files[MOVED_FROM].size() / 1e6);
    printf("| run | median of %d | min |\n|---|---|---|\n", rounds);
    printf("| without the check | %.3f s | %.3f s |\n", median(without),
           *std::min_element(without.begin(), without.end()));
    printf("| with the check | %.3f s | %.3f s |\n", median(with), *std::min_element(with.begin(), with.end()));
    std::vector<double> pairs;
    for (int k = 0; k < rounds; k++)
        pairs.push_back(with[k] / without[k]);
    printf("\nratio with / without: medians %.3f; round by round, median %.3f (%.3f .. %.3f)\n",
           median(with) / median(without), median(pairs), *std::min_element(pairs.begin(), pairs.end()),
           *std::max_element(pairs.begin(), pairs.end()));
    printf("the check alone: median %.3f s, reading %.1f MB (every difference source once, the moved file's old "
           "name among them)\n",
           median(checks), total / 1e6);
    release_own_payload();
    return 0;
}
