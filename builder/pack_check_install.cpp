/* wyxpack verify --installation (builder/pack_commands.h): what the patcher
   would do on one player's installation, decided by the patcher's own check
   before the first write and its own removal decision; with NEWDIR, every
   step it would take replayed from the installation and compared. */
#include "builder/pack_commands.h"

#include <errno.h>
#include <string.h>

#include <string>
#include <vector>

#include "builder/cp1250.h"
#include "builder/pack_files.h"
#include "builder/pack_names.h"
#include "builder/pack_replay.h"
#include "builder/pack_report.h"
#include "builder/pack_view.h"
#include "messages/heap.h"
#include "payload/path_sum.h"
#include "update/manifest_seal.h"
#include "update/removal.h"
#include "update/target_check.h"

namespace {

/* What the check of one installation reads and writes. */
struct Check {
    const ManifestView *manifest;
    const PatchView *view;
    const Seal *seal;
    const char *patch;
    const char *dir;
    const char *new_dir;     /* null: no replay */
    const char *scratch;     /* with new_dir: the scratch folder */
    const char *empty_path;  /* with new_dir: an empty file in it */
    FILE *out;
};

/* What the patcher's run would come to, counted as the lines are written. */
struct Tally {
    uint32_t to_write, already_new, to_remove, kept, replayed_bad;
    std::string first_kept, first_bad;
};

} // namespace

/* The manifest name as the platform's folders spell it (as it is when it
   cannot be). */
static std::string shown_name(const char *name)
{
    std::string shown;
    if (!native_name(name, &shown))
        shown = name;
    return shown;
}

/* The patcher's log line of a refused file, in the builder's words. */
static const char *refusal_words(TargetRefusal why)
{
    if (why == REFUSED_ABSENT)
        return "missing";
    if (why == REFUSED_HELD)
        return "held by another program";
    if (why == REFUSED_NOT_OPENED)
        return "cannot be opened";
    if (why == REFUSED_UNREADABLE)
        return "cannot be read whole";
    return "another version: it holds neither its new content nor an old one the patch rebuilds from";
}

/* Points every entry of g_target_paths at the installation's file of that
   name, spelt as the patcher's own readers take it, held in *paths.
   Returns 0 when a name cannot be spelt so. */
static int point_targets(const ManifestView *manifest, const char *dir, std::vector<std::string> *paths)
{
    std::string folder;
    paths->assign(manifest->file_name_count, std::string());
    int ok = utf8_path(dir, &folder) || pack_fail(PACK_BAD_INPUT, dir, "cannot be spelt in UTF-8");
    for (uint32_t t = 0; ok && t < manifest->file_name_count; t++) {
        std::string name;
        ok = utf8_from_cp1250(manifest->file_names[t], &name) ||
             pack_fail(PACK_BAD_INPUT, nullptr, "file name %u of the manifest is no code page 1250 text", (unsigned)t);
        for (char &c : name)
            c = c == '\\' ? '/' : c;
        (*paths)[t] = folder + "/" + name;
    }
    for (uint32_t t = 0; ok && t < manifest->file_name_count; t++)
        g_target_paths[t] = &(*paths)[t][0];
    return ok;
}

/* The decision for the target of difference or extraction step step, as
   the patcher's check found it, in words into what. */
static void describe_step(const Check *c, const TargetFindings *found, const RunStep *step, std::string *what)
{
    StepTarget finding = found->steps[step->number];
    char text[600];
    if (finding == STEP_DONE) {
        snprintf(text, sizeof text, "already new");
    } else if (finding == STEP_WRITE) {
        snprintf(text, sizeof text, "write");
    } else if (finding == STEP_KEPT) {
        snprintf(text, sizeof text, "keep: the player changed it, and the keep list keeps it as it is");
    } else if (finding == STEP_KEPT_ABSENT) {
        snprintf(text, sizeof text, "keep: absent, and the keep list leaves it absent");
    } else if (finding == STEP_REBUILD) {
        StepSources sources = step_sources(c->manifest, STAGE_DIFF, step->index);
        uint32_t k = found->chosen[step->number];
        OldSource source = step_source(c->manifest, &sources, k);
        SealSum sum = seal_source_sum(c->seal, &sources, k);
        std::string from = sum_is_empty(&sum) ? std::string("nothing")
                           : source.file_index != step->file->target_index
                               ? shown_name(c->manifest->file_names[source.file_index])
                               : std::string(sources.count > 1 ? "old content" : "its old content");
        char which[64] = "";
        if (sources.count > 1)
            snprintf(which, sizeof which, from == "old content" ? " %u of %u" : " (old content %u of %u)",
                     (unsigned)k + 1, (unsigned)sources.count);
        snprintf(text, sizeof text, "rebuild from %s%s", from.c_str(), which);
    } else {
        snprintf(text, sizeof text, "not checked");
    }
    *what = text;
}

