#!/usr/bin/env python3
"""scripts/release_gen.py on small release files: each value the patcher
cannot carry is refused with its one line, exit status 1 and nothing
written; what it accepts is converted as the patcher needs it."""
import os
import re
import subprocess
import sys
import tempfile
import unittest

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
GENERATOR = os.path.join(TOP, "scripts", "release_gen.py")
sys.path.insert(0, os.path.join(TOP, "resources"))
sys.path.insert(0, os.path.join(TOP, "scripts"))
import make_art  # noqa: E402
import release_gen  # noqa: E402

# The one table of file-name cases, run against the builder too
# (tests/builder/pack_names_test.cpp).
NAME_CASES = os.path.join(TOP, "tests", "support", "file_name_cases.txt")

RELEASE = """\
[product]
name = "Vantrell PL"
version = "1.1"
[installation]
registry_key = 'Software\\Quorlane\\Vantrell'
registry_value = "INSTALL_PATH"
[patcher]
mutex = "WYXPATCHMUTEX 1.0 Vantrell PL"
file_version = [1, 1, 0, 0]
release_notes = "notes.txt"
[[registry]]
root = "HKLM"
key = 'Software\\Quorlane\\Vantrell'
value = "VERSION"
data = "1.1"
[[file]]
kind = "extract"
name = 'Data\\A.txt'
chunk = 0
[[file]]
kind = "diff"
name = 'Data\\B.txt'
chunk = 1
"""

STEPS = """\
[[file]]
kind = "extract"
name = "C.txt"
chunk = 0
"""

# One [[file.source]] table: name, old folder, chunk.
SOURCE = "[[file.source]]\nname = '%s'\nold = %d\nchunk = %d\n"

LONG_NAME = "x" * 159
TINY_BMP = b"BM" + bytes(12) + (40).to_bytes(4, "little") + (2).to_bytes(4, "little") * 2 + bytes(16)


def drawn_banner():
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "b.bmp")
        make_art.write_banner(path, "Inna Gra", "3")
        with open(path, "rb") as f:
            return f.read()


BANNER = drawn_banner()
# The banner's file and information headers alone, with its size.
HEADER_ONLY_BMP = BANNER[:54]
RLE_BMP = BANNER[:30] + (1).to_bytes(4, "little") + BANNER[34:]
BANNER_LINE = "R: patcher.banner: b.bmp is not a whole uncompressed BMP of 380 x 69 pixels (1, 4, 8, 16, 24 or 32 bits a pixel)"
WITH_BANNER = 'release_notes = "notes.txt"\nbanner = "b.bmp"'

