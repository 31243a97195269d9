/* The check of every target before the run's first write
   (update/target_check.h). */
#include "update/target_check.h"

#include "base/heap.h"
#include "payload/own_payload.h"
#include "ui/messages.h"
#include "update/manifest_seal.h"

/* What a target holds while the check follows the run. */
struct TargetContent {
    int read;          /* looked at already */
    PathSum state;     /* what reading it gave */
    SealSum sum;       /* with PATH_SUM_READ: its content as the run meets it */
    int refused;       /* listed among the refused */
};

/* Decides step's finding from what its target holds, and makes the
   target's content what the step leaves. Returns the refusal's reason
   through *why, or 0 when the step is not refused. */
static int judge_step(const RunStep *step, const StepCheck *check, TargetContent *content,
                      StepTarget *finding, TargetRefusal *why)
{
    int holds = content->state == PATH_SUM_READ;
    if (holds && (sums_equal(&content->sum, &check->after) || sums_equal(&content->sum, &check->final_content))) {
        *finding = STEP_DONE;
        return 0;
    }
    if (step->stage == STAGE_DIFF && !(holds && sums_equal(&content->sum, &check->before))) {
        *why = content->state == PATH_SUM_NOT_OPENED ? REFUSED_NOT_OPENED
               : content->state == PATH_SUM_UNREADABLE ? REFUSED_UNREADABLE
                                                       : REFUSED_OTHER;
        return 1;
    }
    *finding = step->stage == STAGE_DIFF ? STEP_REBUILD : STEP_WRITE;
    content->state = PATH_SUM_READ;
    content->sum = check->after;
    return 0;
}

int check_targets(const Seal *seal, const ManifestView *view, TargetFindings *found)
{
    found->steps = static_cast<StepTarget *>(heap_alloc(sizeof(StepTarget) * (view->file_steps + 1)));
    found->refused = static_cast<uint32_t *>(heap_alloc(sizeof(uint32_t) * (view->file_steps + 1)));
    found->refused_count = 0;
    found->first_refusal = REFUSED_OTHER;
    TargetContent *contents =
        static_cast<TargetContent *>(heap_alloc(sizeof(TargetContent) * (view->file_name_count + 1)));
    if (!found->steps || !found->refused || !contents) {
        heap_free(contents);
        release_targets(found);
        return show_error(MSG_OUT_OF_MEMORY);
    }
    for (uint32_t i = 0; i < view->file_name_count; i++)
        contents[i].read = contents[i].refused = 0;

    RunStep step;
    for (int more = first_file_step(view, &step); more; more = next_file_step(view, &step)) {
        uint32_t target = step.file->target_index;
        TargetContent *content = &contents[target];
        if (!content->read) {
            content->state = path_sum(target_paths[target], &content->sum);
            content->read = 1;
        }
        StepCheck check;
        seal_step_check(seal, view, &step, &check);
        TargetRefusal why;
        found->steps[step.number] = STEP_UNCHECKED;
        if (judge_step(&step, &check, content, &found->steps[step.number], &why) && !content->refused) {
            if (found->refused_count == 0)
                found->first_refusal = why;
            found->refused[found->refused_count++] = target;
            content->refused = 1;
        }
    }
    heap_free(contents);
    return 1;
}

void release_targets(TargetFindings *found)
{
    heap_free(found->steps);
    heap_free(found->refused);
    found->steps = nullptr;
    found->refused = nullptr;
    found->refused_count = 0;
}
