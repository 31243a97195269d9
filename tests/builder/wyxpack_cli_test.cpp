/*
 * Runs the built wyxpack program through the shell and judges it from outside, by exit code,
 * standard output and standard error. A fixture writes a stub executable and a folder of game
 * files for each test, and the tests turn those paths into quoted argument strings. The helper
 * that runs a command hands back the exit code and both streams as strings, which are compared
 * with fixed texts, either whole, as a prefix or as a fragment. Tests of verify build the patch
 * first, because the fixture only chooses its name. The terminal test calls the shell directly,
 * since the helper sends both streams to files.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/builder/builder_fixture.h"
#include "base/little_endian.h"
#include "payload/seal.h"
#include "tests/support/missing_part.h"
#include "update/manifest.h"
#include "update/manifest_seal.h"

namespace {

// What one run left behind: the exit code, or -1 when the process did not end by exiting, and the
// full text of both streams.
struct Ran {
    int code;
    std::string out, err;
};

// Wraps s in single quotes so that the shell takes blanks and backslashes in it literally. Nothing
// inside is escaped: a single quote within s ends the quoting at that point.
std::string shell_quoted(const std::string &s)
{
    return "'" + s + "'";
}

/* Runs wyxpack with args (shell words), its standard streams in files. */
Ran wyxpack(const std::string &args)
{
    std::string folder = scratch_folder();
    std::string out = join_path(folder, "out"), err = join_path(folder, "err");
    // args goes in unquoted because it is already a list of shell words; callers quote the paths
    // in it themselves. Standard error goes to a file, so the program sees no terminal there,
    // which the test for silent builds relies on.
    std::string command = shell_quoted(WYXPACK_PATH) + " " + args + " >" + shell_quoted(out) + " 2>" + shell_quoted(err) + " </dev/null";
    int status = system(command.c_str());
    // system() returns a wait status, not the exit code, so it has to be unpacked. The -1 can
    // match no expected code, as exit codes run from 0 to 255; a program the shell cannot find
    // shows up as 127.
    Ran r = {WIFEXITED(status) ? WEXITSTATUS(status) : -1, "", ""};
    Bytes o = read_file(out), e = read_file(err);
    r.out.assign(o.begin(), o.end());
    r.err.assign(e.begin(), e.end());
    return r;
}

const ManifestView SHIPPED = manifest_view(&SHIPPED_MANIFEST, FILE_NAMES, FILE_NAME_COUNT);

/* The shipped manifest's folder: the game's executable and five language
   files, all five the same. */
class Cli : public testing::Test {
protected:
    // Runs before each test, so a test may overwrite the stub or the tree without affecting the
    // next. The patch is only named here, not written, which lets tests check that a refused build
    // left no file.
    void SetUp() override
    {
        root = scratch_folder();
        stub = join_path(root, "wyxpatch.exe");
        new_dir = join_path(root, "new");
        patch = join_path(root, "patch.exe");
        write_file(stub, pe_stub_stamped(&SHIPPED));
        std::vector<NamedFile> files = {{FILE_NAMES[0], pattern_bytes(70000, 2)}};
        // Starts at 1 because file 0 is the executable written above. The files must be identical:
        // steps 1 and 5 both take chunk 3, and the builder refuses files that differ but share a
        // chunk.
        for (uint32_t i = 1; i < FILE_NAME_COUNT; i++)
            files.push_back({FILE_NAMES[i], bytes_of(std::string(9000, 'L'))});
        write_tree(new_dir, files);
    }

    // The output is a parameter so that a test can aim a sound build at a bad place, such as a
    // folder that does not exist or the stub itself.
    std::string build_args(const std::string &output)
    {
        return "build --stub " + shell_quoted(stub) + " --new " + shell_quoted(new_dir) + " -o " + shell_quoted(output);
    }

    std::string root, stub, new_dir, patch;
};

