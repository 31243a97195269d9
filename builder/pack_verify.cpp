#include "builder/pack_commands.h"

#include <errno.h>
#include <string.h>

#include <vector>

#include "base/heap.h"
#include "builder/pack_files.h"
#include "builder/pack_names.h"
#include "builder/pack_report.h"
#include "builder/pack_trees.h"
#include "builder/pack_view.h"
#include "payload/chunk_reader.h"
#include "payload/diff_patch.h"

/* Where a target's content stands during the replay: its old file in
   old_dir at first, then the scratch file of the last difference step that
   rebuilt it. */
struct TargetState {
    char *path;      /* heap */
    int scratch;     /* 1 when path is a scratch file to delete */
};

/* The result of one replayed step. */
enum StepVerdict { STEP_MATCHES, STEP_DIFFERS, STEP_FAILED };

/* Compares the output of chunk reader with the open file expected. */
static StepVerdict compare_chunk(ChunkReader *reader, FILE *expected, const char *expected_name,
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
static StepVerdict replay_diff(ChunkReader *reader, const TargetState *state, const char *out_path,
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

/* Writes one line for every file of new_dir that differs from old_dir's
   file of that name, or that old_dir lacks, when no file step writes it: a
   change the patch would leave out. *count tells how many. */
static void unwritten_changes(const ManifestView *manifest, const char *old_dir,
                              const std::vector<TreeFile> &files, FILE *out, uint32_t *count)
{
    *count = 0;
    for (const TreeFile &file : files) {
        int written = 0;
        RunStep step;
        for (int more = first_file_step(manifest, &step); more && !written; more = next_file_step(manifest, &step))
            written = same_windows_name(manifest->file_names[step.file->target_index], file.name);
        if (written)
            continue;
        char *old_path = join_name(old_dir, file.name.c_str());
        FILE *old_file = old_path ? fopen(old_path, "rb") : nullptr;
        FILE *new_file = fopen(file.path.c_str(), "rb");
        int failed_second = 0;
        int same = old_file && new_file ? streams_equal(old_file, new_file, &failed_second) : 0;
        if (old_file)
            fclose(old_file);
        if (new_file)
            fclose(new_file);
        heap_free(old_path);
        if (same == 1)
            continue;
        fprintf(out, "%s: %s, and no step writes it\n", file.path.c_str(),
                !old_file ? "new (not in OLDDIR)" : "differs from OLDDIR's");
        (*count)++;
    }
}

/* Compares what the seal gives for file step step with the files: the old
   file a difference step starts from (old_path) and the new file expected.
   Returns 1 when they agree; 0 with what differs in why. */
static int seal_agrees(const Seal *seal, const RunStep *step, const char *old_path, FILE *expected,
                       const char *expected_path, char *why, size_t capacity)
{
    static unsigned char block[CHUNK_BLOCK];
    int is_diff = step->stage == STAGE_DIFF;
    uint32_t number = step->index;
    const SealSum *want_new = is_diff ? &seal->diffs[number].new_file : &seal->extracts[number];
    SealSum sum;
    if (is_diff) {
        FILE *old_file = fopen(old_path, "rb");
        int read = old_file && stream_sum(old_file, block, &sum);
        if (old_file)
            fclose(old_file);
        if (read && !sums_equal(&sum, &seal->diffs[number].old_file)) {
            snprintf(why, capacity, "the seal expects another old file than %s", old_path);
            return 0;
        }
    }
    int read = fseek(expected, 0, SEEK_SET) == 0 && stream_sum(expected, block, &sum);
    if (read && !sums_equal(&sum, want_new)) {
        snprintf(why, capacity, "the seal promises another file than %s", expected_path);
        return 0;
    }
    return 1;
}

/* Replays removal step index: the result must lack the file (NEWDIR has
   none of that name), and with a seal, the file OLDDIR holds must be the
   one the seal lets the patcher remove. Writes its line; returns 1 when it
   matches. */
static int removal_matches(const ManifestView *manifest, const Seal *seal, uint32_t index, const char *old_dir,
                           const std::vector<TreeFile> &new_files, FILE *out)
{
    static unsigned char block[CHUNK_BLOCK];
    const char *name = manifest->file_names[manifest->tables->removal_steps[index].target_index];
    char why[512];
    why[0] = '\0';
    int matches = 1;
    for (const TreeFile &file : new_files) {
        if (matches && same_windows_name(name, file.name)) {
            snprintf(why, sizeof why, "%s has it", file.path.c_str());
            matches = 0;
        }
    }
    char *old_path = join_name(old_dir, name);
    FILE *old_file = old_path ? fopen(old_path, "rb") : nullptr;
    SealSum sum;
    if (matches && seal && old_file && stream_sum(old_file, block, &sum) && !sums_equal(&sum, &seal->removals[index])) {
        snprintf(why, sizeof why, "the seal expects another old file than %s", old_path);
        matches = 0;
    }
    if (old_file)
        fclose(old_file);
    heap_free(old_path);
    std::string shown;
    if (!native_name(name, &shown))
        shown = name;
    fprintf(out, "remove %u (%s): %s%s%s\n", (unsigned)index, shown.c_str(), matches ? "matches" : "DIFFERS",
            why[0] ? ": " : "", why);
    return matches;
}

int pack_verify(const ManifestView *manifest, const char *patch, const char *old_dir,
                const char *new_dir, FILE *out)
{
    if (!manifest_check(manifest))
        return 0;
    /* Only a whole patch is replayed: its chain walked once, its seal
       checked; each step then opens its chunk where the walk found it. */
    PatchView view;
    memset(&view, 0, sizeof view);
    char problem[320];
    std::vector<TreeFile> old_files, new_files;
    int whole = require_folder(old_dir, "--old") && require_folder(new_dir, "--new");
    /* What plan refuses in the folders, verify refuses too. */
    whole = whole && read_trees(old_dir, new_dir, &old_files, &new_files);
    whole = whole && patch_view_open(patch, manifest, &view);
    if (whole && !view.is_pe)
        whole = pack_fail(PACK_BAD_INPUT, patch, "not a patch: no Windows executable image");
    if (whole && !patch_view_whole(&view, manifest, problem, sizeof problem))
        whole = pack_fail(PACK_BAD_INPUT, patch, "%s", problem);
    char *scratch = whole ? make_scratch_folder() : nullptr;
    if (whole && !scratch)
        whole = pack_fail(PACK_IO_FAILED, nullptr, "cannot create a scratch folder");
    if (!whole) {
        patch_view_close(&view);
        return 0;
    }
    const Seal *seal = view.sealed ? view.seal.seal : nullptr;

    std::vector<TargetState> states(manifest->file_name_count);
    int ok = 1;
    for (uint32_t t = 0; ok && t < manifest->file_name_count; t++) {
        states[t].path = join_name(old_dir, manifest->file_names[t]);
        states[t].scratch = 0;
        ok = states[t].path != nullptr;
    }
    if (!ok)
        pack_fail(PACK_IO_FAILED, nullptr, "out of memory");

    uint32_t steps = manifest->file_steps;
    uint32_t matched = 0;
    RunStep run_step;
    for (int more = first_file_step(manifest, &run_step); ok && more; more = next_file_step(manifest, &run_step)) {
        uint32_t i = run_step.number;
        int is_diff = run_step.stage == STAGE_DIFF;
        const FileStep *step = run_step.file;
        const char *name = manifest->file_names[step->target_index];
        uint32_t number = run_step.index;
        char why[512];
        why[0] = '\0';
        StepVerdict verdict = STEP_FAILED;
        char *expected_path = join_name(new_dir, name);
        char step_name[32];
        snprintf(step_name, sizeof step_name, "step%u", (unsigned)i);
        char *out_path = join_name(scratch, step_name);
        FILE *expected = expected_path ? fopen(expected_path, "rb") : nullptr;
        const ChainLink *link = &view.walk.links[step->chunk_index];
        ChunkReader *reader = nullptr;
        if (!expected_path || !out_path) {
            ok = pack_fail(PACK_IO_FAILED, nullptr, "out of memory");
        } else if (!expected) {
            snprintf(why, sizeof why, "%s cannot be opened: %s", expected_path, strerror(errno));
        } else if (seal && !seal_agrees(seal, &run_step, states[step->target_index].path, expected,
                                        expected_path, why, sizeof why)) {
            verdict = STEP_DIFFERS;
        } else if (!(reader = chunk_open_at(view.stream, link->position, link->size_word, patch))) {
            snprintf(why, sizeof why, "chunk %u cannot be opened", (unsigned)step->chunk_index);
        } else if (is_diff) {
            verdict = replay_diff(reader, &states[step->target_index], out_path, expected, expected_path,
                                  patch, why, sizeof why);
            /* The rebuilt file is what a later step on this target starts from. */
            TargetState *state = &states[step->target_index];
            if (state->scratch)
                remove(state->path);
            heap_free(state->path);
            state->path = out_path;
            state->scratch = 1;
            out_path = nullptr;
        } else {
            verdict = compare_chunk(reader, expected, expected_path, why, sizeof why);
        }
        if (ok) {
            std::string shown;
            if (!native_name(name, &shown))
                shown = name;
            fprintf(out, "%s %u (%s, chunk %u): %s%s%s\n", is_diff ? "diff" : "extract", (unsigned)number,
                    shown.c_str(), (unsigned)step->chunk_index,
                    verdict == STEP_MATCHES ? "matches" : verdict == STEP_DIFFERS ? "DIFFERS" : "FAILED",
                    why[0] ? ": " : "", why);
            if (verdict == STEP_MATCHES)
                matched++;
        }
        if (reader)
            chunk_close(reader);
        if (expected)
            fclose(expected);
        heap_free(out_path);
        heap_free(expected_path);
    }

    uint32_t removals = manifest->stage_steps[STAGE_REMOVE], removed = 0;
    for (uint32_t i = 0; ok && i < removals; i++)
        removed += removal_matches(manifest, seal, i, old_dir, new_files, out);
    if (ok && manifest->stage_steps[STAGE_REGISTRY] != 0)
        fprintf(out, "%u registry step%s: not replayed\n", (unsigned)manifest->stage_steps[STAGE_REGISTRY],
                manifest->stage_steps[STAGE_REGISTRY] == 1 ? "" : "s");
    if (ok)
        fprintf(out, "%u of %u file steps match\n", (unsigned)matched, (unsigned)steps);
    uint32_t left_out = 0;
    if (ok)
        unwritten_changes(manifest, old_dir, new_files, out, &left_out);
    if (ok && removals)
        fprintf(out, "%u of %u removal steps match\n", (unsigned)removed, (unsigned)removals);
    if (ok && removed != removals)
        ok = pack_fail(PACK_MISMATCH, patch, "%u of %u removal steps do not leave the files of %s",
                       (unsigned)(removals - removed), (unsigned)removals, new_dir);
    if (ok && matched != steps)
        ok = pack_fail(PACK_MISMATCH, patch, "%u of %u file steps do not give the files of %s",
                       (unsigned)(steps - matched), (unsigned)steps, new_dir);
    if (ok && left_out)
        ok = pack_fail(PACK_MISMATCH, patch, "%u files of %s differ from %s, and no step writes them",
                       (unsigned)left_out, new_dir, old_dir);

    for (uint32_t t = 0; t < states.size(); t++) {
        if (states[t].scratch)
            remove(states[t].path);
        heap_free(states[t].path);
    }
    remove_folder(scratch);
    heap_free(scratch);
    patch_view_close(&view);
    return ok;
}
