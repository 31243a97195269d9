#!/usr/bin/env python3
"""Makes a game release at a player's scale for one patcher that serves
three old versions: folders 2.0, 1.9 and 2.0b as players have them and
NEWDIR 2.1, about 316 files and ARCHIVE_MIB + ~170 MiB each.

  2.0   311 files: Gra.exe, 6 DLLs, Dane/Archiwum.pak (ARCHIVE_MIB MiB),
        textures, sounds (Polish names), maps, scripts, films (the trailer
        Filmy/Zwiastun.bik, 2.5 MB), Konfiguracja/grafika.ini, Pomoc/ (one
        file), Zapis/gra.sav (the player's save).
  1.9   2.0 with five files of their 1.9 content (Gra.exe, silnik.dll, the
        archive, two textures) and without Dane/dodatek.dat (new in 2.0),
        another save: the archive's step has two old contents to rebuild
        from, each a pair as large as the archive.
  2.0b  2.0 with its own Gra.exe (the digital edition) and no save.
  2.1   (NEWDIR) 41 files of 2.0 changed (the archive, Gra.exe, the DLLs,
        grafika.ini, dodatek.dat, textures, maps, scripts), 10 new, 3 gone
        (Pomoc/stara_instrukcja.txt, the only file of Pomoc/, and two of
        Dane/), the trailer moved to Filmy/Dodatki/Zwiastun.bik, the music
        Muzyka/temat.ogg (4.2 MB) moved to Dane/Muzyka/ and changed in six
        places, no save.

Changes are edits in place, insertions and a grown tail, as a rebuilt game
file has them. Names are UTF-8, as Linux folders hold them. Same seed, same
bytes.

Usage: several_versions_tree.py FOLDER [ARCHIVE_MIB]
(makes FOLDER/2.0, FOLDER/1.9, FOLDER/2.0b, FOLDER/2.1)
"""
import os
import random
import shutil
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
from tree_files import write  # noqa: E402


def blob(seed, size):
    rnd = random.Random(seed)
    return bytearray(b"".join(rnd.randbytes(min(1 << 20, size - at)) for at in range(0, size, 1 << 20)))


def text(seed, size):
    rnd = random.Random(seed)
    words = [b"pojazd", b"trasa", b"czas", b"gracz", b"poziom", b"dzwiek", b"tekstura",
             b"wartosc", b"= 1", b"= 0", b"\r\n", b"; uwaga", b"[sekcja]", b"predkosc"]
    out = bytearray()
    while len(out) < size:
        out += rnd.choice(words) + b" "
    return out[:size]


def edited(data, seed, edits, inserts, tail):
    """data with `edits` spans of 16..4096 bytes replaced, `inserts` spans of
    up to 64 KiB inserted and `tail` bytes appended, spread over the file."""
    rnd = random.Random(seed)
    n = len(data)
    cuts = sorted(rnd.randrange(n) for _ in range(edits + inserts))
    kinds = [1] * edits + [2] * inserts
    rnd.shuffle(kinds)
    out = []
    at = 0
    for cut, kind in zip(cuts, kinds):
        if cut < at:
            continue
        out.append(data[at:cut])
        if kind == 1:
            span = min(rnd.randint(16, 4096), n - cut)
            out.append(rnd.randbytes(span))
            at = cut + span
        else:
            out.append(rnd.randbytes(rnd.randint(1024, 65536)))
            at = cut
    out.append(data[at:])
    out.append(rnd.randbytes(tail))
    return bytearray(b"".join(out))