// Several rows have more than one thing wrong and so pin the order of checks. "build --level 0"
// also lacks its required options, yet the level is what gets reported; "list --frob" names the
// unknown option, not the absent patch.
TEST_F(Cli, ExitCodesAndHelp)
{
    struct Case {
        std::string args;
        int code;
        // Fragments to look for in each stream. An empty string is found in any text, so "" means
        // the stream is not checked, not that it must be empty.
        const char *out, *err;
    } cases[] = {
        {"", 1, "", "wyxpack: no command"},
        {"--help", 0, "Exit codes: 0 success; 1 bad command line or bad input", ""},
        {"build --help", 0, "usage: wyxpack build --stub PATCHER.exe", ""},
        {"list --help", 0, "usage: wyxpack list PATCH.exe", ""},
        {"verify --help", 0, "usage: wyxpack verify PATCH.exe --old OLDDIR [--old OLDDIR]... --new NEWDIR", ""},
        {"verify -h", 0, "       wyxpack verify PATCH.exe --installation DIR [--new NEWDIR]\n", ""},
        {"diff --help", 0, "Memory: at most 1.5 x (OLD + NEW) bytes and 8 MiB", ""},
        {"apply -h", 0, "usage: wyxpack apply OLD STREAM -o NEW", ""},
        {"pack", 1, "", "wyxpack: unknown command pack"},
        {"build --stub x --new y", 1, "", "wyxpack: -o PATCH.exe is missing; see wyxpack build --help"},
        {"verify p.exe --new y", 1, "", "wyxpack: --old OLDDIR is missing; see wyxpack verify --help"},
        {"verify p.exe --installation x --old y", 1, "", "wyxpack: --installation DIR checks one folder; give no --old"},
        {"verify --installation x", 1, "", "wyxpack: PATCH.exe is missing; see wyxpack verify --help"},
        {"build extra --stub x --new y -o z", 1, "", "wyxpack: unexpected argument extra; see wyxpack build --help"},
        {"build --stub x --new " + shell_quoted(join_path(root, "nowy")) + " -o z", 1, "",
         "nowy: no such folder (given as --new)"},
        {"build --level 0", 1, "", "wyxpack: --level takes a level from 1 to 12"},
        {"list a b c", 1, "", "wyxpack: unexpected argument c"},
        {"list --frob", 1, "", "wyxpack: unknown option --frob"},
        {"list " + shell_quoted(join_path(root, "missing.exe")), 1, "", "missing.exe: cannot open"},
        {build_args(join_path(join_path(root, "no such folder"), "p.exe")), 3, "", "p.exe.chain.part: cannot create"},
    };
    for (const Case &c : cases) {
        Ran r = wyxpack(c.args);
        EXPECT_EQ(r.code, c.code) << c.args << "\n" << r.err;
        EXPECT_NE(r.out.find(c.out), std::string::npos) << c.args << "\n" << r.out;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << c.args << "\n" << r.err;
        // Failures must explain themselves in exactly one line, counted by newlines. The rows with
        // code 0 are help requests and are left out of the count.
        if (c.code != 0) {
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << "one line: " << c.args << "\n" << r.err;
        }
    }
}

