#!/usr/bin/env python3
"""Makes the build-time constants of one release from its release file.

Usage: release_gen.py RELEASE.toml OUTDIR [--steps STEPS.toml]

The release file (TOML; examples/vantrell-1.1/release.toml shows and
explains every key) names the product, the registry value that holds the
install folder, the mutex, the version resource numbers, the release notes,
the banner and the registry steps; the file steps come from its [[file]]
tables or from STEPS.toml (the same [[file]] tables and nothing else, as
wyxpack plan writes them), never from both; so do the removal steps, from
[[remove]] tables (name: a file the old version has and the new one does
not). [installation] keep lists files that must stay: no removal step may
name one, and none is a folder that a step's file lies below. A release built from several old versions (wyxpack plan with
--old given more than once) or rebuilding a moved file gives a difference
step [[file.source]] tables, each an old content it accepts, tried in the
order listed: name (the file holding it, the step's own or another), old
(the old folder, counted from 1 in --old order) and chunk (the chunk that
rebuilds the step's file from it; the first source's is the step's); a
removal step [[remove.source]] tables with old alone. The optional [build]
table's old_folders lists, for scripts/make-patch.sh, the old folders
(relative to the release file's folder) when no --old is given; it is
only checked here. Writes into OUTDIR:

  shipped_manifest.cpp  the file-name table, g_target_paths and
                        SHIPPED_MANIFEST (update/manifest.h), in the run
                        order: all difference steps, then all extraction
                        steps, then removal steps, then registry steps, each
                        kind in the order its tables are listed
  release_texts.cpp     the texts that name the product or its version
                        (messages/catalogue.h) and the registry key, value and
                        mutex name (update/release.h)
  release_notes.inc     the release notes as one C string literal
  release_version.h     the version resource's numbers and texts, for
                        resources/patch.rc
  banner.bmp, patch.ico the release's banner, or one drawn by
                        resources/make_art.py from the name and version; the
                        icon
  release.d             the files read, as a make depfile

Every text is written as code page 1250 escapes with its plain text in a
comment beside it. A value that the patcher cannot carry stops the run with
one line "release_gen: FILE: KEY: what is wrong" (or "release_gen: FILE:
what is wrong" for the file as a whole) on standard error, exit status 1,
and nothing written. KEY names a table's key as "product.name"; the tables
of a list are counted from 1 as listed: "file[2].name".
"""
import os
import sys
import tomllib
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "resources"))
import cp1250_literal  # noqa: E402
import make_art  # noqa: E402

# The longest texts each place takes, in characters (code page 1250 bytes).
NAME_LIMIT = 40          # the product's name: fits the banner, in six texts
VERSION_LIMIT = 16       # the version, in the title and on the banner
KEY_LIMIT = 255          # a registry key path below its root
VALUE_NAME_LIMIT = 255   # a registry value's name
DATA_LIMIT = 2047        # a registry step's string
MUTEX_LIMIT = 259        # a mutex name: MAX_PATH with its terminator
NOTES_LIMIT = 30000      # the release notes, CR LF line ends counted


def builder_limit(name):
    """One of the limits the builder and this generator share, read from
    builder/release_limits.h, where it is said once."""
    header = os.path.join(os.path.dirname(HERE), "builder", "release_limits.h")
    with open(header, encoding="utf-8") as f:
        for line in f:
            words = line.split()
            if words[:3] == ["const", "uint32_t", name] and len(words) == 5 and words[3] == "=":
                return int(words[4].rstrip(";"))
    raise LookupError("%s: no line 'const uint32_t %s = DIGITS;'" % (header, name))


# A file name must fit MAX_PATH (260 with the terminator) behind an install
# folder and a backslash.
INSTALL_FOLDER_ALLOWANCE = builder_limit("RELEASE_INSTALL_FOLDER")
FILE_NAME_LIMIT = 260 - 1 - INSTALL_FOLDER_ALLOWANCE - 1
# Chunk indices wyxpack can lay out.
CHUNK_INDEX_LIMIT = builder_limit("RELEASE_CHUNK_INDEX_LIMIT")
# Old folders one release may be built from.
OLD_FOLDER_LIMIT = builder_limit("RELEASE_OLD_FOLDER_LIMIT")

ROOTS = ["HKCR", "HKCU", "HKLM", "HKU", "HKPD", "HKCC", "HKDD", "HKPT", "HKPN"]
KINDS = ["diff", "extract"]
DEVICE_NAMES = ["CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"] + ["COM%d" % i for i in range(1, 10)] + \
    ["LPT%d" % i for i in range(1, 10)]
BANNER_SIZE = (380, 69)