/* Replays step, as the patcher's check decided it, on the files states
   from the installation, into a scratch file, and compares the result with
   new_dir's file. Returns the verdict, with what differs in why. */
static StepVerdict replay_step(const Check *c, const TargetFindings *found, const RunStep *step,
                               std::vector<TargetState> &states, char *why, size_t capacity)
{
    const char *name = c->manifest->file_names[step->file->target_index];
    StepTarget finding = found->steps[step->number];
    char step_name[32];
    snprintf(step_name, sizeof step_name, "step%u", (unsigned)step->number);
    char *expected_path = join_name(c->new_dir, name);
    char *out_path = join_name(c->scratch, step_name);
    FILE *expected = expected_path ? fopen(expected_path, "rb") : nullptr;
    ChunkReader *reader = nullptr;
    OldSource source = {step->index, step->file->target_index, step->file->chunk_index, 0};
    if (finding == STEP_REBUILD) {
        StepSources sources = step_sources(c->manifest, STAGE_DIFF, step->index);
        source = step_source(c->manifest, &sources, found->chosen[step->number]);
    }
    StepVerdict verdict = STEP_FAILED;
    why[0] = '\0';
    if (!expected_path || !out_path) {
        snprintf(why, capacity, "out of memory");
    } else if (!expected) {
        snprintf(why, capacity, "%s cannot be opened: %s", expected_path, strerror(errno));
    } else if (!seal_agrees(c->seal, step, expected, expected_path, why, capacity)) {
        verdict = STEP_DIFFERS;
    } else if (finding == STEP_DONE) {
        /* The seal's sum of the new content is the file's: nothing to replay. */
        verdict = STEP_MATCHES;
    } else if (finding != STEP_REBUILD && finding != STEP_WRITE) {
        snprintf(why, capacity, "the check left it undecided");
    } else if (!(reader = chunk_open_at(c->view->stream, c->view->walk.links[source.chunk_index].position,
                                        c->view->walk.links[source.chunk_index].size_word, c->patch))) {
        snprintf(why, capacity, "chunk %u cannot be opened", (unsigned)source.chunk_index);
    } else if (finding == STEP_WRITE) {
        verdict = compare_chunk(reader, expected, expected_path, why, capacity);
    } else {
        /* An absent source is the empty content. */
        TargetState from = states[source.file_index];
        if (!path_exists(from.path))
            from.path = const_cast<char *>(c->empty_path);
        verdict = replay_diff(reader, &from, out_path, expected, expected_path, c->patch, why, capacity);
        /* The rebuilt file is what a later step on this target starts from. */
        take_scratch(&states[step->file->target_index], out_path);
        out_path = nullptr;
    }
    if (reader)
        chunk_close(reader);
    if (expected)
        fclose(expected);
    heap_free(out_path);
    heap_free(expected_path);
    return verdict;
}

/* One line per file step: what the patcher would do, and with NEWDIR
   whether replaying it gives NEWDIR's file. */
static int file_steps(const Check *c, const TargetFindings *found, Tally *tally)
{
    std::vector<TargetState> states;
    int ok = !c->new_dir || start_states(c->manifest, c->dir, &states);
    RunStep step;
    for (int more = ok && first_file_step(c->manifest, &step); more; more = next_file_step(c->manifest, &step)) {
        int is_diff = step.stage == STAGE_DIFF;
        std::string name = shown_name(c->manifest->file_names[step.file->target_index]), what;
        describe_step(c, found, &step, &what);
        StepTarget finding = found->steps[step.number];
        int kept = finding == STEP_KEPT || finding == STEP_KEPT_ABSENT;
        if (finding == STEP_DONE)
            tally->already_new++;
        else if (!kept)
            tally->to_write++;
        char why[600] = "";
        const char *result = "";
        /* A kept file is the player's: the patcher leaves it, so there is
           nothing to replay. */
        if (c->new_dir && !kept) {
            StepVerdict verdict = replay_step(c, found, &step, states, why, sizeof why);
            result = verdict == STEP_MATCHES ? ": gives NEWDIR's file"
                     : verdict == STEP_DIFFERS ? ": DIFFERS from NEWDIR's file" : ": FAILED";
            if (verdict != STEP_MATCHES && tally->replayed_bad++ == 0)
                tally->first_bad = name;
        }
        fprintf(c->out, "%s %u (%s): %s%s%s%s\n", is_diff ? "diff" : "extract", (unsigned)step.index, name.c_str(),
                what.c_str(), result, why[0] ? ": " : "", why);
    }
    release_states(&states);
    return ok;
}