// Takes one patch through build, list and verify, then alters a file in the tree to see both
// verify and a second build object. The order matters: the later steps use the patch made by the
// first.
TEST_F(Cli, BuildListVerifyWithTheShippedManifest)
{
    Ran b = wyxpack(build_args(patch));
    ASSERT_EQ(b.code, 0) << b.err;
    EXPECT_EQ(b.err, "") << "no progress when standard error is no terminal";
    // rfind with position 0 can match only at the start, so this is a prefix test. Six steps need
    // just four chunks because steps may share one; the sizes that follow vary and are not pinned.
    EXPECT_EQ(b.out.rfind(patch + ": 6 file steps, 4 chunks and the seal, ", 0), 0u) << b.out;
    EXPECT_NE(b.out.find(" bytes, "), std::string::npos) << b.out;

    Ran l = wyxpack("list " + shell_quoted(patch));
    EXPECT_EQ(l.code, 0) << l.err;
    // Steps that draw on the same chunk are listed together, separated by commas.
    EXPECT_NE(l.out.find("extract 1 (Data\\strings\\Whole_E.Lng), extract 2"), std::string::npos) << l.out;
    EXPECT_NE(l.out.find("4 chunks"), std::string::npos) << l.out;

    // The same tree serves as old and new folder, so no second tree has to be written.
    std::string verify = "verify " + shell_quoted(patch) + " --old " + shell_quoted(new_dir) + " --new " + shell_quoted(new_dir);
    Ran v = wyxpack(verify);
    EXPECT_EQ(v.code, 0) << v.out << v.err;
    EXPECT_EQ(v.out, "6 of 6 file steps match\n") << "a line only for a step that differs, then the counts";
    EXPECT_EQ(v.err, "");
    /* --verbose: a line for every step; --log: those lines in a file too,
       whatever the table stream shows. */
    std::string log = join_path(root, "verify.log");
    Ran every = wyxpack(verify + " --verbose");
    Ran logged = wyxpack(verify + " --log " + shell_quoted(log));
    EXPECT_EQ(every.code, 0);
    // Seven lines: one for each of the six steps, then the counts.
    EXPECT_EQ(lines_of(every.out).size(), 7u) << every.out;
    EXPECT_EQ(every.out.rfind("extract 0 (Vantrell_PC.exe, chunk 0): matches\n", 0), 0u) << every.out;
    // Logging must not change what standard output shows, while the file has to equal the
    // --verbose output byte for byte, counts line included.
    EXPECT_EQ(logged.out, v.out);
    Bytes kept = read_file(log);
    EXPECT_EQ(std::string(kept.begin(), kept.end()), every.out);
    // The folder "brak" does not exist, so this log cannot be created and the code is 3. Naming
    // the patch as the log is a bad command line instead, refused with code 1.
    Ran unwritable = wyxpack(verify + " --log " + shell_quoted(join_path(root, "brak/verify.log")));
    Ran onto_patch = wyxpack(verify + " --log " + shell_quoted(patch));
    EXPECT_EQ(onto_patch.code, 1);
    EXPECT_EQ(onto_patch.err, "wyxpack: " + patch + ": is PATCH.exe, an input; give the output another name\n");
    // Verifying once more shows that the refusal came before the patch was opened for writing; a
    // truncated patch would fail here.
    EXPECT_EQ(wyxpack(verify).code, 0) << "the patch is left whole";
    EXPECT_EQ(unwritable.code, 3);
    EXPECT_EQ(unwritable.err.rfind("wyxpack: " + join_path(root, "brak/verify.log") + ": cannot be created: ", 0), 0u)
        << unwritable.err;

    // 8999 letters and one lower-case "l" make 9000 bytes again, so the size still agrees and only
    // the content can reveal the change. Verify reports a difference with code 2, apart from code
    // 1 for bad input.
    write_tree(new_dir, {{FILE_NAMES[5], bytes_of(std::string(8999, 'L') + "l")}});
    v = wyxpack(verify);
    EXPECT_EQ(v.code, 2) << v.out << v.err;
    EXPECT_NE(v.out.find("extract 5 (Data\\strings\\Whole_S.Lng, chunk 3): DIFFERS: the seal promises another file than "),
              std::string::npos) << v.out;

    // Chunk 3 can carry one content only, so once two of its files differ the builder must refuse
    // rather than pick one.
    Ran again = wyxpack(build_args(patch));
    EXPECT_EQ(again.code, 1) << "the five language files now differ";
    EXPECT_NE(again.err.find("Whole_S.Lng: differs from"), std::string::npos) << again.err;
    EXPECT_NE(again.err.find("Whole_E.Lng, but chunk 3 takes both"), std::string::npos) << again.err;
}

