/* The check of every target before the run's first write
   (update/target_check.h). */
#include "update/target_check.h"

#include "messages/catalogue.h"
#include "messages/error_box.h"
#include "messages/heap.h"
#include "payload/own_payload.h"
#include "payload/step_yield.h"
#include "update/manifest_seal.h"

namespace {

/* What a file holds while the check follows the run. */
struct FileContent {
    const char *path;  /* its absolute path, once looked at */
    int looked;        /* its size asked for already */
    PathSum state;     /* what opening it gave, then reading it */
    uint64_t size;     /* with PATH_SUM_READ: its size */
    int summed;        /* with PATH_SUM_READ: read whole (or written by a
                          step before), sum holding its content */
    SealSum sum;       /* once summed: its content as the run meets it */
    int refused;       /* listed among the refused */
};

} // namespace

/* The file index file, its size had the first time it is asked for; none
   of its bytes is read yet. */
static FileContent *content_of(FileContent *contents, uint32_t file)
{
    FileContent *content = &contents[file];
    if (!content->looked) {
        content->path = g_target_paths[file];
        content->state = path_size(content->path, &content->size);
        content->summed = 0;
        content->looked = 1;
    }
    return content;
}

/* 1 when content holds sum. A file of sum's size is read whole the first
   time, once; one of another size never for this. */
static int holds(FileContent *content, const SealSum *sum)
{
    /* Check: the size first, all 64 bits of it, before any byte is read. */
    if (content->state != PATH_SUM_READ || content->size != sum->size)
        return 0;
    if (!content->summed) {
        content->state = path_sum(content->path, &content->sum);
        content->summed = 1;
        if (content->state != PATH_SUM_READ)
            return 0;
    }
    return sums_equal(&content->sum, sum);
}

/* 1 when content holds a source's content sum: read as it, or absent for
   the empty content. */
static int holds_source(FileContent *content, const SealSum *sum)
{
    return holds(content, sum) || (content->state == PATH_SUM_ABSENT && sum_is_empty(sum));
}

/* The first source of difference step step whose file holds its content,
   into *chosen; 0 when none does. A source in another file than the target
   counts only while the target is absent (source_applies). */
static int choose_source(const Seal *seal, const ManifestView *view, const RunStep *step, FileContent *contents,
                         uint32_t *chosen)
{
    uint32_t target = step->file->target_index;
    int target_absent = content_of(contents, target)->state == PATH_SUM_ABSENT;
    StepSources sources = step_sources(view, STAGE_DIFF, step->index);
    for (uint32_t k = 0; k < sources.count; k++) {
        OldSource source = step_source(view, &sources, k);
        if (!source_applies(&source, target, target_absent))
            continue;
        SealSum sum = seal_source_sum(seal, &sources, k);
        if (holds_source(content_of(contents, source.file_index), &sum)) {
            *chosen = k;
            return 1;
        }
    }
    return 0;
}

/* The file a refused difference step names: its target when that is there,
   else its first source's file. */
static uint32_t refused_file(const ManifestView *view, const RunStep *step, FileContent *contents)
{
    uint32_t target = step->file->target_index;
    if (content_of(contents, target)->state != PATH_SUM_ABSENT)
        return target;
    StepSources sources = step_sources(view, STAGE_DIFF, step->index);
    return step_source(view, &sources, 0).file_index;
}

static TargetRefusal refusal_of(const FileContent *content)
{
    if (content->state == PATH_SUM_ABSENT)
        return REFUSED_ABSENT;
    if (content->state == PATH_SUM_HELD)
        return REFUSED_HELD;
    if (content->state == PATH_SUM_NOT_OPENED)
        return REFUSED_NOT_OPENED;
    return content->state == PATH_SUM_UNREADABLE ? REFUSED_UNREADABLE : REFUSED_OTHER;
}

/* Decides step's finding (and chosen source) from what its files hold, and
   makes the target's content what the step leaves. Returns 1 when the step
   is refused. */
