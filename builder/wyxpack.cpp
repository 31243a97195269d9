/* wyxpack: makes, inspects and proves the payload of a patcher.

   One program for Linux and Windows, built from the patcher's own manifest
   tables (generated from the release file the build was given, WYX_RELEASE)
   and payload code, so that the format and the steps have one definition;
   scripts/make-patch.sh builds both for each release. Every failure is one line on standard
   error; the exit code says what kind of failure came first (pack_report.h). */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <new>
#include <string>
#include <vector>

#include "builder/cp1250.h"
#include "builder/deflate_encode.h"
#include "generator/diff_generate.h"
#include "builder/pack_build.h"
#include "builder/pack_commands.h"
#include "builder/pack_output.h"
#include "builder/pack_plan.h"
#include "builder/pack_report.h"
#include "builder/pack_trees.h"
#include "builder/release_limits.h"
#include "update/manifest.h"

namespace {

// Reads the command line and hands it to the function that does the command's work, then turns the
// outcome into the exit code. main sets up the memory handler and progress output and calls run,
// which fills one Arguments, picks the command, checks what that command needs and passes it on.
// Functions here return nonzero for success and 0 for a failure already reported through
// pack_fail. The exit code itself comes from the global g_pack_status. Other globals, for progress
// and for verify's lines and log, must be set before the work starts.
const char USAGE[] =
    "usage: wyxpack COMMAND [OPTIONS]\n"
    "\n"
    "Commands (wyxpack COMMAND --help tells more):\n"
    "  build   --stub PATCHER.exe --new NEWDIR [--old OLDDIR]... -o PATCH.exe\n"
    "          the patcher with the payload its manifest needs\n"
    "  list    PATCH.exe\n"
    "          the chain of chunks of a patch, as a table\n"
    "  verify  PATCH.exe --old OLDDIR [--old OLDDIR]... --new NEWDIR [--verbose]\n"
    "          replays every step on each OLDDIR and compares with NEWDIR\n"
    "  verify  PATCH.exe --installation DIR [--new NEWDIR]\n"
    "          what the patcher would do on one player's folder DIR\n"
    "  plan    --old OLDDIR [--old OLDDIR]... --new NEWDIR [-o STEPS.toml]\n"
    "          the file steps of a release, derived from the two folders\n"
    "  diff    OLD NEW -o STREAM     a difference stream from OLD to NEW\n"
    "  apply   OLD STREAM -o NEW     NEW rebuilt from OLD and a stream\n"
    "\n"
    "Exit codes: 0 success; 1 bad command line or bad input (a missing or\n"
    "unreadable input file, an input the format cannot carry, a damaged\n"
    "patch or stream); 2 verify found a step whose result differs from\n"
    "NEWDIR; 3 input/output failure (a read or write failed, an output\n"
    "could not be created).\n"
    "Progress goes to standard error when it is a terminal.\n";

// DIFF_MEMORY_TEXT is joined in as a string literal by the preprocessor. The text holds a bare
// percent sign, so it must be printed with fputs and never used as a format.
const char BUILD_USAGE[] =
    "usage: wyxpack build --stub PATCHER.exe --new NEWDIR [--old OLDDIR]... -o PATCH.exe\n"
    "                     [--level N] [--diff-level N] [--allow-stub-data]\n"
    "                     [--streams DIR]\n"
    "\n"
    "Writes PATCH.exe: PATCHER.exe (the patcher as built, without payload)\n"
    "followed by one chunk for every chunk index its manifest names, chunk 0\n"
    "last. A chunk of extraction steps holds the target's file from NEWDIR.\n"
    "A chunk of difference steps holds the difference stream from the\n"
    "target's file in OLDDIR (needed when the manifest has difference steps)\n"
    "to the one in NEWDIR. Steps sharing a chunk must yield the same bytes.\n"
    "A release built from several old versions gives --old once for each,\n"
    "in the order plan was given them (refused at once when an OLDDIR lacks\n"
    "a file the steps read from it): each source the manifest lists for a\n"
    "step (a file as one old folder holds it, absent meaning empty) gets the\n"
    "chunk of the stream from it, and the seal its size and CRC.\n"
    "Chunk indices no step uses get the smallest valid chunk (5 bytes).\n"
    "Each chunk is stored or compressed, whichever is smaller: a standard\n"
    "zlib stream made by libdeflate (level 12: about 4 % smaller than zlib -9).\n"
    "Same inputs give the same bytes, on Linux and on Windows.\n"
    "\n"
    "  --level N        compression level, 1 (fast) to 12 (smallest, default)\n"
    "  --diff-level N   difference generator level, 1 (fast) to 9 (default)\n"
    "  --allow-stub-data  accept a PATCHER.exe that has data after its image\n"
    "                   (a payload, a signature) and keep that data\n"
    "  --streams DIR    take the difference streams that wyxpack plan --streams\n"
    "                   DIR made instead of making them again (each one only\n"
    "                   once it is shown to rebuild its new file from its old)\n"
    "\n"
    "Memory: about 460 MiB for stored and compressed chunks of any size (LZMA\n"
    "in blocks of at most 8 MiB, four at once; zlib in segments of 4 MiB, four\n"
    "at once); a difference step holds both of\n"
    "its files in memory, and the generator needs " DIFF_MEMORY_TEXT "\n"
    "besides.\n"
    "The patch is written as PATCH.exe.part and renamed when complete. It is\n"
    "refused when it would reach 2 GiB.\n";

const char LIST_USAGE[] =
    "usage: wyxpack list PATCH.exe\n"
    "\n"
    "Walks the chain of chunks back from the end of PATCH.exe to the end of\n"
    "its image and prints one row per chunk: index (0 is the last in the\n"
    "file), file position of its payload, stored or compressed, payload size,\n"
    "output size, the manifest's steps that use it, and whether it reads and\n"
    "inflates whole (the patcher's reader gives all its output, and a zlib\n"
    "stream ends with its checksum exactly at the end of the payload).\n"
    "Exit code 1 when a chunk or the chain is damaged.\n";

// The two forms shown here part ways in run: --installation leads to pack_check_installation,
// everything else to pack_verify_folders.
const char VERIFY_USAGE[] =
    "usage: wyxpack verify PATCH.exe --old OLDDIR [--old OLDDIR]... --new NEWDIR\n"
    "                      [--verbose] [--log FILE]\n"
    "       wyxpack verify PATCH.exe --installation DIR [--new NEWDIR]\n"
    "\n"
    "Replays every file step of the manifest in the patcher's order, with\n"
    "the patcher's own chunk reader and difference applier, on each OLDDIR\n"
    "in turn (given in the order build was given them): a difference step\n"
    "finds its target already new, or rebuilds it from the first of its\n"
    "sources whose file holds the content the seal gives (OLDDIR's file, an\n"
    "absent one as empty, or the result of an earlier step on the same\n"
    "target) into a scratch folder; extraction steps take their chunk's\n"
    "output; a removal's file must be gone from NEWDIR and, when OLDDIR has\n"
    "it, hold one of the contents the seal lets the patcher remove. OLDDIR is\n"
    "only read. Each result is compared with NEWDIR's file byte for byte;\n"
    "a line for each step that differs (for every step with --verbose),\n"
    "then the counts; with several OLDDIRs a line names each before its\n"
    "steps, and a failure names the folder and the first file that differs.\n"
    "On a terminal a progress line shows the step being replayed.\n"
    "  --verbose        a line for every step, \"matches\" or what differs\n"
    "  --log FILE       every step's line into FILE too (replaced)\n"
    "Exit code 0 when every step matched, 2 when one did not, 1 when the\n"
    "patch could not be read as the patcher reads it, an OLDDIR lacks a file\n"
    "the steps read from it (OLDDIRs out of build's order), or the folders\n"
    "hold one another.\n"
    "\n"
    "With --installation DIR (one player's folder, only read; no --old), it\n"
    "tells what the patcher would do there, as it decides it: the seal\n"
    "checked as its start-up does, then its check before the first write on\n"
    "DIR's files. When that refuses files, one line per file says why\n"
    "(another version, missing, held by another program, cannot be opened,\n"
    "cannot be read whole), and a last line that the patcher would refuse\n"
    "DIR and write nothing, naming the first: exit code 2. Otherwise one line\n"
    "per step (already new, write, rebuild from which old content; remove,\n"
    "nothing to remove, keep and why) and the verdict: DIR already new, or\n"
    "made the new version: exit code 0. With --new NEWDIR each step is also\n"
    "replayed from DIR and compared with NEWDIR's file, and every file of\n"
    "NEWDIR no step writes with DIR's: exit code 2 when one differs.\n";

const char PLAN_USAGE[] =
    "usage: wyxpack plan --old OLDDIR [--old OLDDIR]... --new NEWDIR [-o STEPS.toml]\n"
    "                    [--keep NAME]... [--diff-level N] [--streams DIR]\n"
    "\n"
    "Derives the file steps of a release from the game's folder before the\n"
    "update (OLDDIR; once for each old version the patch is to serve) and\n"
    "after it (NEWDIR), and writes them as the [[file]] tables of a release\n"
    "file (UTF-8 TOML) into STEPS.toml, or to standard output. A file every\n"
    "OLDDIR holds unchanged needs no step; a changed one becomes a difference\n"
    "step (its stream the file itself where a stream would not be smaller),\n"
    "so that the patcher checks it; a new file an extraction step, or, when\n"
    "an OLDDIR holds its content under another name that no step writes (a\n"
    "moved file), a difference step of copy commands from that file; files\n"
    "with the same content share one chunk. With several OLDDIRs a step\n"
    "accepts each distinct old content of its file (absent counting as\n"
    "empty), listed in [[file.source]] tables (old: the OLDDIR's number, from\n"
    "1); the patcher picks the one the installation holds. A file only\n"
    "OLDDIRs have becomes a [[remove]] table (with [[remove.source]] tables\n"
    "for several contents): the patcher removes it when it holds one of those\n"
    "contents, never a file the player changed, nor one --keep names (the\n"
    "release file's [installation] keep, '\\' between folders). Refused, each\n"
    "with a line naming its path:\n"
    "a name code page 1250 cannot write, a name that would not fit a Windows\n"
    "path below an install folder of 100 characters, names that differ only\n"
    "in letter case, control characters, <>:\"/\\|?*, a '.' or ' ' at the end\n"
    "of a name, device names (CON, NUL.txt, CON .txt, ...), names like the\n"
    "patcher's temporary files (wyx1.tmp), empty folders OLDDIR lacks, links\n"
    "and special files, a file of OLDDIR that becomes a folder or the reverse;\n"
    "NEWDIR inside an OLDDIR, an OLDDIR inside NEWDIR or another OLDDIR;\n"
    "a --keep NAME that is a folder of an OLDDIR, or that no OLDDIR has. A\n"
    "changed file that looks like settings (.ini, .cfg, .xml, .json, ...) and\n"
    "that no --keep names gets a warning line, and the plan goes on.\n"
    "  --keep NAME      a file of an OLDDIR never to be removed, and kept as\n"
    "                   the player changed it (any letter case)\n"
    "  --diff-level N   1 (fast) to 9 (smallest, default)\n"
    "  --streams DIR    keep in DIR (an existing folder) every difference\n"
    "                   stream a difference step takes, for wyxpack build\n"
    "                   --streams DIR of the same release\n";

// The defaults named here are set in parse_arguments: DIFF_LEVEL_MAX for the level, and the zero
// left by memset for the kind, which is "smaller". A change there needs a change here.
const char DIFF_USAGE[] =
    "usage: wyxpack diff OLD NEW -o STREAM [--diff-level N] [--kind KIND]\n"
    "\n"
    "Writes the difference stream that rebuilds NEW from OLD, as a chunk of\n"
    "a patch holds it before compression, and checks it.\n"
    "  --diff-level N   1 (fast) to 9 (smallest after zlib, default)\n"
    "  --kind KIND      copy (copy and literal commands), add (old bytes plus\n"
    "                   a difference) or smaller (default: the one smaller\n"
    "                   after zlib, as wyxpack build chooses)\n"
    "Memory: at most 1.5 x (OLD + NEW) bytes and 8 MiB: both files, the old\n"
    "file's index and the commands chosen; the stream is written as it is\n"
    "made, never held whole.\n";

const char APPLY_USAGE[] =
    "usage: wyxpack apply OLD STREAM -o NEW\n"
    "\n"
    "Rebuilds NEW from OLD and a difference stream with the patcher's own\n"
    "applier. NEW is written as NEW.part and renamed when complete.\n";

/* The command line, taken apart. */
struct Arguments {
    // Null when the program was started without arguments. Like all the pointers in this structure
    // it points into argv and is never freed.
    const char *command;
    // Plain arguments in the order given; their meaning depends on the command, such as PATCH.exe
    // for verify, or OLD and NEW for diff.
    const char *positional[2];
    int positional_count;
    // Null means that the option was not given. A repeated option replaces the earlier value,
    // except --old, which adds a folder each time.
    const char *stub, *new_dir, *old_dir, *output, *streams, *log;
    const char *installation; /* verify --installation DIR */
    const char *old_dirs[RELEASE_OLD_FOLDER_LIMIT]; /* every --old, in order;
                                                       old_dir is the first */
    uint32_t old_count;
    int level, diff_level, allow_stub_data, help, verbose;
    int kind; /* DiffKind, of wyxpack diff */
};

/* Highest level of the difference generator (its lowest is 1). */
const int DIFF_LEVEL_MAX = 9;

// Reads text as a whole decimal number from 1 to highest. *level is written only on success, so a
// refused value leaves the default in place.
int parse_level(const char *text, const char *option, int highest, int *level)
{
    char *end = nullptr;
    // With a null text, end stays null too, which is why the test below asks for text before it
    // looks at *end. "6x" is refused because end stops at the x, an empty argument because it
    // reads as 0, and a number too large for long because strtol returns the nearest limit, which
    // is out of range.
    long value = text ? strtol(text, &end, 10) : 0;
    if (!text || *end != '\0' || value < 1 || value > highest)
        return pack_fail(PACK_BAD_INPUT, nullptr, "%s takes a level from 1 to %d", option, highest);
    *level = (int)value;
    return 1;
}

// Walks argv once and sorts each word into args or keep. It checks the form of the options but not
// whether the command uses them: that a needed one is there is left to run. Parsing stops at the
// first error, after one message.
int parse_arguments(int argc, char **argv, Arguments *args, std::vector<std::string> *keep)
{
    // Every pointer, count and flag starts at zero, and later code relies on that for "not given".
    // The structure must stay plain data for this to be allowed, so the --keep names, being
    // std::string, live in a vector outside it.
    memset(args, 0, sizeof *args);
    // The levels are set after the memset, which would otherwise leave them at 0, below the lowest
    // valid level.
    args->level = DEFLATE_LEVEL_DEFAULT;
    args->diff_level = DIFF_LEVEL_MAX;
    args->command = argc > 1 ? argv[1] : nullptr;
    // The options start at argv[2] because argv[1] is always taken as the command, even when it is
    // an option such as --help; run deals with that case.
    for (int i = 2; i < argc; i++) {
        const char *a = argv[i];
        // The next word is taken as it stands, even if it begins with a dash: "-o --verbose" names
        // an output file called --verbose. It is null at the end of the line, and each option that
        // takes a value must test for that.
        const char *value = i + 1 < argc ? argv[i + 1] : nullptr;
        // Options that only store a string share one path: the chain below picks the field, and
        // the block after it checks for a value and stores it.
        const char **slot = nullptr;
        if (strcmp(a, "--stub") == 0)
            slot = &args->stub;
        else if (strcmp(a, "--new") == 0)
            slot = &args->new_dir;
        else if (strcmp(a, "--old") == 0)
            slot = &args->old_dirs[args->old_count];
        else if (strcmp(a, "-o") == 0 || strcmp(a, "--output") == 0)
            slot = &args->output;
        else if (strcmp(a, "--streams") == 0)
            slot = &args->streams;
        else if (strcmp(a, "--log") == 0)
            slot = &args->log;
        else if (strcmp(a, "--installation") == 0)
            slot = &args->installation;
        // For --old, slot is the first free entry. The count is raised in the test below, but slot
        // keeps the address taken before: the first --old raises the count from 0 to 1 and is
        // stored in entry 0. When the table is full, slot is one past its end, and the function
        // returns before anything is written through it.
        if (slot) {
            if (!value)
                return pack_fail(PACK_BAD_INPUT, nullptr, "%s needs a value", a);
            /* Check: room for one more old folder. */
            if (slot == &args->old_dirs[args->old_count] && args->old_count++ == RELEASE_OLD_FOLDER_LIMIT)
                return pack_fail(PACK_BAD_INPUT, nullptr, "more than %u --old folders",
                                 (unsigned)RELEASE_OLD_FOLDER_LIMIT);
            *slot = value;
            // Steps over the value, so that the loop does not read it again as an option or a
            // plain argument.
            i++;
        } else if (strcmp(a, "--level") == 0 || strcmp(a, "--diff-level") == 0) {
            // Both level options differ only in their upper bound and the field they fill. A
            // missing value needs no test of its own here, since parse_level refuses null with its
            // usual message.
            int is_level = strcmp(a, "--level") == 0;
            if (!parse_level(value, a, is_level ? DEFLATE_LEVEL_MAX : DIFF_LEVEL_MAX,
                             is_level ? &args->level : &args->diff_level))
                return 0;
            i++;
        } else if (strcmp(a, "--keep") == 0) {
            std::string name;
            // Receives the position of the byte where the conversion failed, for the message.
            size_t where = 0;
            if (!value)
                return pack_fail(PACK_BAD_INPUT, nullptr, "%s needs a value", a);
            /* The patcher's names are code page 1250, '\\' between folders. */
            if (!cp1250_from_utf8(value, &name, &where))
                return pack_fail(PACK_BAD_INPUT, nullptr, "--keep %s: byte %u starts no character of code "
                                 "page 1250", value, (unsigned)where);
            // Each --keep adds one name. The vector holds its own converted copy, unlike the other
            // options, which point into argv.
            keep->push_back(name);
            i++;
        } else if (strcmp(a, "--kind") == 0) {
            // The position in this table is the value stored in args->kind, so the order matters:
            // "smaller" must stay at 0, the value a command line without --kind leaves, while copy
            // is 1 and add is 2.
            static const char *const KINDS[] = {"smaller", "copy", "add"};
            int found = -1;
            for (int k = 0; k < 3; k++)
                if (value && strcmp(value, KINDS[k]) == 0)
                    found = k;
            // A missing value also ends here, because the loop compares nothing when value is
            // null.
            if (found < 0)
                return pack_fail(PACK_BAD_INPUT, nullptr, "--kind takes copy, add or smaller");
            args->kind = found;
            i++;
        } else if (strcmp(a, "--allow-stub-data") == 0) {
            args->allow_stub_data = 1;
        } else if (strcmp(a, "--verbose") == 0) {
            args->verbose = 1;
        } else if (strcmp(a, "--help") == 0 || strcmp(a, "-h") == 0) {
            // Only a flag is set and parsing goes on, so a wrong option after --help is still
            // reported as an error.
            args->help = 1;
        } else if (a[0] == '-' && a[1] != '\0') {
            // This test must come after all known options, as it catches whatever else starts with
            // a dash. A lone "-" is let through as a plain argument. args->command cannot be null
            // here, since the loop runs only when argv[1] exists.
            return pack_fail(PACK_BAD_INPUT, nullptr, "unknown option %s (wyxpack %s --help)", a,
                             args->command);
        } else {
            /* Check: no command takes more than two plain arguments. */
            if (args->positional_count == 2)
                return pack_fail(PACK_BAD_INPUT, nullptr, "unexpected argument %s", a);
            args->positional[args->positional_count++] = a;
        }
    }
    // Set once the loop is done, when the first entry is final. Without any --old that entry is
    // still null, and run uses this to see that the folder is missing.
    args->old_dir = args->old_dirs[0];
    return 1;
}

/* Returns nonzero when value was given; otherwise fails in one line naming
   what is missing and where the command's help is. */
int require(const char *value, const char *what, const char *command)
{
    // Only a null pointer counts as missing; an empty argument passes and is left to the command
    // itself.
    if (value)
        return 1;
    return pack_fail(PACK_BAD_INPUT, nullptr, "%s is missing; see wyxpack %s --help", what, command);
}

/* Fails naming the first plain argument beyond the allowed count. */
int no_stray(const Arguments *args, int allowed)
{
    // The parser stops at two plain arguments, so with allowed at 2 this never fails and
    // positional[allowed] below stays inside the array. With allowed at 1 and two arguments given,
    // the message names positional[1].
    if (args->positional_count <= allowed)
        return 1;
    return pack_fail(PACK_BAD_INPUT, nullptr, "unexpected argument %s; see wyxpack %s --help",
                     args->positional[allowed], args->command);
}

// Carries out one command and returns nonzero on success. The order of the tests matters: general
// help, unknown command, the command's own help, surplus arguments, and only then the command with
// the values it requires.
int run(int argc, char **argv)
{
    // args and keep live until run returns, so the option structures built below may hold pointers
    // into them for the length of the call.
    Arguments args;
    std::vector<std::string> keep;
    // The view of the manifest compiled into this program, which build, list and both forms of
    // verify work from; plan, diff and apply do not use it.
    const ManifestView manifest = manifest_view(&SHIPPED_MANIFEST, FILE_NAMES, FILE_NAME_COUNT);
    if (!parse_arguments(argc, argv, &args, &keep))
        return 0;
    // Stands in for a null command, so that strcmp below always has a string to read.
    const char *command = args.command ? args.command : "";
    int is_build = strcmp(command, "build") == 0, is_list = strcmp(command, "list") == 0;
    int is_verify = strcmp(command, "verify") == 0, is_diff = strcmp(command, "diff") == 0;
    int is_apply = strcmp(command, "apply") == 0, is_plan = strcmp(command, "plan") == 0;
    // Help that was asked for goes to standard output and counts as success.
    if (strcmp(command, "--help") == 0 || strcmp(command, "-h") == 0 || strcmp(command, "help") == 0) {
        fputs(USAGE, stdout);
        return 1;
    }
    if (!is_build && !is_list && !is_verify && !is_diff && !is_apply && !is_plan) {
        // Both formats take exactly one string, so that one argument list serves them: without a
        // command the %s prints nothing.
        return pack_fail(PACK_BAD_INPUT, nullptr, args.command ? "unknown command %s; see wyxpack --help"
                                                               : "no command%s; see wyxpack --help",
                         args.command ? args.command : "");
    }
    // Exactly one of the six flags is set by now, so the last case can only be apply.
    const char *usage = is_build ? BUILD_USAGE : is_list ? LIST_USAGE : is_verify ? VERIFY_USAGE
                        : is_plan ? PLAN_USAGE : is_diff ? DIFF_USAGE : APPLY_USAGE;
    // Comes before any check for required values, so that "wyxpack build --help" works without
    // --stub or --new.
    if (args.help) {
        fputs(usage, stdout);
        return 1;
    }
    // The allowed counts are 0 for build and plan, which take options only, 1 for list and verify,
    // the patch, and 2 for diff and apply.
    if (!no_stray(&args, is_build || is_plan ? 0 : is_list || is_verify ? 1 : 2))
        return 0;
    if (is_plan) {
        PlanInputs inputs = {args.old_dirs, args.old_count, args.new_dir, args.diff_level, args.streams, &keep};
        // The && chain stops at the first check that fails, so one message appears and the plan
        // starts only when all have passed. The output is not required: without -o the steps go to
        // standard output.
        return require(args.old_dir, "--old OLDDIR", command) && require(args.new_dir, "--new NEWDIR", command) &&
               folders_apart(args.old_dirs, args.old_count, args.new_dir) &&
               (!args.streams || require_folder(args.streams, "--streams")) &&
               pack_plan_folders(&inputs, args.output);
    }
    if (is_build) {
        // Here --old is not asked for, unlike in plan and verify, because a manifest without
        // difference steps can be built from NEWDIR alone.
        if (!require(args.stub, "--stub PATCHER.exe", command) || !require(args.new_dir, "--new NEWDIR", command) ||
            !require(args.output, "-o PATCH.exe", command))
            return 0;
        // May be called with a count of 0, when no --old was given.
        if (!folders_apart(args.old_dirs, args.old_count, args.new_dir))
            return 0;
        if (args.streams && !require_folder(args.streams, "--streams"))
            return 0;
        // The first old folder is passed twice, as old_dir and as entry 0 of old_dirs. The values
        // are matched to the fields by position, so their order must follow BuildOptions.
        BuildOptions options = {args.stub, args.new_dir, args.old_dir, args.output, args.level,
                                args.diff_level, args.allow_stub_data, args.streams, args.old_dirs,
                                args.old_count};
        return pack_build(&manifest, &options);
    }
    if (is_list)
        return require(args.positional[0], "PATCH.exe", command) && pack_list(&manifest, args.positional[0], stdout);
    // Must be tested before the general verify below, which would refuse this form for its missing
    // --old.
    if (is_verify && args.installation) {
        if (!require(args.positional[0], "PATCH.exe", command))
            return 0;
        // An --old is refused rather than ignored. --new stays optional here and is passed on as
        // null when absent.
        if (args.old_count)
            return pack_fail(PACK_BAD_INPUT, nullptr, "--installation DIR checks one folder; give no --old with it "
                             "(see wyxpack verify --help)");
        return pack_check_installation(&manifest, args.positional[0], args.installation, args.new_dir, stdout);
    }
    if (is_verify) {
        if (!require(args.positional[0], "PATCH.exe", command) || !require(args.old_dir, "--old OLDDIR", command) ||
            !require(args.new_dir, "--new NEWDIR", command) ||
            !folders_apart(args.old_dirs, args.old_count, args.new_dir))
            return 0;
        // These globals steer what pack_verify_folders prints, so they are set before it is
        // called.
        g_verify_lines = args.verbose ? VERIFY_EVERY_STEP : VERIFY_DIFFERING;
        // Checked before fopen, because mode "w" empties an existing file at once: a --log that
        // named the patch would destroy it before it was read.
        if (args.log && !output_allowed(args.log, args.positional[0], "PATCH.exe"))
            return 0;
        // Null when no log was asked for; the next test tells that case from a file that could not
        // be created.
        g_verify_log = args.log ? fopen(args.log, "w") : nullptr;
        if (args.log && !g_verify_log)
            return pack_fail(PACK_IO_FAILED, args.log, "cannot be created: %s", strerror(errno));
        int ok = pack_verify_folders(&manifest, args.positional[0], args.old_dirs, args.old_count, args.new_dir,
                                     stdout);
        // Buffered lines may reach the disk only at fclose, so a full disk can show up here for
        // the first time. The run then fails even when every step matched, since the log is not
        // complete.
        if (g_verify_log && fclose(g_verify_log) != 0)
            ok = pack_fail(PACK_IO_FAILED, args.log, "cannot write to the file");
        // The stream is closed by now, so the global must not go on pointing to it.
        g_verify_log = nullptr;
        return ok;
    }
    // Only diff and apply come this far. Both take two input files and an output, and differ in
    // the names used in the messages.
    if (!require(args.positional[0], "OLD", command) ||
        !require(args.positional[1], is_diff ? "NEW" : "STREAM", command) ||
        !require(args.output, is_diff ? "-o STREAM" : "-o NEW", command))
        return 0;
    if (is_diff)
        return pack_diff(args.positional[0], args.positional[1], args.output, args.diff_level, args.kind);
    return pack_apply(args.positional[0], args.positional[1], args.output);
}

/* Called by operator new when an allocation fails (a std::vector of the
   difference generator, mostly; this build throws nothing, so the runtime
   would end the process with its own words): one line naming the cause, and
   the input/output failure's exit code. A file being written stays under
   its .part name (pack_output.h): none is left half-written under its own. */
void out_of_memory()
{
    // Ends the progress output before the message is written, as main does before its own last
    // message.
    progress_end();
    // A fixed text through fputs, since the message must not need memory from operator new, which
    // has just failed.
    fputs("wyxpack: out of memory (a difference step holds both of its files and about half their size "
          "more; see wyxpack diff --help)\n", stderr);
    fflush(stdout);
    // The handler must not return: operator new would then try the allocation again and call it
    // again, without end, as nothing has been freed.
    exit(PACK_IO_FAILED);
}

}  // namespace

int main(int argc, char **argv)
{
    // Installed before run, so that the first string or vector it makes is already covered.
    std::set_new_handler(out_of_memory);
    // Null turns progress off, so a log or pipe on standard error receives the messages alone.
    g_pack_progress = stderr_is_terminal() ? stderr : nullptr;
    int ok = run(argc, argv);
    progress_end();
    // Output to a file or pipe may still sit in the buffer. A failed flush at exit would go
    // unnoticed, and a list written to a full disk would end with code 0, so the flush is done and
    // tested here.
    if (fflush(stdout) != 0)
        ok = pack_fail(PACK_IO_FAILED, "standard output", "cannot write");
    /* A failure without its own kind (none is expected) still fails. */
    if (!ok && g_pack_status == PACK_OK)
        g_pack_status = PACK_IO_FAILED;
    // The status is returned instead of ok, because it tells the kinds of failure apart: a verify
    // that finds a difference ends with 2, a bad command line with 1.
    return g_pack_status;
}
