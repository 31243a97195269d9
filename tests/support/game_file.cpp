/* The old and the new game file of the tests of difference steps. */

#include "tests/support/game_file.h"

#include <string>

Bytes old_game(size_t patterned)
{
    Bytes b = pattern_bytes(patterned, 4);
    Bytes t = bytes_of(std::string(400, 'x'));
    b.insert(b.end(), t.begin(), t.end());
    return b;
}

Bytes new_game(size_t patterned)
{
    Bytes b = old_game(patterned);
    b[10] ^= 1;
    b[patterned / 3 * 2] ^= 0x40;
    Bytes more = bytes_of("nowa wersja");
    b.insert(b.begin() + patterned / 2, more.begin(), more.end());
    return b;
}