# (what is wrong, replace this, with this, extra files, steps file or None,
#  the line expected on standard error). "R" stands for "release.toml".
REFUSALS = [
    ("outside code page 1250", 'name = "Vantrell PL"', 'name = "Vantrell \u2192 PL"', {}, None,
     "R: product.name: '\u2192' (U+2192) is outside code page 1250"),
    ("control character", 'name = "Vantrell PL"', 'name = "Vantrell\\tPL"', {}, None,
     "R: product.name: holds the control character '\\t' (U+0009)"),
    ("name too long", 'name = "Vantrell PL"', 'name = "%s"' % ("N" * 41), {}, None,
     "R: product.name: is 41 characters long; at most 40 fit"),
    ("'%' in a format part", 'version = "1.1"', 'version = "1.1%"', {}, None,
     "R: product.version: holds '%', which the texts it goes into would read as a format"),
    ("unknown key", 'version = "1.1"', 'version = "1.1"\ncolour = "red"', {}, None,
     "R: product.colour: unknown key"),
    ("unknown table", "[installation]", "[extras]\n[installation]", {}, None,
     "R: extras: unknown table"),
    ("missing key", 'mutex = "WYXPATCHMUTEX 1.0 Vantrell PL"\n', "", {}, None,
     "R: patcher.mutex: missing"),
    ("not TOML", 'version = "1.1"', "version = ", {}, None,
     "R: not TOML: Invalid value (at line 3, column 11)"),
    ("missing notes file", 'release_notes = "notes.txt"', 'release_notes = "gone.txt"', {}, None,
     "R: patcher.release_notes: no file gone.txt"),
    # Found by fuzz/release_file_fuzz.py: a NUL in the name ended the run in a
    # Python error, and a line end split the one line in two.
    ("NUL in the notes file's name", 'release_notes = "notes.txt"', 'release_notes = "a\\u0000b"', {}, None,
     "R: patcher.release_notes: holds the control character '\\x00' (U+0000)"),
    ("line end in the banner's name", 'release_notes = "notes.txt"',
     'release_notes = "notes.txt"\nbanner = "a\\nb"', {}, None,
     "R: patcher.banner: holds the control character '\\n' (U+000A)"),
    ("line separator in a missing file's name", 'release_notes = "notes.txt"',
     'release_notes = "x\\u2028.txt"', {}, None,
     "R: patcher.release_notes: no file x\\u2028.txt"),
    ("notes outside code page 1250", "", "", {"notes.txt": "Poprawki\nstrza\u0142ka \u2192\n"}, None,
     "R: patcher.release_notes: notes.txt line 2: '\u2192' (U+2192) is outside code page 1250"),
    ("banner of another size", 'release_notes = "notes.txt"', WITH_BANNER, {"b.bmp": TINY_BMP}, None, BANNER_LINE),
    # Found by a hostile publisher: the dialog showed bytes from past the
    # bitmap's end.
    ("banner of its headers only", 'release_notes = "notes.txt"', WITH_BANNER, {"b.bmp": HEADER_ONLY_BMP}, None,
     BANNER_LINE),
    ("banner cut in half", 'release_notes = "notes.txt"', WITH_BANNER, {"b.bmp": BANNER[:len(BANNER) // 2]}, None,
     BANNER_LINE),
    ("banner compressed", 'release_notes = "notes.txt"', WITH_BANNER, {"b.bmp": RLE_BMP}, None, BANNER_LINE),
    ("banner of 2 bits a pixel", 'release_notes = "notes.txt"', WITH_BANNER,
     {"b.bmp": BANNER[:28] + (2).to_bytes(2, "little") + BANNER[30:]}, None, BANNER_LINE),
    ("banner with a palette past its pixels", 'release_notes = "notes.txt"', WITH_BANNER,
     {"b.bmp": BANNER[:10] + (60).to_bytes(4, "little") + BANNER[14:]}, None, BANNER_LINE),
    ("an integer of 5001 digits", "chunk = 1", "chunk = " + "9" * 5001, {}, None,
     "R: not TOML the patcher can take: a number has too many digits"),
    ("arrays nested 5000 deep", "chunk = 1", "chunk = " + "[" * 5000 + "]" * 5000, {}, None,
     "R: not TOML the patcher can take: arrays or tables nested too deep"),
    ("inline tables nested 3000 deep", "chunk = 1", "chunk = " + "{a = " * 3000 + "1" + "}" * 3000, {}, None,
     "R: not TOML the patcher can take: arrays or tables nested too deep"),
    ("release notes of 5 MB", "", "", {"notes.txt": "x" * (5 << 20)}, None,
     "R: patcher.release_notes: notes.txt is more than 90003 bytes long; at most 30000 characters fit the "
     "dialog's text box"),
    ("notes just too long", "", "", {"notes.txt": "\u0142" * 30001}, None,
     "R: patcher.release_notes: notes.txt is 30001 characters long; at most 30000 fit the dialog's text box"),
    ("name the banner cannot draw", 'name = "Vantrell PL"', 'name = "Vantrell \u20ac"', {}, None,
     "R: product.name: the banner cannot draw '\u20ac' (U+20AC); give [patcher] banner"),
    ("mutex with a namespace", 'mutex = "WYXPATCHMUTEX 1.0 Vantrell PL"', "mutex = 'Global\\x'", {}, None,
     "R: patcher.mutex: holds '\\'; the mutex takes no namespace prefix"),
    ("version number too large", "file_version = [1, 1, 0, 0]", "file_version = [1, 70000, 0, 0]", {}, None,
     "R: patcher.file_version: 70000 is out of range 0 to 65535"),
    ("install key with an empty part", "registry_key = 'Software\\Quorlane\\Vantrell'",
     "registry_key = 'Software\\\\Quorlane'", {}, None,
     "R: installation.registry_key: must be a key path such as 'Software\\Maker\\Game', "
     "with no empty part between backslashes"),
    ("unknown registry root", 'root = "HKLM"', 'root = "HKEY_LOCAL_MACHINE"', {}, None,
     "R: registry[1].root: must be one of HKCR, HKCU, HKLM, HKU, HKPD, HKCC, HKDD, HKPT, HKPN"),
    ("unknown step kind", 'kind = "diff"', 'kind = "copy"', {}, None,
     'R: file[2].kind: must be "diff" or "extract"'),
    ("chunk index out of range", "chunk = 1", "chunk = 429496728", {}, None,
     "R: file[2].chunk: 429496728 is out of range 0 to 165191048"),
    ("negative chunk index", "chunk = 1", "chunk = -1", {}, None,
     "R: file[2].chunk: -1 is out of range 0 to 165191048"),
    ("names differing only in case", "name = 'Data\\B.txt'", "name = 'data\\a.TXT'", {}, None,
     "R: file[2].name: differs from file[1].name only in letter case"),
    ("path too long for MAX_PATH", "name = 'Data\\A.txt'", "name = '%s'" % LONG_NAME, {}, None,
     "R: file[1].name: is 159 characters long; at most 158 fit"),
    ("'/' between folders", "name = 'Data\\A.txt'", "name = 'Data/A.txt'", {}, None,
     "R: file[1].name: uses '/'; folders are separated by '\\'"),
    ("'..' in a path", "name = 'Data\\A.txt'", "name = '..\\A.txt'", {}, None,
     "R: file[1].name: has an empty, '.' or '..' part"),
    ("a device name with a blank before its extension", "name = 'Data\\A.txt'", "name = 'Data\\AUX .x'", {},
     None, "R: file[1].name: the part 'AUX .x' is read as the device name AUX on Windows"),
    ("a name like the patcher's temporary files", "name = 'Data\\A.txt'", "name = 'WYX1A.tmp'", {}, None,
     "R: file[1].name: the part 'WYX1A.tmp' is named like the patcher's temporary files (wyx, 1 to 4 hex "
     "digits, .tmp), which it deletes as leftovers"),
    ("a part ending in a blank", "name = 'Data\\A.txt'", "name = 'Data \\A.txt'", {}, None,
     "R: file[1].name: the part 'Data ' ends in '.' or ' ', which Windows drops"),
    ("names differing only in case beyond ASCII", "name = 'Data\\A.txt'\nchunk = 0\n[[file]]\nkind = \"diff\"\n"
     "name = 'Data\\B.txt'", "name = 'Data\\\u0141\u00f3d\u017a.txt'\nchunk = 0\n[[file]]\nkind = \"diff\"\n"
     "name = 'data\\\u0142\u00f3d\u017a.TXT'", {}, None,
     "R: file[2].name: differs from file[1].name only in letter case"),
    ("a source of an extraction step", "chunk = 0", "chunk = 0\n" + SOURCE % ("Data\\A.txt", 1, 0), {}, None,
     "R: file[1].source: only a difference step has sources; an extraction step writes its file whatever it "
     "holds"),
    ("sources that are no tables", "chunk = 1", "chunk = 1\nsource = 3", {}, None,
     "R: file[2].source: must be [[file.source]] tables"),
    ("old folder 0", "chunk = 1", "chunk = 1\n" + SOURCE % ("Data\\B.txt", 0, 1), {}, None,
     "R: file[2].source[1].old: 0 is out of range 1 to 32"),
    ("an old folder beyond the limit", "chunk = 1", "chunk = 1\n" + SOURCE % ("Data\\B.txt", 1, 1) +
     SOURCE % ("Data\\B.txt", 33, 2), {}, None, "R: file[2].source[2].old: 33 is out of range 1 to 32"),
    ("a first source with another chunk", "chunk = 1", "chunk = 1\n" + SOURCE % ("Data\\B.txt", 1, 2), {}, None,
     "R: file[2].source[1].chunk: is 2, but file[2].chunk is 1: the first source's chunk is the step's"),
    ("a source without its chunk", "chunk = 1", "chunk = 1\n[[file.source]]\nname = 'Data\\B.txt'\nold = 1",
     {}, None, "R: file[2].source[1].chunk: missing"),
    ("a source's name with '/'", "chunk = 1", "chunk = 1\n" + SOURCE % ("Stare/B.txt", 1, 1), {}, None,
     "R: file[2].source[1].name: uses '/'; folders are separated by '\\'"),
    ("a source's name in another letter case", "chunk = 1", "chunk = 1\n" + SOURCE % ("data\\a.TXT", 1, 1), {},
     None, "R: file[2].source[1].name: differs from file[1].name only in letter case"),
    ("a source that an earlier step writes", RELEASE[RELEASE.index("[[file]]"):],
     RELEASE[RELEASE.index("[[file]]"):].replace("extract", "diff") + SOURCE % ("Data\\A.txt", 1, 1), {}, None,
     "R: file[2].source[1].name: is the file file[1] writes, before this step reads it"),
    ("a removal source with a chunk", "chunk = 1", "chunk = 1\n[[remove]]\nname = 'Stary.txt'\n"
     "[[remove.source]]\nold = 1\nchunk = 0", {}, None, "R: remove[1].source[1].chunk: unknown key"),
    ("old folders that are no list", "[installation]", "[build]\nold_folders = '../2.0'\n[installation]", {},
     None, "R: build.old_folders: must be a list of folders, such as ['../2.0', '../1.9']"),
    ("an old folder of no name", "[installation]", "[build]\nold_folders = ['../2.0', '']\n[installation]", {},
     None, "R: build.old_folders: must name each folder in quotes"),
    ("steps in both files", "", "", {"steps.toml": STEPS}, "steps.toml",
     "steps.toml: file: the release file release.toml has [[file]] tables too; give the steps in one place"),
    ("unknown table in the steps file", RELEASE[RELEASE.index("[[file]]"):], "", {"steps.toml": "[meta]\n" + STEPS},
     "steps.toml", "steps.toml: meta: unknown table"),
    ("no steps at all", RELEASE[RELEASE.index("[[registry]]"):], "", {}, None,
     "R: file: no file steps and no registry steps: the patch would do nothing"),
]


def run(folder, steps=None):
    command = [sys.executable, GENERATOR, "release.toml", "out"]
    if steps:
        command += ["--steps", steps]
    return subprocess.run(command, cwd=folder, capture_output=True, text=True)


def make_release(folder, release, files):
    everything = {"release.toml": release, "notes.txt": "Poprawki\n"}
    everything.update(files)
    for name, data in everything.items():
        mode = "wb" if isinstance(data, bytes) else "w"
        with open(os.path.join(folder, name), mode, **({} if mode == "wb" else {"encoding": "utf-8"})) as f:
            f.write(data)


class Refusals(unittest.TestCase):
    def test_each_bad_value_stops_with_its_line(self):
        for what, old, new, files, steps, line in REFUSALS:
            with self.subTest(what), tempfile.TemporaryDirectory() as folder:
                self.assertIn(old, RELEASE)
                make_release(folder, RELEASE.replace(old, new, 1), files)
                result = run(folder, steps)
                expected = "release_gen: " + line.replace("R: ", "release.toml: ", 1) + "\n"
                self.assertEqual(result.stderr, expected)
                self.assertEqual(result.returncode, 1)
                self.assertFalse(os.path.exists(os.path.join(folder, "out")), "nothing is written")


class NameRules(unittest.TestCase):
    def test_the_table_of_cases(self):
        with open(NAME_CASES, encoding="utf-8") as f:
            rows = [line.rstrip("\n").split("\t") for line in f if line.strip() and not line.startswith("#")]
        self.assertTrue(rows)

        def decoded(field):
            return re.sub(r"\\x([0-9A-Fa-f]{2})", lambda m: chr(int(m.group(1), 16)), field)
        for row in rows:
            with self.subTest(row):
                self.assertEqual(len(row), 3)
                if row[0] == "part":
                    self.assertEqual(release_gen.name_part_fault(decoded(row[1])), "" if row[2] == "-" else row[2])
                else:
                    self.assertIn(row[0], ("same", "differ"))
                    same = release_gen.windows_folded(decoded(row[1])) == release_gen.windows_folded(decoded(row[2]))
                    self.assertEqual(same, row[0] == "same")


class Accepted(unittest.TestCase):
    def generate(self, release, files, steps=None):
        folder = self.enterContext(tempfile.TemporaryDirectory())
        make_release(folder, release, files)
        result = run(folder, steps)
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        return os.path.join(folder, "out")

    def read(self, out, name, mode="r"):
        with open(os.path.join(out, name), mode) as f:
            return f.read()

    def test_notes_get_crlf_line_ends_and_lose_a_bom(self):
        out = self.generate(RELEASE, {"notes.txt": "\ufeffa\nb\r\nc\rd\n"})
        self.assertIn('"a\\r\\n"\n"b\\r\\n"\n"c\\r\\n"\n"d\\r\\n"\n', self.read(out, "release_notes.inc"))

    def test_a_release_banner_is_taken_as_it_is(self):
        folder = self.enterContext(tempfile.TemporaryDirectory())
        banner = os.path.join(folder, "own.bmp")
        make_art.write_banner(banner, "Inna Gra", "3")
        with open(banner, "rb") as f:
            data = f.read()
        release = RELEASE.replace('release_notes = "notes.txt"', 'release_notes = "notes.txt"\nbanner = "own.bmp"')
        out = self.generate(release, {"own.bmp": data})
        self.assertEqual(self.read(out, "banner.bmp", "rb"), data)

    def test_version_resource_texts_are_utf16_escapes(self):
        release = RELEASE.replace('name = "Vantrell PL"', 'name = "\u0141\u00f3d\u017a 1A"')
        header = self.read(self.generate(release, {}), "release_version.h")
        self.assertIn("#define RELEASE_VERSION_NUMBERS 1, 1, 0, 0\n", header)
        self.assertIn('#define RELEASE_VERSION_TEXT L"1, 1, 0, 0"\n', header)
        # 'd' is a hex digit: the literal breaks so the escape before it
        # does not take it in.
        self.assertIn('#define RELEASE_TITLE L"\\x0141\\x00F3" L"d\\x017A 1A - PATCH 1.1"\n', header)

    def test_steps_file_takes_the_place_of_file_tables(self):
        release = RELEASE[:RELEASE.index("[[file]]")]
        manifest = self.read(self.generate(release, {"steps.toml": STEPS}, "steps.toml"), "shipped_manifest.cpp")
        self.assertIn('const char *const FILE_NAMES[] = {\n    "C.txt",\n};', manifest)

    def test_removal_steps_follow_the_file_steps_and_enter_the_stamp(self):
        release = RELEASE[:RELEASE.index("[[file]]")].replace(
            'registry_value = "INSTALL_PATH"', 'registry_value = "INSTALL_PATH"\nkeep = [\'Zapis\\gra.sav\']')
        steps = STEPS + "[[remove]]\nname = 'Stary\\plik.dat'\n"
        manifest = self.read(self.generate(release, {"steps.toml": steps}, "steps.toml"), "shipped_manifest.cpp")
        self.assertIn('const char *const FILE_NAMES[] = {\n    "C.txt",\n    "Stary\\\\plik.dat",\n};', manifest)
        self.assertIn("static const RemovalStep REMOVAL_STEPS[] = {\n    {1},\n};", manifest)
        self.assertIn("    1, REGISTRY_STEPS,\n    1, REMOVAL_STEPS,\n};", manifest)
        # The figures the seal's test computes with seal_manifest_crc
        # (tests/builder/seal_test.cpp).
        diffs = [("diff", "Gra.exe", 0, "")]
        extracts = [("extract", "Dane\\tekst.lng", 1, ""), ("extract", "szum.bin", 2, "")]
        names = ["Gra.exe", "Dane\\tekst.lng", "szum.bin"]
        self.assertEqual(release_gen.manifest_crc(diffs, extracts, 0, names, []), 0x89757b08)
        self.assertEqual(release_gen.manifest_crc(diffs, extracts, 0, names + ["Stary\\plik.dat"],
                                                  [("remove", "Stary\\plik.dat", None, "")]), 0x27189c7b)
        # A file the release keeps is never removed: the steps file's
        # removal is left out, the release file's own is refused.
        steps = STEPS + "[[remove]]\nname = 'zapis\\GRA.sav'\n"
        manifest = self.read(self.generate(release, {"steps.toml": steps}, "steps.toml"), "shipped_manifest.cpp")
        self.assertNotIn("REMOVAL_STEPS", manifest)
        self.assertNotIn("GRA.sav", manifest)
        folder = self.enterContext(tempfile.TemporaryDirectory())
        make_release(folder, release + "[[remove]]\nname = 'zapis\\GRA.sav'\n", {})
        result = run(folder, None)
        self.assertEqual(result.returncode, 1)
        self.assertIn("release.toml: remove[1].name: is a file installation.keep keeps", result.stderr)
        # A keep entry that a step's file lies below is a folder: refused
        # with its line, in a steps file's removal and a file step alike.
        for kept, table in (("'stary'", "[[remove]]\nname = 'Stary\\plik.dat'\n"),
                            ("'dane'", "[[file]]\nkind = 'extract'\nname = 'Dane\\x.ini'\nchunk = 0\n")):
            folder = self.enterContext(tempfile.TemporaryDirectory())
            make_release(folder, release.replace("keep = ['Zapis\\gra.sav']", "keep = [%s]" % kept),
                         {"steps.toml": STEPS + table})
            result = run(folder, "steps.toml")
            self.assertEqual(result.returncode, 1, result.stderr)
            self.assertIn("release.toml: installation.keep: %s is a folder (" % kept.strip("'"), result.stderr)
            self.assertIn("not a file; keep lists files, each by its own name", result.stderr)

    def test_registry_steps_alone_need_no_file_table(self):
        release = RELEASE[:RELEASE.index("[[file]]")]
        manifest = self.read(self.generate(release, {}), "shipped_manifest.cpp")
        self.assertIn("const uint32_t FILE_NAME_COUNT = 0;", manifest)
        self.assertIn("    0, nullptr,\n    0, nullptr,\n    1, REGISTRY_STEPS,\n", manifest)


if __name__ == "__main__":
    unittest.main()
