#!/usr/bin/env python3
"""Makes an example installation of the game before and after the update.

Usage: make_example.py OLDDIR NEWDIR

OLDDIR gets what an installed Vantrell PL 1.0A holds of the files the update
replaces: the game executable and the five language files; NEWDIR the same
files as version 1.1 has them, as the shipped manifest needs them (all five
language files alike). Both folders are made afresh. The contents are made
up, drawn from fixed seeds and texts, so every run writes the same bytes.
Language files are code page 1250 text with CR LF line ends, as the game
reads them.
"""
import os
import random
import shutil
import sys

LANGUAGES = "EFGIS"


def fake_exe(seed, size, patched):
    """A stand-in for the game executable: an "MZ" header, then
    deterministic bytes; version 1.1 differs in a few places and is longer."""
    rnd = random.Random(seed)
    body = bytearray(rnd.getrandbits(8) for _ in range(size))
    body[0:2] = b"MZ"
    if patched:
        for at in (4096, 50000, 120000):
            body[at:at + 64] = bytes(rnd.getrandbits(8) for _ in range(64))
        body += b"Vantrell PL 1.1\0" * 256
    return bytes(body)


def language_file(version):
    lines = [
        "; Vantrell PL %s - teksty gry" % version,
        "MENU_START=Rozpocznij rajd",
        "MENU_OPTIONS=Opcje",
        "MENU_QUIT=Wyjd\u017a z gry",
        "OPT_FORCE_FEEDBACK=Si\u0142a zwrotna kierownicy",
        "OPT_CODRIVER=G\u0142os pilota",
        "STAGE_DONE=Odcinek uko\u0144czony",
    ]
    if version == "1.1":
        lines += [
            "OPT_SOUND_BUFFER=Bufor d\u017awi\u0119ku (zapobiega trzaskom)",
            "PATCH=\u0141atka 1.1 zainstalowana",
        ]
    return ("\r\n".join(lines) + "\r\n").encode("cp1250")


def make(folder, version):
    if os.path.exists(folder):
        shutil.rmtree(folder)
    strings = os.path.join(folder, "Data", "strings")
    os.makedirs(strings)
    with open(os.path.join(folder, "Vantrell_PC.exe"), "wb") as f:
        f.write(fake_exe(1000, 200000, version == "1.1"))
    for letter in LANGUAGES:
        with open(os.path.join(strings, "Whole_%s.Lng" % letter), "wb") as f:
            f.write(language_file(version))


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: make_example.py OLDDIR NEWDIR")
    make(sys.argv[1], "1.0A")
    make(sys.argv[2], "1.1")