static int judge_step(const Seal *seal, const ManifestView *view, const RunStep *step, FileContent *contents,
                      StepTarget *finding, uint32_t *chosen)
{
    StepCheck check;
    seal_step_check(seal, view, step, &check);
    FileContent *target = content_of(contents, step->file->target_index);
    *finding = STEP_UNCHECKED;
    *chosen = 0;
    if (holds(target, &check.after) || holds(target, &check.final_content)) {
        *finding = STEP_DONE;
        return 0;
    }
    if (step->stage == STAGE_DIFF && !choose_source(seal, view, step, contents, chosen))
        return 1;
    *finding = step->stage == STAGE_DIFF ? STEP_REBUILD : STEP_WRITE;
    target->state = PATH_SUM_READ;
    target->size = check.after.size;
    target->summed = 1;
    target->sum = check.after;
    return 0;
}

int check_targets(const Seal *seal, const ManifestView *view, TargetFindings *found)
{
    found->steps = static_cast<StepTarget *>(heap_alloc(sizeof(StepTarget) * (view->file_steps + 1)));
    found->chosen = static_cast<uint32_t *>(heap_alloc(sizeof(uint32_t) * (view->file_steps + 1)));
    found->refused = static_cast<uint32_t *>(heap_alloc(sizeof(uint32_t) * (view->file_steps + 1)));
    found->reasons = static_cast<TargetRefusal *>(heap_alloc(sizeof(TargetRefusal) * (view->file_steps + 1)));
    found->target_sizes = static_cast<uint64_t *>(heap_alloc(sizeof(uint64_t) * (view->file_steps + 1)));
    found->refused_count = 0;
    found->first_refusal = REFUSED_OTHER;
    FileContent *contents =
        static_cast<FileContent *>(heap_alloc(sizeof(FileContent) * (view->file_name_count + 1)));
    if (!found->steps || !found->chosen || !found->refused || !found->reasons || !found->target_sizes || !contents) {
        heap_free(contents);
        release_targets(found);
        return show_error(MSG_OUT_OF_MEMORY);
    }
    for (uint32_t i = 0; i < view->file_name_count; i++)
        contents[i].looked = contents[i].refused = 0;

    RunStep step;
    /* The yield point, once a step: a check of thousands of small files
       answers as one of a large one does; once it stops the check, what was
       found is dropped by the caller. */
    for (int more = first_file_step(view, &step); more && step_yield(); more = next_file_step(view, &step)) {
        const FileContent *met = content_of(contents, step.file->target_index);
        found->target_sizes[step.number] = met->state == PATH_SUM_READ ? met->size : 0;
        if (!judge_step(seal, view, &step, contents, &found->steps[step.number], &found->chosen[step.number]))
            continue;
        uint32_t file = refused_file(view, &step, contents);
        FileContent *content = content_of(contents, file);
        if (content->refused)
            continue;
        found->reasons[found->refused_count] = refusal_of(content);
        if (found->refused_count == 0)
            found->first_refusal = found->reasons[0];
        found->refused[found->refused_count++] = file;
        content->refused = 1;
    }
    heap_free(contents);
    return 1;
}

uint32_t found_source(const TargetFindings *found, const Seal *seal, const ManifestView *view, const RunStep *step,
                      StepCheck *check)
{
    uint32_t k = found->chosen[step->number];
    StepSources sources = step_sources(view, STAGE_DIFF, step->index);
    OldSource source = step_source(view, &sources, k);
    check->before = seal_source_sum(seal, &sources, k);
    check->source_path = source.file_index == step->file->target_index ? nullptr : g_target_paths[source.file_index];
    check->before_known = 1;
    return source.chunk_index;
}

void release_targets(TargetFindings *found)
{
    heap_free(found->steps);
    heap_free(found->chosen);
    heap_free(found->refused);
    heap_free(found->reasons);
    heap_free(found->target_sizes);
    found->steps = nullptr;
    found->chosen = nullptr;
    found->refused = nullptr;
    found->reasons = nullptr;
    found->target_sizes = nullptr;
    found->refused_count = 0;
}
