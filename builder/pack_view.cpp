/* A patch as wyxpack list and verify read it (builder/pack_view.h). */
#include "builder/pack_view.h"

#include <string.h>

#include "builder/pack_files.h"
#include "builder/pack_input.h"
#include "builder/pack_report.h"
#include "builder/pack_seal.h"
#include "builder/pe_image.h"
#include "update/manifest_seal.h"

// Opens a patch and measures its image, seal and chunk chain into a PatchView, then judges from
// that view alone whether the patch is whole for a manifest. A damaged seal or chain is recorded
// as a finding, while failed reads and lack of memory make the open fail. A failure after the file
// is opened leaves the stream in the view, so patch_view_close has to release it then too.
int patch_view_open(const char *patch, const ManifestView *manifest, PatchView *view)
{
    memset(view, 0, sizeof *view);
    view->stream = input_open(patch, &view->size);
    if (!view->stream)
        return 0;
    PeImage pe;
    PeImageResult image = pe_image_read(view->stream, view->size, &pe);
    if (image == PE_IMAGE_READ_FAILED)
        return pack_fail(PACK_IO_FAILED, patch, "cannot read the file");
    // A damaged PE counts as no PE here: pe_image_read leaves its end at 0, so the chain is walked
    // back toward the start of the file.
    view->is_pe = image == PE_IMAGE_FOUND;
    view->image_end = pe.end;
    view->signed_image = pe.signed_image;
    view->container_end = container_end(&pe.headers.signing, view->size);
    if (view->is_pe) {
        SealExpect expect = seal_expect(manifest);
        if (!check_patch_seal(view->stream, view->image_end, &expect, &view->seal, &view->record_count))
            return pack_fail(PACK_IO_FAILED, patch, "cannot read the file");
    }
    view->sealed = view->is_pe && view->seal.result != SEAL_CHECK_ABSENT;
    if (view->sealed && view->seal.walk.count != 0) {
        // The links move from the seal findings to the view. Clearing the old pointer keeps
        // patch_view_close from releasing the same links through both owners.
        view->walk = view->seal.walk;
        view->seal.walk.links = nullptr;
        view->seal.walk.count = 0;
        return 1;
    }
    // Without a walk to take over, the chain is walked here. A record that is itself the problem
    // cannot supply the start, so the end of the image stands in.
    uint32_t start = view->sealed && view->seal.problem != SEAL_PROBLEM_RECORD ? view->seal.record.chain_start
                                                                              : view->image_end;
    // A start past the container's end would leave no range to walk backward through.
    if (start > view->container_end)
        start = view->image_end;
    chain_walk(view->stream, start, view->container_end, &view->walk);
    if (view->walk.out_of_memory)
        return pack_fail(PACK_IO_FAILED, nullptr, "out of memory");
    if (view->walk.result == CHAIN_STEP_READ_FAILED)
        return pack_fail(PACK_IO_FAILED, patch, "cannot read the file");
    return 1;
}

void patch_view_close(PatchView *view)
{
    seal_findings_free(&view->seal);
    chain_walk_free(&view->walk);
    if (view->stream)
        fclose(view->stream);
    view->stream = nullptr;
}

int patch_view_whole(const PatchView *view, const ManifestView *manifest, char *why, size_t capacity)
{
    uint32_t needed = manifest_chunk_count(manifest);
    if (view->sealed && view->seal.result != SEAL_CHECK_INTACT) {
        char problem[256];
        describe_seal_problem(&view->seal, problem, sizeof problem);
        snprintf(why, capacity, "%s: %s",
                 view->seal.problem == SEAL_PROBLEM_MANIFEST ? "a patch of another release" : "damaged patch",
                 problem);
        return 0;
    }
    // An intact seal settles the answer; the chain and count tests below are for unsealed files.
    if (view->sealed)
        return 1;
    const char *where = view->is_pe ? "the end of the image" : "the start of the file";
    if (view->walk.result != CHAIN_STEP_OK) {
        uint32_t at = view->walk.stopped;
        char reason[96];
        // The size word is the four bytes before the stop: a walk stopped at 1000 reports offset
        // 996.
        if (view->walk.result == CHAIN_STEP_ZERO_WORD)
            snprintf(reason, sizeof reason, "size word 0 at offset %u", (unsigned)(at - 4));
        else if (view->walk.result == CHAIN_STEP_PAST_START)
            snprintf(reason, sizeof reason, "size word %d at offset %u reaches before %s",
                     (int)view->walk.bad_word, (unsigned)(at - 4), where);
        else
            snprintf(reason, sizeof reason, "%u bytes before it are too few for a size word",
                     (unsigned)(at - view->image_end));
        // With no chunk walked the file is called no patch at all; after at least one, a damaged
        // patch.
        if (view->walk.count == 0)
            snprintf(why, capacity, "not a patch: no chain of chunks ends the file (%s)%s", reason,
                     view->record_count ? "; a patcher without its payload?" : "");
        else
            snprintf(why, capacity, "damaged patch: walked back from its end, %u %s to offset %u, "
                     "not to %s at %u: %s", (unsigned)view->walk.count,
                     view->walk.count == 1 ? "chunk leads" : "chunks lead", (unsigned)at, where,
                     (unsigned)view->image_end, reason);
        return 0;
    }
    // An empty chain passes when the manifest needs no chunks.
    if (view->walk.count == 0 && needed != 0) {
        snprintf(why, capacity, "not a patch: no chain of chunks follows %s%s", where,
                 view->record_count ? " (a patcher without its payload?)" : "");
        return 0;
    }
    // Chunk indices start at 0: with 5 needed and 3 present, the message names chunk 4. Extra
    // chunks are accepted.
    if (view->walk.count < needed) {
        snprintf(why, capacity, "incomplete patch: the manifest names chunk %u, the chain holds %u %s",
                 (unsigned)(needed - 1), (unsigned)view->walk.count, plural(view->walk.count, "chunk", "chunks"));
        return 0;
    }
    return 1;
}