# The release's tables and their keys: True when the key must be given.
TABLES = {
    "product": {"name": True, "version": True},
    "installation": {"registry_key": True, "registry_value": True, "keep": False},
    "patcher": {"mutex": True, "file_version": True, "release_notes": True, "banner": False},
}
LIST_TABLES = {
    "registry": {"root": True, "key": True, "value": True, "data": True},
    "file": {"kind": True, "name": True, "chunk": True, "source": False},
    "remove": {"name": True, "source": False},
}
# Tables a release file may leave out: [build] names, for
# scripts/make-patch.sh, the old folders the patch is made from.
OPTIONAL_TABLES = {
    "build": {"old_folders": False},
}
SOURCE_TABLES = {
    "file": {"name": True, "old": True, "chunk": True},
    "remove": {"old": True},
}


def fail(file, key, what):
    """Stops the run with the one line that says what is wrong. Characters
    that would break or hide it (a line end in a file name, say) are shown
    as escapes."""
    where = "%s: %s" % (file, key) if key else file
    line = "release_gen: %s: %s" % (where, what)
    line = "".join(ch if ch.isprintable() else ascii(ch)[1:-1] for ch in line)
    sys.stderr.write(line + "\n")
    sys.exit(1)


def show(ch):
    return "%r (U+%04X)" % (ch, ord(ch))


def check_text(file, key, value, limit, empty=False, format_part=False):
    """Checks a text that the patcher stores as code page 1250 bytes;
    returns it."""
    if not isinstance(value, str):
        fail(file, key, "must be a text in quotes")
    if not value and not empty:
        fail(file, key, "must not be empty")
    for ch in value:
        if ord(ch) < 32 or 127 <= ord(ch) < 160:
            fail(file, key, "holds the control character %s" % show(ch))
        try:
            ch.encode("cp1250")
        except UnicodeEncodeError:
            fail(file, key, "%s is outside code page 1250" % show(ch))
    if format_part and "%" in value:
        # The text goes into formats (the found status): a '%' there would
        # be read as a conversion.
        fail(file, key, "holds '%', which the texts it goes into would read as a format")
    data = value.encode("cp1250")
    if len(data) > limit:
        fail(file, key, "is %d characters long; at most %d fit" % (len(data), limit))
    return value


def check_key_path(file, key, value):
    check_text(file, key, value, KEY_LIMIT)
    if value.startswith("\\") or value.endswith("\\") or "\\\\" in value:
        fail(file, key, "must be a key path such as 'Software\\Maker\\Game', "
             "with no empty part between backslashes")
    return value


def check_table(file, table, name, keys):
    """Refuses an unknown or missing key of one table."""
    if not isinstance(table, dict):
        fail(file, name, "must be a table")
    for k in table:
        if k not in keys:
            fail(file, "%s.%s" % (name, k), "unknown key")
    for k, needed in keys.items():
        if needed and k not in table:
            fail(file, "%s.%s" % (name, k), "missing")


def windows_folded(name):
    """name with every letter in upper case, as Windows compares file names
    (beyond ASCII too): the upper-case form of a character where it is one
    character of code page 1250, else the character itself. The builder
    folds the same way (builder/pack_names.cpp)."""
    out = []
    for ch in name:
        up = ch.upper()
        try:
            out.append(up if len(up) == 1 and up.encode("cp1250") else ch)
        except UnicodeEncodeError:
            out.append(ch)
    return "".join(out)


def name_part_fault(part):
    """What Windows or the patcher cannot take in one part of a file name,
    as the builder says it (builder/pack_names.h: the same rules in the same
    order); the empty text when the part is fine."""
    for ch in part:
        if ord(ch) < 0x20 or ord(ch) == 0x7F:
            return "holds the control character U+%04X" % ord(ch)
    for ch in part:
        if ch in '<>:"/\\|?*':
            return "holds '%s', which Windows names cannot" % ch
    if part.endswith(".") or part.endswith(" "):
        return "ends in '.' or ' ', which Windows drops"
    # Windows reads a device name in the part before the first '.', the
    # blanks before that '.' dropped.
    folded = windows_folded(part)
    base = folded.split(".")[0].rstrip(" ")
    if base in DEVICE_NAMES:
        return "is read as the device name %s on Windows" % base
    digits = len(folded[3:]) - len(folded[3:].lstrip("0123456789ABCDEF"))
    if folded.startswith("WYX") and 1 <= digits <= 4 and folded[3 + digits:] == ".TMP":
        return ("is named like the patcher's temporary files (wyx, 1 to 4 hex digits, .tmp), which it "
                "deletes as leftovers")
    return ""


