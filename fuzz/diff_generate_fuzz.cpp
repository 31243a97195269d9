// libFuzzer target: the input is split into an old file, a new file and a
// stream. Every generated stream must pass diff_check, and diff_check must
// survive any stream bytes (it reads nothing outside the buffers it is given).
//   clang++ -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
//       -I. fuzz/diff_generate_fuzz.cpp builder/diff_generate.cpp builder/suffix_array.cpp -lz
#include "builder/diff_generate.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    // First two bytes: where old ends and where new ends, as fractions.
    size_t rest = size - 2;
    size_t old_len = rest * data[0] / 255;
    size_t new_len = (rest - old_len) * data[1] / 255;
    const uint8_t *old_data = data + 2;
    const uint8_t *new_data = old_data + old_len;
    const uint8_t *tail = new_data + new_len;
    size_t tail_len = rest - old_len - new_len;

    DiffOptions opt;
    diff_options_init(&opt);
    opt.level = (data[0] & 1) ? 1 : 9;
    // Both ways of finding matches, whatever the size.
    opt.match_index = (data[1] & 1) ? DIFF_MATCH_HASH : DIFF_MATCH_SUFFIX_ARRAY;
    std::vector<unsigned char> stream;
    if (!diff_generate(old_data, (uint32_t)old_len, new_data, (uint32_t)new_len,
                       &stream, &opt))
        abort();
    if (!diff_check(old_data, (uint32_t)old_len, new_data, (uint32_t)new_len,
                    stream.data(), stream.size()))
        abort();
    // Arbitrary stream bytes: only the result may vary, never memory safety.
    std::vector<unsigned char> copy(tail, tail + tail_len);
    diff_check(old_data, (uint32_t)old_len, new_data, (uint32_t)new_len,
               copy.data(), copy.size());
    return 0;
}
