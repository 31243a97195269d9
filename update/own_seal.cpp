/* The patcher's own seal: the start-up check of its payload and what each
   file step of the run takes from it (update/own_seal.h). */
#include "update/own_seal.h"

#include <stdio.h>

#include "messages/catalogue.h"
#include "messages/error_box.h"
#include "messages/heap.h"
#include "payload/own_payload.h"
#include "payload/seal_check.h"
#include "update/manifest_seal.h"

Seal *g_own_seal = nullptr;

int check_own_payload(const ManifestView *view)
{
    unsigned char record[SEAL_RECORD_SIZE];
    SealRecord filled;
    for (uint32_t i = 0; i < SEAL_RECORD_SIZE; i++)
        record[i] = PAYLOAD_RECORD[i];
    g_own_seal = nullptr;
    chain_walk_free(&g_own_chain);
    /* An empty record: the payload is read as it is, and nothing is opened. */
    if (seal_record_read(record, &filled) == SEAL_RECORD_EMPTY)
        return 1;

    char *exe_path;
    FILE *exe = own_exe_open(&exe_path);
    if (!exe)
        return 0;
    int ok = 0;
    SealExpect expect = seal_expect(view);
    SealFindings found;
    SealCheck result = seal_check(exe, record, &expect, &found);
    fclose(exe);
    if (result == SEAL_CHECK_INTACT) {
        g_own_seal = found.seal;
        found.seal = nullptr;
        /* The steps find their chunks through the walk just verified. */
        chain_walk_free(&g_own_chain);
        g_own_chain = found.walk;
        found.walk.links = nullptr;
        found.walk.count = 0;
        ok = 1;
    } else if (result == SEAL_CHECK_NO_MEMORY) {
        show_error(MSG_OUT_OF_MEMORY);
    } else if (result == SEAL_CHECK_READ_FAILED) {
        show_error_s(MSG_READ_FAILED, exe_path);
    } else {
        show_error_s(MSG_DAMAGED_PATCHER, exe_path);
    }
    seal_findings_free(&found);
    heap_free(exe_path);
    return ok;
}

const StepCheck *own_step_check(const ManifestView *view, const RunStep *step, StepCheck *check)
{
    if (!g_own_seal)
        return nullptr;
    seal_step_check(g_own_seal, view, step, check);
    return check;
}

void release_own_payload(void)
{
    heap_free(g_own_seal);
    g_own_seal = nullptr;
    chain_walk_free(&g_own_chain);
}
