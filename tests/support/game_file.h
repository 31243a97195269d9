#ifndef WYX_TESTS_SUPPORT_GAME_FILE_H
#define WYX_TESTS_SUPPORT_GAME_FILE_H

#include <stddef.h>

#include "tests/support/chain_writer.h"

/* A small game file and its next version, for the tests that build a
   difference step from them: the old one is patterned bytes with a run of
   text after them, the new one the same with two bytes changed and a few
   inserted, so that its difference stream is mostly copies. */

/* patterned bytes of pattern_bytes(patterned, 4), then 400 'x'. */
Bytes old_game(size_t patterned);

/* old_game(patterned) with the bytes at 10 and at two thirds of patterned
   changed, and "nowa wersja" inserted at half of it. */
Bytes new_game(size_t patterned);

#endif