def check_file_name(file, key, value):
    """A target path below the install folder: '\\' between folders."""
    check_text(file, key, value, FILE_NAME_LIMIT)
    if "/" in value:
        fail(file, key, "uses '/'; folders are separated by '\\'")
    if value.startswith("\\") or ":" in value[1:2]:
        fail(file, key, "must be relative to the install folder")
    for part in value.split("\\"):
        if part in ("", ".", ".."):
            fail(file, key, "has an empty, '.' or '..' part")
        fault = name_part_fault(part)
        if fault:
            fail(file, key, "the part '%s' %s" % (part, fault))
    return value


def check_side_file(file, key, value):
    """A file the release file names beside itself (its notes, its banner)."""
    if not isinstance(value, str) or not value:
        fail(file, key, "must be a file name in quotes")
    for ch in value:
        if ord(ch) < 32 or 127 <= ord(ch) < 160:
            fail(file, key, "holds the control character %s" % show(ch))


def check_count(file, key, value, low, high):
    if not isinstance(value, int) or isinstance(value, bool):
        fail(file, key, "must be a whole number")
    if not low <= value <= high:
        fail(file, key, "%d is out of range %d to %d" % (value, low, high))
    return value


def load(file, what):
    try:
        with open(file, "rb") as f:
            return tomllib.load(f)
    except FileNotFoundError:
        fail(file, None, "no such %s" % what)
    except OSError as e:
        fail(file, None, "cannot be read: %s" % e.strerror)
    except (tomllib.TOMLDecodeError, UnicodeDecodeError) as e:
        fail(file, None, "not TOML: %s" % e)
    except ValueError:
        # Python refuses to read integers of more than a few thousand digits.
        fail(file, None, "not TOML the patcher can take: a number has too many digits")
    except RecursionError:
        fail(file, None, "not TOML the patcher can take: arrays or tables nested too deep")


def read_sources(file, table, where, kind):
    """The [[file.source]] or [[remove.source]] tables of one step as
    (name or None, old folder from 0, chunk or None, where)."""
    listed = table.get("source", [])
    if not isinstance(listed, list) or not all(isinstance(t, dict) for t in listed):
        fail(file, where + ".source", "must be [[%s.source]] tables" % kind)
    if listed and kind == "file" and table["kind"] != "diff":
        fail(file, where + ".source", "only a difference step has sources; an extraction step writes its "
             "file whatever it holds")
    sources = []
    for i, source in enumerate(listed, 1):
        at = "%s.source[%d]" % (where, i)
        check_table(file, source, at, SOURCE_TABLES[kind])
        old = check_count(file, at + ".old", source["old"], 1, OLD_FOLDER_LIMIT) - 1
        if kind == "remove":
            sources.append((None, old, None, at))
            continue
        name = check_file_name(file, at + ".name", source["name"])
        chunk = check_count(file, at + ".chunk", source["chunk"], 0, CHUNK_INDEX_LIMIT - 1)
        if i == 1 and chunk != table["chunk"]:
            fail(file, at + ".chunk", "is %d, but %s.chunk is %d: the first source's chunk is the step's"
                 % (chunk, where, table["chunk"]))
        sources.append((name, old, chunk, at))
    return sources


def read_steps(file, tables, removals):
    """The [[file]] tables as (kind, name, chunk, where, sources) and the
    [[remove]] tables as ("remove", name, None, where, sources), checked one
    by one; sources as read_sources gives them."""
    if not isinstance(tables, list):
        fail(file, "file", "must be [[file]] tables")
    if not isinstance(removals, list):
        fail(file, "remove", "must be [[remove]] tables")
    steps = []
    for i, table in enumerate(tables, 1):
        where = "file[%d]" % i
        check_table(file, table, where, LIST_TABLES["file"])
        kind = table["kind"]
        if kind not in KINDS:
            fail(file, where + ".kind", "must be \"diff\" or \"extract\"")
        name = check_file_name(file, where + ".name", table["name"])
        chunk = check_count(file, where + ".chunk", table["chunk"], 0, CHUNK_INDEX_LIMIT - 1)
        steps.append((kind, name, chunk, where, read_sources(file, table, where, "file")))
    for i, table in enumerate(removals, 1):
        where = "remove[%d]" % i
        check_table(file, table, where, LIST_TABLES["remove"])
        name = check_file_name(file, where + ".name", table["name"])
        steps.append(("remove", name, None, where, read_sources(file, table, where, "remove")))
    # Windows names are the same in any letter case.
    seen = {}
    for kind, name, chunk, where, sources in steps:
        folded = windows_folded(name)
        if folded in seen:
            other_where, other = seen[folded]
            if other == name:
                fail(file, where + ".name", "names the same file as %s.name" % other_where)
            fail(file, where + ".name", "differs from %s.name only in letter case" % other_where)
        seen[folded] = (where, name)
    # A source under another name: the same file as a step's only when
    # spelt alike, and still old when its step reads it (the difference
    # steps run first, in the order listed).
    diffs = [s for s in steps if s[0] == "diff"]
    for number, (kind, name, chunk, where, sources) in enumerate(diffs):
        for source_name, old, source_chunk, at in sources:
            folded = windows_folded(source_name)
            if folded not in seen:
                continue
            other_where, other = seen[folded]
            if other != source_name:
                fail(file, at + ".name", "differs from %s.name only in letter case" % other_where)
            if other != name and any(d[1] == other for d in diffs[:number]):
                fail(file, at + ".name", "is the file %s writes, before this step reads it" % other_where)
    return steps


