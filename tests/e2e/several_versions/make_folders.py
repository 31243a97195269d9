#!/usr/bin/env python3
"""Makes three old versions of the game's folder as players have them and
the folder of the next update, for one patcher that serves them all:

  1.9   Rajd.exe of 1.9, the trailer as Filmy/Zwiastun.bik, stary.log of 1.9
  2.0   Rajd.exe of 2.0, the trailer as Filmy/Zwiastun.bik, stary.log of 2.0,
        Dane/dodatek.dat (new in 2.0), Zapis/gra.sav (the player's)
  2.0b  Rajd.exe of 2.0, the trailer as Filmy/Trailer.bik (named by that
        version), Dane/dodatek.dat
  2.1   (NEWDIR) Rajd.exe of 2.1, the trailer moved to Filmy/Dodatki/
        Zwiastun.bik, Dane/dodatek.dat changed, no stary.log, no Trailer.bik,
        the music moved from Muzyka/temat.ogg to Dane/Muzyka/temat.ogg and
        changed on the way

Every folder has silnik.dll (changed in 2.1 alike in all), czytaj.txt
(changed) and Dane/mapa.dat (the same everywhere). Names are UTF-8, as Linux
folders hold them. Same seed, same bytes.

Usage: make_folders.py OLD19 OLD20 OLD20B NEWDIR
"""
import os
import shutil
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from tree_files import blob, patched, write  # noqa: E402


def main():
    old19, old20, old20b, new = sys.argv[1:5]
    for folder in (old19, old20, old20b, new):
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
    exe19 = blob(1, 90000)
    exe19[0:2] = b"MZ"
    exe20 = patched(exe19, 2, (5000, 40000), b"Rajd 2.0\0")
    exe21 = patched(exe20, 3, (1000, 30000, 70000), b"Rajd 2.1\0")
    dll = blob(4, 40000)
    dll[0:2] = b"MZ"
    trailer = blob(5, 60000)
    addon = blob(6, 20000)
    music = blob(10, 50000)
    text = "Rajd Żubrów %s\r\nMiłej gry!\r\n"
    for folder, exe, version in ((old19, exe19, "1.9"), (old20, exe20, "2.0"), (old20b, exe20, "2.0"),
                                 (new, exe21, "2.1")):
        write(folder, "Rajd.exe", exe)
        write(folder, "silnik.dll", patched(dll, 7, (500, 20000), b"2.1\0") if folder == new else dll)
        write(folder, "czytaj.txt", (text % version).encode("cp1250"))
        write(folder, "Dane/mapa.dat", blob(8, 3000))
    write(old19, "Filmy/Zwiastun.bik", trailer)
    write(old20, "Filmy/Zwiastun.bik", trailer)
    write(old20b, "Filmy/Trailer.bik", trailer)
    for folder in (old19, old20, old20b):
        write(folder, "Muzyka/temat.ogg", music)
    write(new, "Dane/Muzyka/temat.ogg", patched(music, 11, (2000, 30000), b"temat 2.1\0"))
    write(new, "Filmy/Dodatki/Zwiastun.bik", trailer)
    write(old20, "Dane/dodatek.dat", addon)
    write(old20b, "Dane/dodatek.dat", addon)
    write(new, "Dane/dodatek.dat", patched(addon, 9, (100,), b"dodatek 2.1\0"))
    write(old19, "stary.log", b"log 1.9\r\n")
    write(old20, "stary.log", b"log 2.0\r\n")
    write(old20, "Zapis/gra.sav", b"zapis gracza\r\n")


if __name__ == "__main__":
    main()
