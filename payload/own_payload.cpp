#include "payload/own_payload.h"

#include <stdio.h>

#include "base/heap.h"
#include "payload/chunk_reader.h"
#include "payload/own_exe_path.h"
#include "payload/seal_check.h"
#include "update/run_order.h"
#include "ui/messages.h"

Seal *own_seal = nullptr;

int check_own_payload(const PatchManifest *manifest, const char *const *file_names,
                      uint32_t file_name_count)
{
    unsigned char record[SEAL_RECORD_SIZE];
    SealRecord filled;
    for (uint32_t i = 0; i < SEAL_RECORD_SIZE; i++)
        record[i] = PAYLOAD_RECORD[i];
    own_seal = nullptr;
    /* An empty record: the payload is read as it is, and nothing is opened. */
    if (seal_record_read(record, &filled) == SEAL_RECORD_EMPTY)
        return 1;

    char *exe_path = own_exe_path();
    if (!exe_path)
        return show_error(MSG_OUT_OF_MEMORY);
    int ok = 0;
    FILE *exe = fopen(exe_path, "rb");
    if (!exe) {
        show_error_s(MSG_OPEN_FAILED, exe_path);
    } else {
        SealFindings found;
        SealCheck result = seal_check(exe, record, manifest, file_names, file_name_count, &found);
        fclose(exe);
        if (result == SEAL_CHECK_INTACT) {
            own_seal = found.seal;
            found.seal = nullptr;
            ok = 1;
        } else if (result == SEAL_CHECK_NO_MEMORY) {
            show_error(MSG_OUT_OF_MEMORY);
        } else if (result == SEAL_CHECK_READ_FAILED) {
            show_error_s(MSG_READ_FAILED, exe_path);
        } else {
            show_error_s(MSG_DAMAGED_PATCHER, exe_path);
        }
        seal_findings_free(&found);
    }
    heap_free(exe_path);
    return ok;
}

const StepCheck *own_step_check(const PatchManifest *manifest, uint32_t i, StepCheck *check)
{
    if (!own_seal)
        return nullptr;
    int is_diff;
    uint32_t number;
    const FileStep *step = run_file_step(manifest, i, &is_diff, &number);
    if (is_diff) {
        check->before = own_seal->diffs[number].old_file;
        check->after = own_seal->diffs[number].new_file;
    } else {
        check->after = own_seal->extracts[number];
        check->before = check->after;
    }
    if (!seal_final_sum(own_seal, manifest, step->target_index, &check->final_content))
        check->final_content = check->after;
    return check;
}

int check_written_file(const char *path, const SealSum *expected)
{
    unsigned char buffer[CHUNK_BLOCK];
    SealSum sum;
    FILE *file = fopen(path, "rb");
    int read = file && stream_sum(file, buffer, &sum);
    if (file)
        fclose(file);
    if (!read)
        return show_error_s(MSG_READ_FAILED, path);
    if (sums_equal(&sum, expected))
        return 1;
    char *exe_path = own_exe_path();
    if (!exe_path)
        return show_error(MSG_OUT_OF_MEMORY);
    show_error_s(MSG_DAMAGED_PATCHER, exe_path);
    heap_free(exe_path);
    return 0;
}

void release_own_payload(void)
{
    heap_free(own_seal);
    own_seal = nullptr;
}