def read_registry(file, tables):
    if not isinstance(tables, list):
        fail(file, "registry", "must be [[registry]] tables")
    steps = []
    for i, table in enumerate(tables, 1):
        where = "registry[%d]" % i
        check_table(file, table, where, LIST_TABLES["registry"])
        root = table["root"]
        if root not in ROOTS:
            fail(file, where + ".root", "must be one of " + ", ".join(ROOTS))
        key = check_key_path(file, where + ".key", table["key"])
        value = check_text(file, where + ".value", table["value"], VALUE_NAME_LIMIT)
        data = check_text(file, where + ".data", table["data"], DATA_LIMIT, empty=True)
        steps.append((root, key, value, data))
    return steps


def read_notes(file, key, path):
    """The release notes: UTF-8 text, lines ended by CR LF."""
    # A character of the notes takes at most 3 bytes of UTF-8 (a line end 1
    # byte for 2 characters), so a longer file cannot fit: said before it is
    # read and decoded.
    most = 3 * NOTES_LIMIT + 3
    try:
        with open(path, "rb") as f:
            raw = f.read(most + 1)
    except OSError:
        fail(file, key, "no file %s" % path)
    if len(raw) > most:
        fail(file, key, "%s is more than %d bytes long; at most %d characters fit the dialog's text box"
             % (path, most, NOTES_LIMIT))
    try:
        text = raw.decode("utf-8")
    except UnicodeDecodeError as e:
        fail(file, key, "%s is not UTF-8 (byte %d)" % (path, e.start))
    if text.startswith("\ufeff"):
        text = text[1:]
    lines = text.replace("\r\n", "\n").replace("\r", "\n").split("\n")
    for number, line in enumerate(lines, 1):
        for ch in line:
            if (ord(ch) < 32 and ch != "\t") or 127 <= ord(ch) < 160:
                fail(file, key, "%s line %d holds the control character %s" % (path, number, show(ch)))
            try:
                ch.encode("cp1250")
            except UnicodeEncodeError:
                fail(file, key, "%s line %d: %s is outside code page 1250" % (path, number, show(ch)))
    notes = "\r\n".join(lines)
    if len(notes.encode("cp1250")) > NOTES_LIMIT:
        fail(file, key, "%s is %d characters long; at most %d fit the dialog's text box"
             % (path, len(notes.encode("cp1250")), NOTES_LIMIT))
    return notes


def banner_fits(data):
    """True when data is a BMP file the dialog shows whole: the banner's
    size, an information header of 40, 108 or 124 bytes, one plane, 1, 4, 8,
    16, 24 or 32 bits a pixel, uncompressed, its palette and every row of
    pixels inside the file."""
    def number(at, size, signed=False):
        return int.from_bytes(data[at:at + size], "little", signed=signed)
    if len(data) < 54 or data[:2] != b"BM":
        return False
    header, width, height = number(14, 4), number(18, 4, True), number(22, 4, True)
    planes, bits, compression, colours = number(26, 2), number(28, 2), number(30, 4), number(46, 4)
    if header not in (40, 108, 124) or (width, abs(height)) != BANNER_SIZE or planes != 1:
        return False
    if bits not in (1, 4, 8, 16, 24, 32) or compression != 0:
        return False
    if bits <= 8:
        palette = colours or 1 << bits
        if palette > 1 << bits:
            return False
    else:
        palette = colours
    pixels = number(10, 4)
    row = (width * bits + 31) // 32 * 4
    return 14 + header + 4 * palette <= pixels and pixels + row * abs(height) <= len(data)


