/* wyxpack verify (builder/pack_commands.h): the seal checked and every file
   step replayed on each old folder as the patcher would. */
#include "builder/pack_commands.h"

#include <errno.h>
#include <stdarg.h>
#include <string.h>

#include <vector>

#include "builder/pack_files.h"
#include "builder/pack_names.h"
#include "builder/pack_replay.h"
#include "builder/pack_report.h"
#include "builder/pack_trees.h"
#include "builder/pack_view.h"
#include "messages/heap.h"
#include "payload/chunk_reader.h"
#include "payload/diff_patch.h"
#include "update/manifest_seal.h"

int g_verify_lines = VERIFY_EVERY_STEP;
FILE *g_verify_log = nullptr;

/* Writes one line of verify to out (when every step's line is asked for,
   or always is set) and to the log, if one is kept. */
static void verify_line(FILE *out, int always, const char *format, ...) __attribute__((format(printf, 3, 4)));
static void verify_line(FILE *out, int always, const char *format, ...)
{
    va_list args;
    if (always || g_verify_lines == VERIFY_EVERY_STEP) {
        progress_end();
        va_start(args, format);
        vfprintf(out, format, args);
        va_end(args);
    }
    if (g_verify_log) {
        va_start(args, format);
        vfprintf(g_verify_log, format, args);
        va_end(args);
    }
}

/* Compares the output of chunk reader with the open file expected. */
StepVerdict compare_chunk(ChunkReader *reader, FILE *expected, const char *expected_name,
                          char *why, size_t capacity)
{
    static unsigned char got[CHUNK_BLOCK], want[CHUNK_BLOCK];
    uint32_t size = chunk_output_size(reader);
    uint32_t expected_size = 0;
    int too_large = 0;
    if (!stream_size(expected, &expected_size, &too_large)) {
        snprintf(why, capacity, "%s cannot be read", expected_name);
        return STEP_FAILED;
    }
    if (expected_size != size) {
        snprintf(why, capacity, "the chunk gives %u bytes, %s has %u", (unsigned)size, expected_name,
                 (unsigned)expected_size);
        return STEP_DIFFERS;
    }
    for (uint32_t done = 0; done < size;) {
        uint32_t count = size - done < CHUNK_BLOCK ? size - done : CHUNK_BLOCK;
        if (chunk_read(got, count, 1, reader) != 1) {
            snprintf(why, capacity, "the chunk cannot be read after %u bytes", (unsigned)done);
            return STEP_FAILED;
        }
        if (fread(want, 1, count, expected) != count) {
            snprintf(why, capacity, "%s cannot be read", expected_name);
            return STEP_FAILED;
        }
        for (uint32_t i = 0; i < count; i++) {
            if (got[i] != want[i]) {
                snprintf(why, capacity, "first difference at byte %u", (unsigned)(done + i));
                return STEP_DIFFERS;
            }
        }
        done += count;
    }
    return STEP_MATCHES;
}

/* Applies the difference stream of reader to state's file into out_path
   and compares the result with expected. */
StepVerdict replay_diff(ChunkReader *reader, const TargetState *state, const char *out_path,
                        FILE *expected, const char *expected_name, const char *patch,
                        char *why, size_t capacity)
{
    FILE *old_file = fopen(state->path, "rb");
    if (!old_file) {
        snprintf(why, capacity, "%s cannot be opened: %s", state->path, strerror(errno));
        return STEP_FAILED;
    }
    StepVerdict verdict = STEP_FAILED;
    FILE *output = fopen(out_path, "wb+");
    if (!output)
        snprintf(why, capacity, "%s cannot be created: %s", out_path, strerror(errno));
    else if (!apply_diff(old_file, output, reader, state->path, out_path, patch))
        snprintf(why, capacity, "the difference stream cannot be applied to %s", state->path);
    else if (fflush(output) != 0)
        snprintf(why, capacity, "%s cannot be written", out_path);
    else
        verdict = STEP_MATCHES;
    if (verdict == STEP_MATCHES) {
        int failed_second = 0;
        int equal = streams_equal(output, expected, &failed_second);
        if (equal < 0) {
            snprintf(why, capacity, "%s cannot be read", failed_second ? expected_name : out_path);
            verdict = STEP_FAILED;
        } else if (equal == 0) {
            snprintf(why, capacity, "the rebuilt file differs from %s", expected_name);
            verdict = STEP_DIFFERS;
        }
    }
    if (output)
        fclose(output);
    fclose(old_file);
    return verdict;
}