def main():
    top = sys.argv[1]
    archive_mib = int(sys.argv[2]) if len(sys.argv) > 2 else 450
    folders = {v: os.path.join(top, v) for v in ("2.0", "1.9", "2.0b", "2.1")}
    for folder in folders.values():
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)

    # The files of 2.0: name -> content; the changed ones of 2.1 beside.
    old = {}
    new = {}
    seed = 100

    def add(name, data, change=None):
        nonlocal seed
        seed += 1
        old[name] = data
        new[name] = edited(data, seed + 5000, *change) if change else data

    exe = blob(1, 8 << 20)
    exe[0:2] = b"MZ"
    add("Gra.exe", exe, (60, 4, 200000))
    for i, dll in enumerate(("silnik.dll", "dzwiek.dll", "fizyka.dll", "siec.dll", "grafika.dll",
                             "skrypty.dll")):
        data = blob(10 + i, (1 + i) << 20)
        data[0:2] = b"MZ"
        add(dll, data, (20, 2, 30000) if i < 4 else None)
    add("Dane/Archiwum.pak", blob(20, archive_mib << 20), (400, 40, 3 << 20))
    add("Konfiguracja/grafika.ini", b"[grafika]\r\nrozdzielczosc = 1024x768\r\ncienie = 1\r\n",
        (1, 0, 40))
    add("Konfiguracja/sterowanie.ini", b"[sterowanie]\r\nkierownica = 0\r\n")
    add("czytaj.txt", "Rajd Żubrów 2.0\r\nMiłej gry!\r\n".encode("cp1250"), (1, 0, 20))
    add("Dane/dodatek.dat", blob(21, 3 << 20), (30, 1, 1000))
    add("Dane/stare.dat", blob(22, 700000))
    add("Dane/Łatki/usunięta.dat", blob(23, 300000))
    add("Pomoc/stara_instrukcja.txt", text(24, 80000))
    add("Filmy/Zwiastun.bik", blob(25, 2500000))
    add("Filmy/Wstęp.bik", blob(26, 12 << 20))
    add("Filmy/Koniec.bik", blob(27, 9 << 20))
    add("Muzyka/temat.ogg", blob(28, 4200000), (6, 0, 0))
    sounds = ["Silnik_%02d.snd", "Żwir_%02d.snd", "Hamowanie_%02d.snd", "Głosy/Pilot_%02d.snd"]
    for i in range(100):
        name = "Dane/Dźwięki/" + sounds[i % 4] % i
        add(name, blob(1000 + i, 150000 + (i * 7919) % 350000), (5, 0, 2000) if i % 10 == 3 else None)
    for i in range(120):
        name = "Dane/Tekstury/%s_%03d.tex" % (("drzewo", "droga", "niebo", "auto")[i % 4], i)
        add(name, blob(2000 + i, 300000 + (i * 104729) % 700000), (8, 1, 4000) if i % 10 == 7 else None)
    for i in range(40):
        name = "Dane/Trasy/%s_%02d.trs" % (("Kraków", "Łódź", "Gdańsk", "Zakopane", "Poznań")[i % 5], i)
        add(name, blob(3000 + i, 200000 + (i * 31337) % 300000), (4, 1, 1000) if i % 8 == 5 else None)
    for i in range(31):
        add("Skrypty/misja_%02d.lua" % i, text(4000 + i, 20000 + i * 1000),
            (3, 0, 500) if i % 6 == 1 else None)
    add("Zapis/gra.sav", b"zapis gracza 2.0\r\n")

    # 2.1: the changed files, 10 new, 3 removed, the trailer moved, no save.
    v21 = dict(new)
    for name in ("Dane/stare.dat", "Dane/Łatki/usunięta.dat", "Pomoc/stara_instrukcja.txt",
                 "Zapis/gra.sav"):
        del v21[name]
    v21["Filmy/Dodatki/Zwiastun.bik"] = v21.pop("Filmy/Zwiastun.bik")
    v21["Dane/Muzyka/temat.ogg"] = v21.pop("Muzyka/temat.ogg")
    for i in range(6):
        v21["Dane/Trasy/Nowa_Wieś_%02d.trs" % i] = blob(5000 + i, 250000 + i * 10000)
    for i in range(3):
        v21["Dane/Nowe/samochód_%d.tex" % i] = blob(5100 + i, 500000)
    v21["Skrypty/misja_nowa.lua"] = text(5200, 30000)

    # 1.9: four files of another content, no dodatek.dat, another save.
    v19 = dict(old)
    v19["Gra.exe"] = edited(old["Gra.exe"], 6000, 40, 3, 100000)
    v19["silnik.dll"] = edited(old["silnik.dll"], 6001, 10, 1, 5000)
    v19["Dane/Archiwum.pak"] = edited(old["Dane/Archiwum.pak"], 6004, 200, 20, 1 << 20)
    v19["Dane/Tekstury/drzewo_000.tex"] = edited(old["Dane/Tekstury/drzewo_000.tex"], 6002, 5, 0, 100)
    v19["Dane/Tekstury/droga_017.tex"] = edited(old["Dane/Tekstury/droga_017.tex"], 6003, 5, 0, 100)
    del v19["Dane/dodatek.dat"]
    v19["Zapis/gra.sav"] = b"zapis gracza 1.9\r\n"

    # 2.0b: its own Gra.exe, no save.
    v20b = dict(old)
    v20b["Gra.exe"] = edited(old["Gra.exe"], 6100, 10, 0, 0)
    del v20b["Zapis/gra.sav"]

    for version, files in (("2.0", old), ("1.9", v19), ("2.0b", v20b), ("2.1", v21)):
        for name, data in files.items():
            write(folders[version], name, data)
    changed = sum(1 for n in v21 if n in old and old[n] != v21[n])
    print("2.1: %d files, %d changed from 2.0, %d new; 2.0: %d files" %
          (len(v21), changed, sum(1 for n in v21 if n not in old), len(old)))


if __name__ == "__main__":
    main()