def read_banner(file, key, path):
    """The bytes of a release's own banner: a BMP of the banner's size that
    the dialog can show."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError:
        fail(file, key, "no file %s" % path)
    if not banner_fits(data):
        fail(file, key, "%s is not a whole uncompressed BMP of %d x %d pixels (1, 4, 8, 16, 24 or 32 bits a "
             "pixel)" % ((path,) + BANNER_SIZE))
    return data


def read_release(file, steps_file):
    """Everything the generated files hold, checked."""
    release = load(file, "release file")
    for name in release:
        if name not in TABLES and name not in LIST_TABLES and name not in OPTIONAL_TABLES:
            fail(file, name, "unknown table" if isinstance(release[name], (dict, list)) else "unknown key")
    for name, keys in TABLES.items():
        if name not in release:
            fail(file, name, "missing table [%s]" % name)
        check_table(file, release[name], name, keys)
    for name, keys in OPTIONAL_TABLES.items():
        if name in release:
            check_table(file, release[name], name, keys)
    # The old folders make-patch takes when it is given no --old: only
    # checked here, as the names of files beside this one are.
    old_folders = release.get("build", {}).get("old_folders", [])
    if not isinstance(old_folders, list) or not old_folders and "old_folders" in release.get("build", {}):
        fail(file, "build.old_folders", "must be a list of folders, such as ['../2.0', '../1.9']")
    if len(old_folders) > OLD_FOLDER_LIMIT:
        fail(file, "build.old_folders", "names %d folders; at most %d" % (len(old_folders), OLD_FOLDER_LIMIT))
    for old_folder in old_folders:
        if not isinstance(old_folder, str) or not old_folder:
            fail(file, "build.old_folders", "must name each folder in quotes")
        for ch in old_folder:
            if ord(ch) < 32 or 127 <= ord(ch) < 160:
                fail(file, "build.old_folders", "holds the control character %s" % show(ch))
    product, installation, patcher = release["product"], release["installation"], release["patcher"]
    folder = os.path.dirname(file)

    r = {}
    r["name"] = check_text(file, "product.name", product["name"], NAME_LIMIT, format_part=True)
    r["version"] = check_text(file, "product.version", product["version"], VERSION_LIMIT,
                              format_part=True)
    r["install_key"] = check_key_path(file, "installation.registry_key", installation["registry_key"])
    r["install_value"] = check_text(file, "installation.registry_value", installation["registry_value"],
                                    VALUE_NAME_LIMIT)
    r["mutex"] = check_text(file, "patcher.mutex", patcher["mutex"], MUTEX_LIMIT)
    if "\\" in r["mutex"]:
        fail(file, "patcher.mutex", "holds '\\'; the mutex takes no namespace prefix")
    numbers = patcher["file_version"]
    if not isinstance(numbers, list) or len(numbers) != 4:
        fail(file, "patcher.file_version", "must be four whole numbers, such as [1, 1, 0, 0]")
    r["file_version"] = [check_count(file, "patcher.file_version", n, 0, 65535) for n in numbers]

    check_side_file(file, "patcher.release_notes", patcher["release_notes"])
    r["notes_file"] = os.path.join(folder, patcher["release_notes"])
    r["notes"] = read_notes(file, "patcher.release_notes", r["notes_file"])
    r["banner_file"] = None
    if "banner" in patcher:
        check_side_file(file, "patcher.banner", patcher["banner"])
        r["banner_file"] = os.path.join(folder, patcher["banner"])
        r["banner"] = read_banner(file, "patcher.banner", r["banner_file"])
    else:
        for key in ("name", "version"):
            ch = make_art.undrawable(r[key])
            if ch:
                fail(file, "product." + key, "the banner cannot draw %s; give [patcher] banner" % show(ch))

    keep = installation.get("keep", [])
    if not isinstance(keep, list):
        fail(file, "installation.keep", "must be a list of file names, such as [\"Zapis\\\\gra.sav\"]")
    kept = {windows_folded(check_file_name(file, "installation.keep", n)) for n in keep}
    r["registry"] = read_registry(file, release.get("registry", []))
    if steps_file:
        for table in ("file", "remove"):
            if table in release:
                fail(steps_file, table, "the release file %s has [[%s]] tables too; give the steps in one place"
                     % (file, table))
        steps = load(steps_file, "steps file")
        for name in steps:
            if name not in ("file", "remove"):
                fail(steps_file, name, "unknown table" if isinstance(steps[name], (dict, list)) else "unknown key")
        steps_from = steps_file
        steps = read_steps(steps_file, steps.get("file", []), steps.get("remove", []))
    else:
        steps_from = file
        steps = read_steps(file, release.get("file", []), release.get("remove", []))
    # A keep entry names a file: one that a step's file lies below is a
    # folder, whose files the steps would write or remove.
    for n in keep:
        folder = windows_folded(n) + "\\"
        for kind, name, chunk, where, sources in steps:
            below = [name] + [source[0] for source in sources or [] if source and source[0]]
            hit = next((b for b in below if windows_folded(b).startswith(folder)), None)
            if hit:
                fail(file, "installation.keep", "%s is a folder (%s.name holds %s below it), not a file; keep "
                     "lists files, each by its own name" % (n, where, hit))
    # A steps file removes what plan found only in OLDDIR: the release file
    # keeps what must stay. A release file that keeps and removes one file
    # contradicts itself.
    for kind, name, chunk, where, sources in steps:
        if kind == "remove" and windows_folded(name) in kept and not steps_file:
            fail(steps_from, where + ".name", "is a file installation.keep keeps")
    steps = [s for s in steps if s[0] != "remove" or windows_folded(s[1]) not in kept]
    r["files"] = [s for s in steps if s[0] != "remove"]
    r["removals"] = [s for s in steps if s[0] == "remove"]
    if not r["files"] and not r["registry"] and not r["removals"]:
        fail(steps_file or file, "file", "no file steps and no registry steps: the patch would do nothing")
    return r


# The generated files.

def comment_text(text):
    """text in plain letters for a comment, as the catalogue shows texts."""
    quoted = text.replace("\\", "\\\\").replace("\"", "\\\"").replace("\n", "\\n").replace("\r", "\\r")
    return "\"" + quoted.replace("*/", "*\\/") + "\""


def c_text(text):
    """A literal of text's code page 1250 bytes; a comment gives the plain
    text when the literal shows it otherwise."""
    literal = cp1250_literal.literal(text)
    plain = comment_text(text)
    return literal, (None if plain == literal else plain)


def definition(name, text):
    literal, plain = c_text(text)
    head = "/* %s */\n" % plain if plain else ""
    return "%sconst char %s[] = %s;\n" % (head, name, literal)


def texts_source(r, origin):
    name, version = r["name"], r["version"]
    out = [
        "#include \"messages/catalogue.h\"\n",
        "#include \"update/release.h\"\n",
        "\n",
        "/* The texts of the release %s: written by scripts/release_gen.py;\n"
        "   edit the release file instead. */\n" % origin,
        "\n",
        definition("MSG_TITLE", "%s - PATCH %s" % (name, version)),
        "\n",
        definition("MSG_OUT_OF_MEMORY", "Za ma\u0142o pami\u0119ci do przeprowadzenia\n"
                                        "procesu aktualizacji %s." % name),
        definition("MSG_REGISTRY_READ_FAILED", "Nie mo\u017cna odczyta\u0107 z rejestru\n"
                                               "informacji o grze %s." % name),
        "\n",
        definition("STATUS_NOT_INSTALLED", "Gra %s nie jest zainstalowana." % name),
        definition("STATUS_FOUND", "Znaleziono gr\u0119 %s w katalogu \"%%s\"" % name),
        definition("STATUS_RUNNING", "Trwa uaktualnianie %s" % name),
        definition("STATUS_FAILED", "Uaktualnienie gry %s nie powiod\u0142o si\u0119" % name),
        definition("STATUS_SUCCEEDED", "Uaktualnienie gry %s zako\u0144czone pomy\u015blnie" % name),
        "\n",
        definition("INSTALL_KEY", r["install_key"]),
        definition("INSTALL_VALUE", r["install_value"]),
        definition("GUARD_MUTEX_NAME", r["mutex"]),
    ]
    return "".join(out)


def notes_include(r, origin):
    out = ["/* The release notes of %s: written by scripts/release_gen.py. */\n" % origin]
    lines = r["notes"].split("\r\n")
    for i, line in enumerate(lines):
        text = line + ("\r\n" if i + 1 < len(lines) else "")
        if not text:
            continue
        literal, plain = c_text(text)
        if plain:
            out.append("/* %s */\n" % plain)
        out.append(literal + "\n")
    if not r["notes"]:
        out.append("\"\"\n")
    return "".join(out)


def manifest_crc(diffs, extracts, registry_count, names, removals, diff_sources=(), removal_sources=()):
    """The CRC-32 that binds a seal to these tables, as seal_manifest_crc
    (update/manifest_seal.cpp) computes it: little-endian words of each step
    table's count and its steps' target and chunk, the registry step count,
    the file-name count, then every name's code page 1250 bytes and
    terminator; with removal steps, their count and each one's target; with
    listed sources (each (step, file, chunk, old folder)), the count of the
    difference steps' and each one's step, file and chunk, then the same of
    the removal steps'."""
    def word(crc, value):
        return zlib.crc32(value.to_bytes(4, "little"), crc)
    crc = 0
    for first, steps in ((0, diffs), (len(diffs), extracts)):
        crc = word(crc, len(steps))
        for i, step in enumerate(steps):
            crc = word(word(crc, first + i), step[2])
    crc = word(crc, registry_count)
    crc = word(crc, len(names))
    for name in names:
        crc = zlib.crc32(name.encode("cp1250") + b"\0", crc)
    if removals:
        crc = word(crc, len(removals))
        for i in range(len(removals)):
            crc = word(crc, len(diffs) + len(extracts) + i)
    if diff_sources or removal_sources:
        for table in (diff_sources, removal_sources):
            crc = word(crc, len(table))
            for step, file_index, chunk, old in table:
                crc = word(word(word(crc, step), file_index), chunk)
    return crc