/* The stamp the release generator writes into the patcher is the CRC the
   builder computes of the same tables; a stub stamped for other tables is
   refused, one without a stamp only noted. */
TEST_F(Cli, ManifestStampOfTheStub)
{
    EXPECT_EQ(memcmp((const void *)MANIFEST_STAMP, SEAL_MANIFEST_STAMP_MAGIC, 16), 0);
    unsigned char crc[4];
    // The CRC sits at offsets 16 to 19, straight after the 16 magic bytes, lowest byte first.
    for (int i = 0; i < 4; i++)
        crc[i] = MANIFEST_STAMP[16 + i];
    EXPECT_EQ(load_le32(crc), seal_manifest_crc(&SHIPPED));

    // A manifest with a single file step, whose CRC therefore differs from that of the shipped
    // tables. The stub stamped with it is otherwise like the fixture's, so the stamp alone causes
    // the refusal.
    static const FileStep one[] = {{0, 0}};
    static const PatchManifest other_steps = {0, nullptr, 1, one, 0, nullptr};
    static const ManifestView other = manifest_view(&other_steps, FILE_NAMES, 1);
    write_file(stub, pe_stub_stamped(&other));
    Ran b = wyxpack(build_args(patch));
    EXPECT_EQ(b.code, 1);
    EXPECT_NE(b.err.find("was built for other steps than this wyxpack"), std::string::npos) << b.err;
    EXPECT_FALSE(file_exists(patch));

    // With no stamp there is nothing to compare, so the build succeeds and the remark on standard
    // error is the only trace.
    write_file(stub, pe_stub());
    b = wyxpack(build_args(patch));
    EXPECT_EQ(b.code, 0) << b.err;
    EXPECT_NE(b.err.find("carries no manifest stamp"), std::string::npos) << b.err;
}

/* verify of a file that is no whole patch: one line in the builder's own
   words on standard error, exit code 1, nothing on standard output. */
TEST_F(Cli, VerifyRefusesWhatIsNoWholePatch)
{
    ASSERT_EQ(wyxpack(build_args(patch)).code, 0);
    Bytes whole = read_file(patch);
    Bytes flipped = whole;
    // Flips one bit and keeps the length, so the size recorded in the patch still agrees and the
    // chunk's seal has to catch the damage.
    flipped[whole.size() - 100] ^= 0x10;
    struct Case {
        const char *what;
        Bytes file;
        // Compared as a prefix of the error line, so more text may follow. The cut patch's reason
        // ends in a newline and thereby pins its line to the end, both sizes included.
        std::string reason;
    } cases[] = {
        {"the bare stub", pe_stub(), "not a patch: no chain of chunks follows the end of the image (a patcher without its payload?)"},
        {"a text file", bytes_of("Vantrell PL 1.1\r\nnothing else\r\n"), "not a patch: no Windows executable image"},
        {"a cut patch", Bytes(whole.begin(), whole.end() - 300),
         "damaged patch: cut or extended: its record says " + std::to_string(whole.size()) +
             " bytes up to the end of the chain, the file has " + std::to_string(whole.size() - 300) + "\n"},
        {"a patch with one bit flipped", flipped, "damaged patch: chunk 0 differs from its seal"},
    };
    std::string path = join_path(root, "suspect.exe");
    for (const Case &c : cases) {
        write_file(path, c.file);
        Ran v = wyxpack("verify " + shell_quoted(path) + " --old " + shell_quoted(new_dir) + " --new " +
                        shell_quoted(new_dir));
        EXPECT_EQ(v.code, 1) << c.what << "\n" << v.err;
        EXPECT_EQ(v.out, "") << c.what;
        EXPECT_EQ(v.err.rfind("wyxpack: " + path + ": " + c.reason, 0), 0u) << c.what << "\n" << v.err;
        EXPECT_EQ(std::count(v.err.begin(), v.err.end(), '\n'), 1) << c.what << "\n" << v.err;
    }
}

