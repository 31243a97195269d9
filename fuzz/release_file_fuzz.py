#!/usr/bin/env python3
"""Fuzzer of the release file reader (scripts/release_gen.py).

    release_file_fuzz.py WORKDIR SEEDDIR (--runs N | --seconds S) [--seed X]

Every seed in SEEDDIR is a release file (*.toml) with the files it names
beside it. Each run takes one seed, changes it and gives the result to the
generator, in this process, as the build does: read, check, write the
generated files into WORKDIR/out. The changes are those a publisher's
editor can make: a value of another type or size (texts too long, with
control characters, with letters outside code page 1250, with '%'; numbers
out of range; tables and lists where a text belongs), a key removed, an
unknown key, a [[file]] table repeated or with another letter case, and
bytes of the file flipped, cut, repeated or inserted.

The generator must either succeed or stop with exit status 1 and exactly
one line "release_gen: ..." on its error output. Anything else (a Python
exception, another status, more or other output) is a finding: the input
goes to WORKDIR/finding-N.toml with what happened beside it in
WORKDIR/finding-N.txt. The last line tells the runs, how many were
accepted and refused, and the findings; the status is 1 when there was
one. The seed of the random choices is printed, and --seed repeats a run.
"""
import contextlib
import datetime
import io
import math
import os
import random
import shutil
import sys
import time
import tomllib
import traceback

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(TOP, "scripts"))
import release_gen  # noqa: E402


# Values a mutation puts in place of another.
def odd_values(rng):
    return [
        0, -1, 1, 65535, 65536, 2 ** 31 - 1, 2 ** 31, -2 ** 63, 2 ** 63 - 1,
        True, False, 1.5, math.inf, -math.inf, math.nan,
        datetime.date(2026, 12, 18), datetime.datetime(2026, 12, 18, 17, 0, 0),
        datetime.time(17, 0),
        "", " ", "x" * rng.choice([15, 16, 17, 40, 41, 255, 256, 2047, 2048, 30001]),
        "a\tb", "a\nb", "\x00", "\x7f", "\x85", "\u65e5\u672c", "\u0105\u0107\u0119\u0142", "\U0001F600",
        "%s", "100%", "\\", "a\\\\b", "\\Software\\X", "Software\\X\\", "C:\\x", "..\\x", ".\\x",
        "a/b", "CON", "con.txt", "a.", "a ", "a<b", "diff", "extract", "HKLM", "hklm", "HKEY_LOCAL_MACHINE",
        "release-notes.txt", "no-such-file.txt", "release.toml", "",
        [], [1, 1, 0], [1, 1, 0, 0, 0], [1, 1, 0, "0"], [-1, 0, 0, 0], [65536, 0, 0, 0], [[1], [2]],
        {}, {"x": 1}, {"kind": "diff"},
    ]


def paths(value, prefix=()):
    """Every place in a parsed file: (path, value) for tables, lists and leaves."""
    yield prefix, value
    if isinstance(value, dict):
        for k, v in value.items():
            yield from paths(v, prefix + (k,))
    elif isinstance(value, list):
        for i, v in enumerate(value):
            yield from paths(v, prefix + (i,))


def parent_of(doc, path):
    node = doc
    for step in path[:-1]:
        node = node[step]
    return node


def mutate_doc(doc, rng):
    places = [p for p, _ in paths(doc) if p]
    if not places:
        return
    for _ in range(rng.choice([1, 1, 1, 2, 3])):
        places = [p for p, _ in paths(doc) if p]
        if not places:
            return
        path = rng.choice(places)
        parent = parent_of(doc, path)
        step = path[-1]
        what = rng.randrange(7)
        if what <= 2:
            parent[step] = rng.choice(odd_values(rng))
        elif what == 3:
            del parent[step]
        elif what == 4 and isinstance(parent, dict):
            parent[rng.choice(["extra", "Name", "name ", "chunk", "kind", "banner"])] = rng.choice(odd_values(rng))
        elif what == 5 and isinstance(parent, list):
            parent.insert(rng.randrange(len(parent) + 1), parent[step] if rng.randrange(2) else
                          rng.choice(odd_values(rng)))
        else:
            value = parent[step]
            if isinstance(value, str) and value:
                i = rng.randrange(len(value))
                parent[step] = value[:i] + rng.choice(["", value[i].swapcase(), "\\", "%", "\u0142",
                                                       "\u65e5", value[i:]]) + value[i + 1:]
            elif isinstance(value, int) and not isinstance(value, bool):
                parent[step] = value + rng.choice([-1, 1, 2 ** 16, -2 ** 31, 2 ** 31])


def toml_value(value):
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, int):
        return str(value)
    if isinstance(value, float):
        if math.isnan(value):
            return "nan"
        if math.isinf(value):
            return "inf" if value > 0 else "-inf"
        return repr(value)
    if isinstance(value, (datetime.datetime, datetime.date, datetime.time)):
        return value.isoformat()
    if isinstance(value, str):
        out = []
        for ch in value:
            if ch == "\\":
                out.append("\\\\")
            elif ch == '"':
                out.append('\\"')
            elif ord(ch) < 32 or ord(ch) == 127:
                out.append("\\u%04X" % ord(ch))
            else:
                out.append(ch)
        return '"' + "".join(out) + '"'
    if isinstance(value, list):
        return "[" + ", ".join(toml_value(v) for v in value) + "]"
    if isinstance(value, dict):
        return "{" + ", ".join("%s = %s" % (toml_key(k), toml_value(v)) for k, v in value.items()) + "}"
    raise ValueError("no TOML for %r" % (value,))