def source_tables(diffs, removals, ordered):
    """The names no step writes that sources read (in the order first
    listed) and the OldSource tables of the difference and removal steps
    as (step, file, chunk, old folder), by the file-name table ordered
    followed by those names."""
    index = {step[1]: i for i, step in enumerate(ordered)}
    extra = []
    diff_sources, removal_sources = [], []
    for number, step in enumerate(diffs):
        for name, old, chunk, at in step[4]:
            if name not in index:
                index[name] = len(ordered) + len(extra)
                extra.append(name)
            diff_sources.append((number, index[name], chunk, old))
    for number, step in enumerate(removals):
        for name, old, chunk, at in step[4]:
            removal_sources.append((number, index[step[1]], 0, old))
    return extra, diff_sources, removal_sources


def manifest_source(r, origin):
    diffs = [f for f in r["files"] if f[0] == "diff"]
    extracts = [f for f in r["files"] if f[0] == "extract"]
    removals = r["removals"]
    ordered = diffs + extracts + removals
    extra, diff_sources, removal_sources = source_tables(diffs, removals, ordered)
    names = [f[1] for f in ordered] + extra
    out = [
        "#include \"payload/seal.h\"\n",
        "#include \"update/manifest.h\"\n",
        "#include \"update/registry_roots.h\"\n",
        "\n",
        "/* The manifest of the release %s: written by scripts/release_gen.py;\n"
        "   edit the release or steps file instead. File names in run order:\n"
        "   the difference steps, then the extraction steps%s%s. */\n"
        % (origin, ", then the removal steps" if removals else "",
           ",\n   then the other files that sources read" if extra else ""),
        "\n",
    ]
    if names:
        out.append("const char *const FILE_NAMES[] = {\n")
        for name in names:
            literal, plain = c_text(name)
            out.append("    %s,%s\n" % (literal, " /* %s */" % plain if plain else ""))
        out.append("};\n\n")
        out.append("const uint32_t FILE_NAME_COUNT = sizeof FILE_NAMES / sizeof FILE_NAMES[0];\n\n")
        out.append("/* Filled by locate_installation. */\n")
        out.append("char *g_target_paths[sizeof FILE_NAMES / sizeof FILE_NAMES[0]];\n\n")
    else:
        out.append("/* No file steps: one unused entry, as C++ has no empty arrays. */\n")
        out.append("const char *const FILE_NAMES[1] = {nullptr};\n\n")
        out.append("const uint32_t FILE_NAME_COUNT = 0;\n\n")
        out.append("char *g_target_paths[1];\n\n")

    def table(name, steps, first):
        if not steps:
            return
        cells = ", ".join("{%d, %d}" % (first + i, s[2]) for i, s in enumerate(steps))
        out.append("static const FileStep %s[] = {\n    %s,\n};\n\n" % (name, cells))

    table("DIFF_STEPS", diffs, 0)
    table("EXTRACT_STEPS", extracts, len(diffs))
    if removals:
        cells = ", ".join("{%d}" % (len(diffs) + len(extracts) + i) for i in range(len(removals)))
        out.append("static const RemovalStep REMOVAL_STEPS[] = {\n    %s,\n};\n\n" % cells)
    for table_name, sources in (("DIFF_SOURCES", diff_sources), ("REMOVAL_SOURCES", removal_sources)):
        if sources:
            out.append("/* {step, file, chunk, old folder}: the old contents each step accepts. */\n")
            out.append("static const OldSource %s[] = {\n" % table_name)
            out.extend("    {%d, %d, %d, %d},\n" % source for source in sources)
            out.append("};\n\n")
    if r["registry"]:
        out.append("static const RegistryStep REGISTRY_STEPS[] = {\n")
        for root, key, value, data in r["registry"]:
            parts = [c_text(t) for t in (key, value, data)]
            if any(p[1] for p in parts):
                out.append("    /* %s */\n" % ", ".join(p[1] or p[0] for p in parts))
            out.append("    {ROOT_KEY_%s, %s, %s, REGISTRY_STRING_TYPE, %s},\n"
                       % (root, parts[0][0], parts[1][0], parts[2][0]))
        out.append("};\n\n")

    def field(count, name):
        return "%d, %s," % (count, name if count else "nullptr")

    out.append("const PatchManifest SHIPPED_MANIFEST = {\n")
    out.append("    %s\n" % field(len(diffs), "DIFF_STEPS"))
    out.append("    %s\n" % field(len(extracts), "EXTRACT_STEPS"))
    out.append("    %s\n" % field(len(r["registry"]), "REGISTRY_STEPS"))
    if removals or diff_sources or removal_sources:
        out.append("    %s\n" % field(len(removals), "REMOVAL_STEPS"))
    if diff_sources or removal_sources:
        out.append("    %s\n" % field(len(diff_sources), "DIFF_SOURCES"))
        out.append("    %s\n" % field(len(removal_sources), "REMOVAL_SOURCES"))
    out.append("};\n\n")
    crc = manifest_crc(diffs, extracts, len(r["registry"]), names, removals, diff_sources, removal_sources)
    out.append("/* The stamp wyxpack build finds in the patcher's image: the CRC-32 of\n"
               "   these tables (seal_manifest_crc), so that a patch is never built for\n"
               "   this patcher by a wyxpack of another release. */\n")
    out.append("const volatile unsigned char MANIFEST_STAMP[SEAL_MANIFEST_STAMP_SIZE + 1] =\n")
    out.append("    SEAL_MANIFEST_STAMP_MAGIC \"%s\";\n"
               % "".join("\\x%02X" % b for b in crc.to_bytes(4, "little")))
    return "".join(out)