/* One line per removal step: what the patcher's removal decision makes of
   the installation's file; with NEWDIR, a file NEWDIR has is no file to
   remove. */
static void removal_steps(const Check *c, const std::vector<TreeFile> &new_files, Tally *tally)
{
    for (uint32_t i = 0; i < c->manifest->stage_steps[STAGE_REMOVE]; i++) {
        uint32_t target = c->manifest->tables->removal_steps[i].target_index;
        std::string name = shown_name(c->manifest->file_names[target]);
        StepSources sources = step_sources(c->manifest, STAGE_REMOVE, i);
        SealSum held = {0, 0};
        PathSum state = path_sum(g_target_paths[target], &held);
        RemovalDecision decided =
            removal_decision(state != PATH_SUM_ABSENT, state, &held, c->seal, &sources);
        const char *what = "remove: it holds an old content the patch removes";
        if (decided == REMOVAL_ABSENT)
            what = "nothing to remove: no such file";
        else if (decided == REMOVAL_KEEP && state == PATH_SUM_READ)
            what = "keep: it holds none of the old contents the patch removes (the player changed it)";
        else if (decided == REMOVAL_KEEP && state == PATH_SUM_HELD)
            what = "keep: another program holds it, so what it holds cannot be told";
        else if (decided == REMOVAL_KEEP && state == PATH_SUM_NOT_OPENED)
            what = "keep: it cannot be opened, so what it holds cannot be told";
        else if (decided == REMOVAL_KEEP)
            what = "keep: it cannot be read whole, so what it holds cannot be told";
        if (decided == REMOVAL_DELETE)
            tally->to_remove++;
        if (decided == REMOVAL_KEEP && tally->kept++ == 0)
            tally->first_kept = name;
        const char *result = "";
        for (const TreeFile &file : new_files) {
            if (!*result && same_windows_name(c->manifest->file_names[target], file.name))
                result = ": DIFFERS: NEWDIR has it";
        }
        if (*result && tally->replayed_bad++ == 0)
            tally->first_bad = name;
        fprintf(c->out, "remove %u (%s): %s%s\n", (unsigned)i, name.c_str(), what, result);
    }
}

/* With NEWDIR: one line for every file of it that no file step writes and
   that the installation lacks or holds otherwise, since the patch leaves
   that file as the player has it. Returns how many. */
static uint32_t untouched_changes(const Check *c, const std::vector<TreeFile> &new_files)
{
    uint32_t count = 0;
    for (const TreeFile &file : new_files) {
        int installed = 0;
        if (!left_out_change(c->manifest, c->dir, file, &installed))
            continue;
        fprintf(c->out, "%s: %s, and no step writes it\n", shown_name(file.name.c_str()).c_str(),
                !installed ? "not in the installation" : "the installation's file differs from NEWDIR's");
        count++;
    }
    return count;
}

/* The check once the seal is known intact: the patcher's check before the
   first write on the installation's files, then the lines and the verdict. */