def toml_key(key):
    if key and all(ch.isascii() and (ch.isalnum() or ch in "_-") for ch in key):
        return key
    return toml_value(key)


def toml_text(doc):
    """doc as TOML: leaves first, then tables, then arrays of tables."""
    lines = []
    for k, v in doc.items():
        if not isinstance(v, dict) and not (isinstance(v, list) and v and all(isinstance(t, dict) for t in v)):
            lines.append("%s = %s" % (toml_key(k), toml_value(v)))
    for k, v in doc.items():
        if isinstance(v, dict):
            lines.append("[%s]" % toml_key(k))
            lines.extend("%s = %s" % (toml_key(a), toml_value(b)) for a, b in v.items())
    for k, v in doc.items():
        if isinstance(v, list) and v and all(isinstance(t, dict) for t in v):
            for table in v:
                lines.append("[[%s]]" % toml_key(k))
                lines.extend("%s = %s" % (toml_key(a), toml_value(b)) for a, b in table.items())
    return ("\n".join(lines) + "\n").encode("utf-8")


def mutate_bytes(data, rng):
    data = bytearray(data)
    for _ in range(rng.choice([1, 1, 2, 4])):
        what = rng.randrange(5)
        at = rng.randrange(len(data) + 1)
        if what == 0 and data:
            data[min(at, len(data) - 1)] ^= 1 << rng.randrange(8)
        elif what == 1:
            del data[at:at + rng.randrange(1, 64)]
        elif what == 2:
            end = min(len(data), at + rng.randrange(1, 200))
            data[at:at] = data[at:end]
        elif what == 3:
            data[at:at] = bytes(rng.randrange(256) for _ in range(rng.randrange(1, 8)))
        else:
            data[at:at] = rng.choice([b"\n[product]\n", b"\n[[file]]\n", b"=", b"'", b'"', b"\xef\xbb\xbf",
                                      b"\r", b"\xc5\x82", b"\xff"])
    return bytes(data)


def one_run(seed_file, data, work):
    """Gives data to the generator as the release file beside seed_file's
    neighbours; returns (outcome, detail) with outcome "accepted",
    "refused" or "finding"."""
    release = os.path.join(work, "release.toml")
    with open(release, "wb") as f:
        f.write(data)
    out = os.path.join(work, "out")
    err = io.StringIO()
    try:
        with contextlib.redirect_stderr(err), contextlib.redirect_stdout(io.StringIO()):
            status = release_gen.main(["release_gen.py", release, out])
    except SystemExit as e:
        lines = err.getvalue().splitlines()
        if e.code == 1 and len(lines) == 1 and lines[0].startswith("release_gen: " + release + ": "):
            return "refused", lines[0]
        return "finding", "exit %r, error output %r" % (e.code, err.getvalue())
    except Exception:  # noqa: BLE001 -- every exception is what this looks for
        return "finding", traceback.format_exc()
    if status != 0 or err.getvalue():
        return "finding", "status %r, error output %r" % (status, err.getvalue())
    return "accepted", ""


def main(argv):
    args = argv[1:]
    if len(args) < 4:
        sys.exit(__doc__)
    workdir, seeddir = args[0], args[1]
    runs = seconds = None
    seed = int(time.time() * 1000) % 2 ** 32
    i = 2
    while i < len(args):
        if args[i] == "--runs":
            runs = int(args[i + 1])
        elif args[i] == "--seconds":
            seconds = float(args[i + 1])
        elif args[i] == "--seed":
            seed = int(args[i + 1])
        else:
            sys.exit(__doc__)
        i += 2
    print("release_file fuzz: seed %d" % seed)
    rng = random.Random(seed)
    seeds = sorted(os.path.join(seeddir, n) for n in os.listdir(seeddir) if n.endswith(".toml"))
    if not seeds:
        sys.exit("release_file fuzz: no seeds in %s" % seeddir)
    work = os.path.join(workdir, "case")
    os.makedirs(workdir, exist_ok=True)
    shutil.rmtree(work, ignore_errors=True)
    shutil.copytree(seeddir, work)
    docs = {}
    for s in seeds:
        with open(s, "rb") as f:
            raw = f.read()
        docs[s] = (raw, tomllib.loads(raw.decode("utf-8")))
    tally = {"accepted": 0, "refused": 0, "finding": 0}
    started = time.time()
    done = 0
    while (runs is None or done < runs) and (seconds is None or time.time() - started < seconds):
        s = rng.choice(seeds)
        raw, doc = docs[s]
        how = rng.randrange(4)
        if how == 0:
            data = mutate_bytes(raw, rng)
        else:
            copy = tomllib.loads(raw.decode("utf-8"))
            mutate_doc(copy, rng)
            try:
                data = toml_text(copy)
            except ValueError:
                continue
            if how == 3:
                data = mutate_bytes(data, rng)
        outcome, detail = one_run(s, data, work)
        tally[outcome] += 1
        done += 1
        if outcome == "finding":
            n = tally["finding"]
            with open(os.path.join(workdir, "finding-%d.toml" % n), "wb") as f:
                f.write(data)
            with open(os.path.join(workdir, "finding-%d.txt" % n), "w") as f:
                f.write(detail)
            if n <= 3:
                print("finding %d:\n%s" % (n, detail))
    print("fuzz release_file: %d runs in %.0f s, %d accepted, %d refused, %s" % (
        done, time.time() - started, tally["accepted"], tally["refused"],
        "%d findings" % tally["finding"] if tally["finding"] else "no failure"))
    return 1 if tally["finding"] else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
