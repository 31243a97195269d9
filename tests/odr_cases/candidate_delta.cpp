/* The other half of the program of candidate_name.cpp: another Candidate
   under the same name, and the program's main. */
#include <stddef.h>
#include <stdint.h>

#include <vector>

struct Candidate {
    uint64_t start;
    int32_t delta;
};

size_t named_candidates(void);

int main(void)
{
    std::vector<Candidate> list(2);
    list[1].delta = 1;
    return static_cast<int>(named_candidates() + list.size()) - 3;
}