/* What the commands cannot take as input or output: one line naming it,
   exit code 1, and no input overwritten. */
TEST_F(Cli, RefusesInputsAndOutputsInOneLine)
{
    std::string old_file = join_path(root, "old.bin"), new_file = join_path(root, "new.bin");
    std::string stream = join_path(root, "stream.bin"), folder = join_path(root, "folder");
    write_file(old_file, pattern_bytes(5000, 1));
    write_file(new_file, pattern_bytes(5000, 2));
    write_file(stream, bytes_of("\x01"));
    write_tree(folder, {});
    std::string big_old = join_path(root, "big.old"), big_new = join_path(root, "big.new");
    write_file(big_old, Bytes());
    write_file(big_new, Bytes());
    // Stretches the empty files to 2147483647 bytes each, one short of 2 GiB, without writing
    // data. Neither is too large alone; together they come to 4294967294 bytes, so the refusal
    // must come from the sum.
    ASSERT_EQ(truncate(big_old.c_str(), 0x7fffffffLL), 0);
    ASSERT_EQ(truncate(big_new.c_str(), 0x7fffffffLL), 0);
    std::string q_old = shell_quoted(old_file), q_new = shell_quoted(new_file), q_folder = shell_quoted(folder);
    /* Folders that hold one another, told at once from their real paths (a
       link to one resolved). */
    std::string outer = join_path(root, "gra"), inner = join_path(outer, "nowa"), link = join_path(root, "skrot");
    // The backslash separates folders in these names, so this one entry creates both outer and
    // inner. The link's own path is no prefix of inner, so comparing path texts would miss that
    // nesting; the message still shows the link as it was given.
    write_tree(outer, {{"nowa\\a.dat", bytes_of("a")}});
    ASSERT_EQ(symlink(outer.c_str(), link.c_str()), 0);
    const std::string apart = ": a release's folders must not hold one another";
    struct Case {
        // The line is stored without the program's name and the final newline, which the loop adds
        // before comparing all of standard error.
        std::string args, line;
    } cases[] = {
        {"diff " + q_old + " " + q_new + " -o " + q_old, old_file + ": is OLD, an input; give the output another name"},
        {"diff " + q_old + " " + q_new + " -o " + q_new, new_file + ": is NEW, an input; give the output another name"},
        {"apply " + q_old + " " + shell_quoted(stream) + " -o " + shell_quoted(stream),
         stream + ": is STREAM, an input; give the output another name"},
        {"diff " + q_old + " " + q_new + " -o " + q_folder, folder + ": is a folder; give the output a file's name"},
        {"diff " + q_folder + " " + q_new + " -o x", folder + ": is a folder, not a file"},
        {"apply " + q_old + " " + q_folder + " -o x", folder + ": is a folder, not a file"},
        {"list " + q_folder, folder + ": is a folder, not a file"},
        {"diff /dev/zero " + q_new + " -o x", "/dev/zero: is no regular file (a device, a FIFO or a socket)"},
        {"plan --old " + q_old + " --new " + q_folder, old_file + ": not a folder (given as --old)"},
        {"plan --old " + shell_quoted(link) + " --new " + shell_quoted(inner),
         inner + ": NEWDIR is inside OLDDIR " + link + apart},
        {"build --stub " + shell_quoted(stub) + " --new " + shell_quoted(outer) + " --old " + shell_quoted(inner) +
             " -o x",
         inner + ": OLDDIR is inside NEWDIR " + outer + apart},
        {"verify x.exe --old " + shell_quoted(outer) + " --old " + shell_quoted(inner) + " --new " + q_folder,
         inner + ": OLDDIR 2 is inside OLDDIR 1 " + outer + apart},
        {"build --stub " + shell_quoted(stub) + " --new " + shell_quoted(new_dir) + " -o " + shell_quoted(stub),
         stub + ": is the stub, an input; give the output another name"},
        /* Told from the sizes, before 4 GiB are loaded. */
        {"diff " + shell_quoted(big_old) + " " + shell_quoted(big_new) + " -o x",
         big_new + ": with " + big_old + ", 2 GiB or more; a difference stream cannot span that"},
    };
    // Taken before the loop because some cases name these two files as the output; equal bytes
    // afterwards show that neither was opened for writing.
    Bytes old_before = read_file(old_file), stub_before = read_file(stub);
    for (const Case &c : cases) {
        Ran r = wyxpack(c.args);
        EXPECT_EQ(r.code, 1) << c.args << "\n" << r.err;
        EXPECT_EQ(r.err, "wyxpack: " + c.line + "\n") << c.args;
        EXPECT_EQ(r.out, "") << c.args;
    }
    EXPECT_EQ(read_file(old_file), old_before);
    EXPECT_EQ(read_file(stub), stub_before);
}