def rc_wide(text):
    """A resource-compiler wide literal of text: ASCII as it is, every other
    character as a four-digit escape, the literal broken after an escape
    that a hex digit follows."""
    out = ['L"']
    pending = False
    for ch in text:
        if pending and ch in "0123456789abcdefABCDEF":
            out.append('" L"')
        pending = False
        if ch in '"\\':
            out.append("\\" + ch if ch == "\\" else '""')
        elif 32 <= ord(ch) < 127:
            out.append(ch)
        else:
            out.append("\\x%04X" % ord(ch))
            pending = True
    out.append('"')
    return "".join(out)


def version_header(r, origin):
    numbers = ", ".join(str(n) for n in r["file_version"])
    title = "%s - PATCH %s" % (r["name"], r["version"])
    return (
        "/* The version resource of the release %s: written by\n"
        "   scripts/release_gen.py. Texts as UTF-16 escapes. */\n"
        "#define RELEASE_VERSION_NUMBERS %s\n"
        "#define RELEASE_VERSION_TEXT %s\n"
        "/* %s */\n"
        "#define RELEASE_TITLE %s\n" % (origin, numbers, rc_wide(numbers), comment_text(title), rc_wide(title)))


def depfile_path(path):
    return os.path.abspath(path).replace("\\", "\\\\").replace(" ", "\\ ")


