#ifndef WYX_UI_EXIT_STATUS_H
#define WYX_UI_EXIT_STATUS_H

/* The patcher's exit status: what a program that started it (a game's
   launcher, a script) learns of the update once it has ended. README.md
   lists the same values.

   One value per state the game is left in, since that is what the caller
   acts on: start the game (0), start it as it was (1), or not start it
   before the update has been run again (2); 3 says the patcher itself
   could not be run, and that nothing was touched.

     EXIT_FINISHED      0  the update finished (a run over an updated game
                           included, which finds every file new), or the
                           player closed the dialog before "&Start": no
                           update was started and nothing was written
     EXIT_UNTOUCHED     1  the update cannot be made here and nothing was
                           written: the game is not installed (the dialog
                           offered only to exit), or the check of every
                           target before the first write refused one (a
                           file of another version, one that cannot be
                           opened or read) or had no memory; the game is as
                           it was
     EXIT_STOPPED       2  the run began and did not finish: a step failed
                           (its box shown), or the player closed the dialog
                           during the run; every file is old or new, and
                           running the patcher again finishes the update
     EXIT_START_FAILED  3  start-up ended with its box before the dialog
                           opened: the single-instance guard failed or
                           another patcher runs, the patcher's own file is
                           damaged, cut or unreadable, memory ran out, the
                           registered folder cannot be used or read; also
                           when the dialog itself cannot be created (no box
                           then). Nothing was touched

   The game not being installed is not "none started": the update the
   caller asked for did not happen, and a caller told 0 would start a game
   this patcher never saw. It is 1, not 3, because the patcher ran and
   looked, as it does when a file is of another version. */
enum PatcherExit {
    EXIT_FINISHED = 0,
    EXIT_UNTOUCHED = 1,
    EXIT_STOPPED = 2,
    EXIT_START_FAILED = 3
};

#endif