int left_out_change(const ManifestView *manifest, const char *folder, const TreeFile &file, int *in_folder)
{
    *in_folder = 0;
    int written = 0;
    RunStep step;
    for (int more = first_file_step(manifest, &step); more && !written; more = next_file_step(manifest, &step))
        written = same_windows_name(manifest->file_names[step.file->target_index], file.name);
    if (written || file.kind != TREE_FILE)
        return 0;
    char *folder_path = join_name(folder, file.name.c_str());
    FILE *folder_file = folder_path ? fopen(folder_path, "rb") : nullptr;
    FILE *new_file = fopen(file.path.c_str(), "rb");
    int failed_second = 0;
    int same = folder_file && new_file ? streams_equal(folder_file, new_file, &failed_second) : 0;
    *in_folder = folder_file != nullptr;
    if (folder_file)
        fclose(folder_file);
    if (new_file)
        fclose(new_file);
    heap_free(folder_path);
    return same != 1;
}

/* Writes one line for every file of new_dir that differs from old_dir's
   file of that name, or that old_dir lacks, when no file step writes it: a
   change the patch would leave out. *count tells how many. */
static void unwritten_changes(const ManifestView *manifest, const char *old_dir,
                              const std::vector<TreeFile> &files, FILE *out, uint32_t *count)
{
    *count = 0;
    for (const TreeFile &file : files) {
        int in_old = 0;
        if (!left_out_change(manifest, old_dir, file, &in_old))
            continue;
        verify_line(out, 1, "%s: %s, and no step writes it\n", file.path.c_str(),
                    !in_old ? "new (not in OLDDIR)" : "differs from OLDDIR's");
        (*count)++;
    }
}

/* Compares what the seal gives for file step step with expected, the new
   file. Returns 1 when they agree; 0 with what differs in why. */
int seal_agrees(const Seal *seal, const RunStep *step, FILE *expected, const char *expected_path, char *why,
                size_t capacity)
{
    static unsigned char block[CHUNK_BLOCK];
    const SealSum *want_new =
        step->stage == STAGE_DIFF ? &seal->diffs[step->index].new_file : &seal->extracts[step->index];
    SealSum sum;
    int read = fseek(expected, 0, SEEK_SET) == 0 && stream_sum(expected, block, &sum);
    if (read && !sums_equal(&sum, want_new)) {
        snprintf(why, capacity, "the seal promises another file than %s", expected_path);
        return 0;
    }
    return fseek(expected, 0, SEEK_SET) == 0 || (snprintf(why, capacity, "%s cannot be read", expected_path), 0);
}

/* The size and CRC of the file at path into *sum: {0, 0} when it is absent.
   Returns 0 when it is there but cannot be read. */
static int file_sum(const char *path, SealSum *sum)
{
    static unsigned char block[CHUNK_BLOCK];
    sum->size = 0;
    sum->crc = 0;
    if (!path_exists(path))
        return 1;
    FILE *file = fopen(path, "rb");
    int read = file && stream_sum(file, block, sum);
    if (file)
        fclose(file);
    return read;
}

namespace {

/* What one replay reads and writes: the view and manifest, the folders,
   the scratch folder and an empty file in it (the content of an absent
   source). */
struct Replay {
    const ManifestView *manifest;
    const PatchView *view;
    const Seal *seal;
    const char *patch;
    const char *new_dir;
    const char *scratch;
    const char *empty_path;
    FILE *out;
};

} // namespace

/* Replays removal step index on folder, whose files are states: the result
   must lack the file (NEWDIR has none of that name), and with a seal, the
   file the folder holds must be absent or hold one of the contents the seal
   lets the patcher remove (a file that cannot be read whole stays, as the
   patcher keeps it). Writes its line; returns 1 when it matches, with
   the file's name in *first_bad otherwise. */