def write(path, data):
    with open(path, "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode("utf-8"))


def main(argv):
    args = argv[1:]
    steps_file = None
    if "--steps" in args:
        at = args.index("--steps")
        if at + 1 >= len(args):
            sys.exit("usage: release_gen.py RELEASE.toml OUTDIR [--steps STEPS.toml]")
        steps_file = args[at + 1]
        del args[at:at + 2]
    if len(args) != 2:
        sys.exit("usage: release_gen.py RELEASE.toml OUTDIR [--steps STEPS.toml]")
    file, outdir = args
    r = read_release(file, steps_file)

    origin = os.path.basename(os.path.dirname(os.path.abspath(file))) + "/" + os.path.basename(file)
    os.makedirs(outdir, exist_ok=True)
    outputs = {
        "shipped_manifest.cpp": manifest_source(r, origin),
        "release_texts.cpp": texts_source(r, origin),
        "release_notes.inc": notes_include(r, origin),
        "release_version.h": version_header(r, origin),
    }
    for name, text in outputs.items():
        write(os.path.join(outdir, name), text)
    banner = os.path.join(outdir, "banner.bmp")
    if r["banner_file"]:
        write(banner, r["banner"])
    else:
        make_art.write_banner(banner, r["name"], r["version"])
    make_art.write_icon(os.path.join(outdir, "patch.ico"))

    read = [file, r["notes_file"], os.path.join(HERE, "cp1250_literal.py"), make_art.__file__]
    read += [p for p in (steps_file, r["banner_file"]) if p]
    targets = [os.path.join(outdir, n) for n in list(outputs) + ["banner.bmp", "patch.ico"]]
    write(os.path.join(outdir, "release.d"),
          " ".join(depfile_path(t) for t in targets) + ": " + " ".join(depfile_path(p) for p in read) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
