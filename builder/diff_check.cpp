/* diff_check.cpp -- a difference stream applied in memory and compared with
   the new file, without allocating (diff_generate.h). */
#include "diff_generate.h"

#include "base/little_endian.h"

#include <cstring>

int diff_check(const unsigned char *old_data, uint32_t old_size,
               const unsigned char *new_data, uint32_t new_size,
               const unsigned char *stream, size_t stream_size)
{
    size_t in = 0;
    uint64_t out = 0;
    for (;;) {
        /* Check: a command word must be complete. */
        if (stream_size - in < 4)
            return 0;
        uint32_t w = load_le32(stream + in);
        in += 4;
        if (w == 0)
            return out == new_size;
        if (w < 0x80000000u) {
            /* Check: the offset word must be complete. */
            if (stream_size - in < 4)
                return 0;
            uint32_t off = load_le32(stream + in);
            in += 4;
            /* Check: offsets are non-negative 32-bit values. */
            if (off >= 0x80000000u)
                return 0;
            /* Check: the copy must lie inside the old file. */
            if ((uint64_t)off + w > old_size)
                return 0;
            /* Check: the output must not pass the new file's end. */
            if (out + w > new_size)
                return 0;
            if (memcmp(old_data + off, new_data + out, w) != 0)
                return 0;
            out += w;
        } else {
            uint32_t n = 0u - w; /* 0x80000000 stays 2^31 */
            /* Check: the literal bytes must be present. */
            if (stream_size - in < n)
                return 0;
            /* Check: the output must not pass the new file's end. */
            if (out + n > new_size)
                return 0;
            if (memcmp(stream + in, new_data + out, n) != 0)
                return 0;
            in += n;
            out += n;
        }
    }
}