static int check_installation(const Check *c, const std::vector<TreeFile> &new_files)
{
    std::vector<std::string> paths;
    TargetFindings found = {};
    int ok = point_targets(c->manifest, c->dir, &paths) &&
             (check_targets(c->seal, c->manifest, &found) || pack_fail(PACK_IO_FAILED, nullptr, "out of memory"));
    if (ok && found.refused_count) {
        for (uint32_t i = 0; i < found.refused_count; i++)
            fprintf(c->out, "refused: %s: %s\n", shown_name(c->manifest->file_names[found.refused[i]]).c_str(),
                    refusal_words(found.reasons[i]));
        ok = pack_fail(PACK_MISMATCH, c->dir,
                       "the patcher would refuse this installation and write nothing: %u %s refused, first %s (%s)",
                       (unsigned)found.refused_count, plural(found.refused_count, "file", "files"),
                       shown_name(c->manifest->file_names[found.refused[0]]).c_str(),
                       refusal_words(found.first_refusal));
    }
    Tally tally = {0, 0, 0, 0, 0, std::string(), std::string()};
    ok = ok && file_steps(c, &found, &tally);
    if (ok)
        removal_steps(c, new_files, &tally);
    uint32_t untouched = ok && c->new_dir ? untouched_changes(c, new_files) : 0;
    char kept[400] = "";
    if (tally.kept)
        snprintf(kept, sizeof kept, "; %u %s to remove %s (first %s)", (unsigned)tally.kept,
                 plural(tally.kept, "file", "files"), plural(tally.kept, "stays", "stay"), tally.first_kept.c_str());
    if (ok && tally.replayed_bad)
        ok = pack_fail(PACK_MISMATCH, c->dir,
                       "the patcher would accept this installation, but %u %s would not leave NEWDIR's file (first %s)",
                       (unsigned)tally.replayed_bad, plural(tally.replayed_bad, "step", "steps"),
                       tally.first_bad.c_str());
    if (ok && untouched)
        ok = pack_fail(PACK_MISMATCH, c->dir,
                       "the patcher would accept this installation, but %u %s that no step writes %s from NEWDIR's",
                       (unsigned)untouched, plural(untouched, "file", "files"), plural(untouched, "differs", "differ"));
    if (ok && tally.to_write == 0 && tally.to_remove == 0)
        fprintf(c->out, "%s: already the new version: the patcher would find nothing to do and write nothing%s\n",
                c->dir, kept);
    else if (ok)
        fprintf(c->out, "%s: the patch would make this installation the new version: %u %s to write, %u already "
                "new, %u to remove%s\n", c->dir, (unsigned)tally.to_write, plural(tally.to_write, "file", "files"),
                (unsigned)tally.already_new, (unsigned)tally.to_remove, kept);
    release_targets(&found);
    for (uint32_t t = 0; t < c->manifest->file_name_count; t++)
        g_target_paths[t] = nullptr;
    return ok;
}

int pack_check_installation(const ManifestView *manifest, const char *patch, const char *dir, const char *new_dir,
                            FILE *out)
{
    if (!manifest_check(manifest))
        return 0;
    PatchView view;
    memset(&view, 0, sizeof view);
    char problem[320];
    std::vector<TreeFile> new_files;
    std::string unreadable;
    int ok = require_folder(dir, "--installation") && (!new_dir || require_folder(new_dir, "--new"));
    if (ok && new_dir && !list_tree(new_dir, &new_files, &unreadable))
        ok = pack_fail(PACK_BAD_INPUT, unreadable.c_str(), "cannot be read");
    ok = ok && patch_view_open(patch, manifest, &view);
    /* The seal as the patcher's start-up checks it: a patch that fails it
       ends there, before anything is looked at. */
    if (ok && !view.is_pe)
        ok = pack_fail(PACK_BAD_INPUT, patch, "not a patch: no Windows executable image");
    if (ok && !patch_view_whole(&view, manifest, problem, sizeof problem))
        ok = pack_fail(PACK_BAD_INPUT, patch, "%s", problem);
    if (ok && !view.sealed)
        ok = pack_fail(PACK_BAD_INPUT, patch, "has no seal, so the patcher checks no file before it writes: an "
                       "installation cannot be checked against it (wyxpack build seals every patch)");
    if (ok)
        fprintf(out, "%s: the seal is intact, as the patcher's start-up checks it\n", patch);
    char *scratch = ok && new_dir ? make_scratch_folder() : nullptr;
    if (ok && new_dir && !scratch)
        ok = pack_fail(PACK_IO_FAILED, nullptr, "cannot create a scratch folder");
    char *empty_path = scratch ? join_name(scratch, "empty") : nullptr;
    FILE *empty = empty_path ? fopen(empty_path, "wb") : nullptr;
    if (ok && scratch && !empty)
        ok = pack_fail(PACK_IO_FAILED, empty_path, "cannot be created");
    if (empty)
        fclose(empty);
    Check check = {manifest, &view, view.sealed ? view.seal.seal : nullptr, patch, dir, new_dir, scratch,
                   empty_path, out};
    ok = ok && check_installation(&check, new_files);
    if (empty_path)
        remove(empty_path);
    heap_free(empty_path);
    if (scratch)
        remove_folder(scratch);
    heap_free(scratch);
    patch_view_close(&view);
    return ok;
}