static int removal_matches(const Replay *r, uint32_t index, const std::vector<TargetState> &states,
                           const std::vector<TreeFile> &new_files, std::string *first_bad)
{
    const ManifestView *manifest = r->manifest;
    uint32_t target = manifest->tables->removal_steps[index].target_index;
    const char *name = manifest->file_names[target];
    char why[512];
    why[0] = '\0';
    int matches = 1;
    for (const TreeFile &file : new_files) {
        if (matches && same_windows_name(name, file.name)) {
            snprintf(why, sizeof why, "%s has it", file.path.c_str());
            matches = 0;
        }
    }
    const char *old_path = states[target].path;
    SealSum sum;
    if (matches && r->seal && path_exists(old_path)) {
        StepSources sources = step_sources(manifest, STAGE_REMOVE, index);
        int listed = 0, read = file_sum(old_path, &sum);
        for (uint32_t k = 0; read && k < sources.count; k++) {
            SealSum want = seal_source_sum(r->seal, &sources, k);
            listed |= sums_equal(&sum, &want);
        }
        if (!read) {
            snprintf(why, sizeof why, "%s cannot be read whole, and the patcher keeps a file it cannot read",
                     old_path);
            matches = 0;
        } else if (!listed) {
            snprintf(why, sizeof why, sources.count == 1 ? "the seal expects another old file than %s"
                                                         : "%s holds none of the old contents the seal gives",
                     old_path);
            matches = 0;
        }
    }
    std::string shown;
    if (!native_name(name, &shown))
        shown = name;
    verify_line(r->out, !matches, "remove %u (%s): %s%s%s\n", (unsigned)index, shown.c_str(),
                matches ? "matches" : "DIFFERS", why[0] ? ": " : "", why);
    if (!matches && first_bad->empty())
        *first_bad = shown;
    return matches;
}

/* The source difference step step takes on the files states: with a seal,
   the first whose file holds its listed content (*chosen; 0 when the
   target is already new, *already_new then 1); without one, the implied
   source. Returns 1 when one is found; 0 with why. */
static int choose_source(const Replay *r, const RunStep *step, const std::vector<TargetState> &states,
                         OldSource *chosen, int *already_new, char *why, size_t capacity)
{
    const ManifestView *manifest = r->manifest;
    StepSources sources = step_sources(manifest, STAGE_DIFF, step->index);
    *already_new = 0;
    if (!r->seal) {
        OldSource implied = {step->index, step->file->target_index, step->file->chunk_index, 0};
        *chosen = implied;
        return 1;
    }
    SealSum sum;
    const char *target_path = states[step->file->target_index].path;
    if (!file_sum(target_path, &sum)) {
        snprintf(why, capacity, "%s cannot be read", target_path);
        return 0;
    }
    /* An absent target is never new: the step must make it. */
    if (path_exists(target_path) && sums_equal(&sum, &r->seal->diffs[step->index].new_file)) {
        *already_new = 1;
        return 1;
    }
    for (uint32_t k = 0; k < sources.count; k++) {
        OldSource source = step_source(manifest, &sources, k);
        SealSum want = seal_source_sum(r->seal, &sources, k);
        const char *path = states[source.file_index].path;
        SealSum held = sum;
        if (!source_applies(&source, step->file->target_index, !path_exists(target_path)))
            continue;
        if (source.file_index != step->file->target_index && !file_sum(path, &held)) {
            snprintf(why, capacity, "%s cannot be read", path);
            return 0;
        }
        if (sums_equal(&held, &want)) {
            *chosen = source;
            return 1;
        }
    }
    if (sources.listed)
        snprintf(why, capacity, "%s holds none of the %u old contents the seal gives", target_path,
                 (unsigned)sources.count);
    else
        snprintf(why, capacity, "the seal expects another old file than %s", target_path);
    return 0;
}

/* Replays every step of the manifest on one old folder, whose files start
   as states; writes one line per step and the folder's summary, and fails
   (PACK_MISMATCH) naming folder and the first file whose result differs.
   Returns 0 only after such a failure or a message. */
