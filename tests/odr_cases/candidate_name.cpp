/* One half of a program that breaks the One Definition Rule, for the test
   of the ODR check (tests/CMakeLists.txt): its Candidate is a file's name,
   candidate_delta.cpp's a start and a delta, both in the global namespace,
   and each unit emits the members of its std::vector<Candidate> under the
   same symbols. Never part of a build. */
#include <stddef.h>

#include <string>
#include <vector>

struct Candidate {
    std::string name;
};

size_t named_candidates(void)
{
    std::vector<Candidate> list(1);
    list[0].name = "data.pak";
    return list.size();
}