/* An input of 2 GiB (a sparse file) is refused, and no patch is left. */
TEST_F(Cli, RefusesAFileOfTwoGibibytes)
{
    std::string game = join_path(new_dir, FILE_NAMES[0]);
    // Grows the 70000-byte executable to 2147483648 bytes, exactly 2 GiB and so the smallest size
    // refused.
    ASSERT_EQ(truncate(game.c_str(), 0x80000000LL), 0);
    Ran r = wyxpack(build_args(patch));
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("Vantrell_PC.exe: 2 GiB or larger"), std::string::npos) << r.err;
    EXPECT_FALSE(file_exists(patch));
    // The unfinished output under its temporary name has to be gone too, not just the final file.
    EXPECT_FALSE(file_exists(patch + ".part"));
}

/* On a terminal (a pseudo-terminal made by script(1)), long work shows
   progress on standard error. */
TEST_F(Cli, ProgressOnATerminal)
{
    if (system("command -v script >/dev/null 2>&1") != 0)
        MISSING_PART("script(1), from bsdutils (scripts/setup.sh installs it)");
    std::string log = join_path(root, "typescript");
    // With -e, script returns the exit code of the command it ran, so the assertion below also
    // checks wyxpack. The quotes from build_args close and reopen the outer ones, so the shell
    // joins everything into one word and script receives the paths bare; they must therefore hold
    // no blanks.
    std::string command = "script -qec " + shell_quoted(std::string(WYXPACK_PATH) + " " + build_args(patch)) + " " +
                          shell_quoted(log) + " >/dev/null 2>&1 </dev/null";
    ASSERT_EQ(system(command.c_str()), 0);
    Bytes t = read_file(log);
    std::string text(t.begin(), t.end());
    // The carriage return moves back to the start of the line, which is how progress is redrawn in
    // place.
    EXPECT_NE(text.find("\rwyxpack: compressing"), std::string::npos) << text;
    /* verify's progress line, rewritten in place: the counts alone are
       lines of their own. */
    command = "script -qec " + shell_quoted(std::string(WYXPACK_PATH) + " verify " + shell_quoted(patch) + " --old " +
                                            shell_quoted(new_dir) + " --new " + shell_quoted(new_dir)) +
              " " + shell_quoted(log) + " >/dev/null 2>&1 </dev/null";
    ASSERT_EQ(system(command.c_str()), 0);
    // script replaces its log on each run, so this text holds the verify run alone, with both
    // streams mixed as a terminal would show them.
    t = read_file(log);
    text.assign(t.begin(), t.end());
    EXPECT_NE(text.find("\rwyxpack: verifying: file step 6 of 6"), std::string::npos) << text;
    EXPECT_EQ(text.find(": matches"), std::string::npos) << text;
    EXPECT_NE(text.find("6 of 6 file steps match"), std::string::npos) << text;
}

}  // namespace