static int replay_folder(const Replay *r, const char *old_dir, const char *folder_name,
                         const std::vector<TreeFile> &new_files, std::vector<TargetState> &states)
{
    const ManifestView *manifest = r->manifest;
    const char *patch = r->patch;
    std::string first_bad;
    uint32_t steps = manifest->file_steps;
    uint32_t matched = 0;
    int ok = 1;
    RunStep run_step;
    for (int more = first_file_step(manifest, &run_step); ok && more; more = next_file_step(manifest, &run_step)) {
        uint32_t i = run_step.number;
        if (g_verify_lines == VERIFY_DIFFERING)
            progress_show("verifying: %sfile step %u of %u", folder_name, (unsigned)i + 1, (unsigned)steps);
        int is_diff = run_step.stage == STAGE_DIFF;
        const FileStep *step = run_step.file;
        const char *name = manifest->file_names[step->target_index];
        uint32_t number = run_step.index;
        char why[512];
        why[0] = '\0';
        StepVerdict verdict = STEP_FAILED;
        char *expected_path = join_name(r->new_dir, name);
        char step_name[32];
        snprintf(step_name, sizeof step_name, "step%u", (unsigned)i);
        char *out_path = join_name(r->scratch, step_name);
        FILE *expected = expected_path ? fopen(expected_path, "rb") : nullptr;
        OldSource source = {number, step->target_index, step->chunk_index, 0};
        int already_new = 0;
        ChunkReader *reader = nullptr;
        if (!expected_path || !out_path) {
            ok = pack_fail(PACK_IO_FAILED, nullptr, "out of memory");
        } else if (!expected) {
            snprintf(why, sizeof why, "%s cannot be opened: %s", expected_path, strerror(errno));
        } else if (r->seal && !seal_agrees(r->seal, &run_step, expected, expected_path, why, sizeof why)) {
            verdict = STEP_DIFFERS;
        } else if (is_diff && !choose_source(r, &run_step, states, &source, &already_new, why, sizeof why)) {
            verdict = STEP_DIFFERS;
        } else if (already_new) {
            verdict = STEP_MATCHES;
            snprintf(why, sizeof why, "already new");
        } else if (!(reader = chunk_open_at(r->view->stream, r->view->walk.links[source.chunk_index].position,
                                            r->view->walk.links[source.chunk_index].size_word, patch))) {
            snprintf(why, sizeof why, "chunk %u cannot be opened", (unsigned)source.chunk_index);
        } else if (is_diff) {
            /* An absent source is the empty content. */
            TargetState from = states[source.file_index];
            if (r->seal && !path_exists(from.path))
                from.path = const_cast<char *>(r->empty_path);
            verdict = replay_diff(reader, &from, out_path, expected, expected_path, patch, why, sizeof why);
            /* The rebuilt file is what a later step on this target starts from. */
            take_scratch(&states[step->target_index], out_path);
            out_path = nullptr;
        } else {
            verdict = compare_chunk(reader, expected, expected_path, why, sizeof why);
        }
        if (ok) {
            std::string shown, from;
            if (!native_name(name, &shown))
                shown = name;
            if (source.file_index != step->target_index &&
                !native_name(manifest->file_names[source.file_index], &from))
                from = manifest->file_names[source.file_index];
            verify_line(r->out, verdict != STEP_MATCHES, "%s %u (%s%s%s, chunk %u): %s%s%s\n",
                        is_diff ? "diff" : "extract", (unsigned)number, shown.c_str(), from.empty() ? "" : " from ",
                        from.c_str(), (unsigned)source.chunk_index,
                        verdict == STEP_MATCHES ? "matches" : verdict == STEP_DIFFERS ? "DIFFERS" : "FAILED",
                        why[0] ? ": " : "", why);
            if (verdict == STEP_MATCHES)
                matched++;
            else if (first_bad.empty())
                first_bad = shown;
        }
        if (reader)
            chunk_close(reader);
        if (expected)
            fclose(expected);
        heap_free(out_path);
        heap_free(expected_path);
    }

    uint32_t removals = manifest->stage_steps[STAGE_REMOVE], removed = 0;
    std::string first_removal;
    for (uint32_t i = 0; ok && i < removals; i++)
        removed += removal_matches(r, i, states, new_files, &first_removal);
    if (ok && manifest->stage_steps[STAGE_REGISTRY] != 0)
        verify_line(r->out, 1, "%u registry %s: not replayed\n", (unsigned)manifest->stage_steps[STAGE_REGISTRY],
                plural(manifest->stage_steps[STAGE_REGISTRY], "step", "steps"));
    if (ok)
        verify_line(r->out, 1, "%u of %u file steps match\n", (unsigned)matched, (unsigned)steps);
    uint32_t left_out = 0;
    if (ok)
        unwritten_changes(manifest, old_dir, new_files, r->out, &left_out);
    if (ok && removals)
        verify_line(r->out, 1, "%u of %u removal steps match\n", (unsigned)removed, (unsigned)removals);
    if (ok && removed != removals)
        ok = pack_fail(PACK_MISMATCH, patch, "%s%u of %u removal steps do not leave the files of %s (first %s)",
                       folder_name, (unsigned)(removals - removed), (unsigned)removals, r->new_dir,
                       first_removal.c_str());
    if (ok && matched != steps)
        ok = pack_fail(PACK_MISMATCH, patch, "%s%u of %u file steps do not give the files of %s (first %s)",
                       folder_name, (unsigned)(steps - matched), (unsigned)steps, r->new_dir, first_bad.c_str());
    if (ok && left_out)
        ok = pack_fail(PACK_MISMATCH, patch, "%s%u %s of %s differ from %s, and no step writes them", folder_name,
                       (unsigned)left_out, plural(left_out, "file", "files"), r->new_dir, old_dir);
    return ok;
}

