/* The room an update run needs on a volume (update/space_need.h). */
#include "update/space_need.h"

SpaceNeed space_need_start(uint64_t cluster)
{
    SpaceNeed need = {cluster ? cluster : 4096, 0, 0, 0};
    return need;
}

uint64_t space_clusters(const SpaceNeed *need, uint64_t size)
{
    // Adding the remainder's cluster after the division avoids a sum that could wrap: with
    // clusters of 4096, 4097 bytes take 8192.
    return (size / need->cluster + (size % need->cluster != 0)) * need->cluster;
}

void space_need_add(SpaceNeed *need, uint64_t new_size, uint64_t old_size)
{
    // Signed, because held falls below 0 once replaced files freed more than the new ones took.
    int64_t written = static_cast<int64_t>(space_clusters(need, new_size));
    int64_t freed = static_cast<int64_t>(space_clusters(need, old_size));
    /* Check: the new file beside the old one, before the replace. */
    if (need->held + written > 0 && static_cast<uint64_t>(need->held + written) > need->peak)
        need->peak = static_cast<uint64_t>(need->held + written);
    // The old file's room is given back only after the peak is taken: from held 0, 4096 bytes
    // replacing 8192 leave peak 4096 and held -4096.
    need->held += written - freed;
    need->files++;
}

uint64_t space_needed(const SpaceNeed *need)
{
    return need->peak + need->files * need->cluster + SPACE_MARGIN_BYTES;
}

static uint32_t capped(uint64_t megabytes)
{
    return megabytes > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(megabytes);
}

uint32_t megabytes_up(uint64_t bytes)
{
    return capped(bytes / SPACE_MEGABYTE + (bytes % SPACE_MEGABYTE != 0));
}

uint32_t megabytes_down(uint64_t bytes)
{
    return capped(bytes / SPACE_MEGABYTE);
}