/* The state of every file of the file-name table at the start of a replay
   on old_dir: its file there (builder/pack_replay.h). */
int start_states(const ManifestView *manifest, const char *old_dir, std::vector<TargetState> *states)
{
    states->assign(manifest->file_name_count, TargetState{nullptr, 0});
    for (uint32_t t = 0; t < manifest->file_name_count; t++) {
        (*states)[t].path = join_name(old_dir, manifest->file_names[t]);
        if (!(*states)[t].path)
            return pack_fail(PACK_IO_FAILED, nullptr, "out of memory");
    }
    return 1;
}

void take_scratch(TargetState *state, char *path)
{
    if (state->scratch)
        remove(state->path);
    heap_free(state->path);
    state->path = path;
    state->scratch = 1;
}

void release_states(std::vector<TargetState> *states)
{
    for (TargetState &state : *states) {
        if (state.scratch)
            remove(state.path);
        heap_free(state.path);
    }
    states->clear();
}

int pack_verify_folders(const ManifestView *manifest, const char *patch, const char *const *old_dirs,
                        uint32_t old_count, const char *new_dir, FILE *out)
{
    if (!manifest_check(manifest) || !manifest_check_old_folders(manifest, old_count))
        return 0;
    /* Only a whole patch is replayed: its chain walked once, its seal
       checked; each step then opens its chunk where the walk found it. */
    PatchView view;
    memset(&view, 0, sizeof view);
    char problem[320];
    std::vector<std::vector<TreeFile>> old_files(old_count);
    std::vector<TreeFile> new_files;
    int whole = old_count != 0 || pack_fail(PACK_BAD_INPUT, nullptr, "--old OLDDIR is missing");
    for (uint32_t k = 0; whole && k < old_count; k++)
        whole = require_folder(old_dirs[k], "--old");
    whole = whole && require_folder(new_dir, "--new");
    /* Old folders out of plan's order are said before any replay. */
    whole = whole && manifest_check_old_files(manifest, old_dirs, old_count, 0);
    /* What plan refuses in the folders, verify refuses too. */
    for (uint32_t k = 0; whole && k < old_count; k++)
        whole = read_trees(old_dirs[k], new_dir, &old_files[k], &new_files);
    whole = whole && patch_view_open(patch, manifest, &view);
    if (whole && !view.is_pe)
        whole = pack_fail(PACK_BAD_INPUT, patch, "not a patch: no Windows executable image");
    if (whole && !patch_view_whole(&view, manifest, problem, sizeof problem))
        whole = pack_fail(PACK_BAD_INPUT, patch, "%s", problem);
    char *scratch = whole ? make_scratch_folder() : nullptr;
    if (whole && !scratch)
        whole = pack_fail(PACK_IO_FAILED, nullptr, "cannot create a scratch folder");
    char *empty_path = scratch ? join_name(scratch, "empty") : nullptr;
    FILE *empty = empty_path ? fopen(empty_path, "wb") : nullptr;
    if (whole && !empty)
        whole = pack_fail(PACK_IO_FAILED, empty_path, "cannot be created");
    if (empty)
        fclose(empty);
    int ok = whole;
    Replay replay = {manifest, &view, view.sealed ? view.seal.seal : nullptr, patch, new_dir, scratch, empty_path,
                     out};
    /* Every old folder in turn; a failure of one leaves the others to be
       replayed, so that each is told. */
    int all = 1;
    for (uint32_t k = 0; ok && k < old_count; k++) {
        char folder_name[64] = "";
        if (old_count > 1) {
            snprintf(folder_name, sizeof folder_name, "old folder %u: ", (unsigned)k + 1);
            verify_line(out, 1, "%sreplayed on %s\n", folder_name, old_dirs[k]);
        }
        std::vector<TargetState> states;
        ok = start_states(manifest, old_dirs[k], &states);
        if (ok && !replay_folder(&replay, old_dirs[k], folder_name, new_files, states)) {
            all = 0;
            ok = g_pack_status == PACK_MISMATCH;
        }
        release_states(&states);
    }
    if (empty_path)
        remove(empty_path);
    heap_free(empty_path);
    if (scratch)
        remove_folder(scratch);
    heap_free(scratch);
    patch_view_close(&view);
    return ok && all;
}

int pack_verify(const ManifestView *manifest, const char *patch, const char *old_dir, const char *new_dir, FILE *out)
{
    const char *old_dirs[] = {old_dir};
    return pack_verify_folders(manifest, patch, old_dirs, 1, new_dir, out);
}
