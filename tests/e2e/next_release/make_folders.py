#!/usr/bin/env python3
"""Makes the game's folder before (OLDDIR) and after (NEWDIR) the next
update, as a publisher would have them: a changed executable and DLL (small
changes: difference steps), a changed data file rewritten all over and a
changed text file (difference steps too, whose streams are the files), a new file with a Polish name in a new
folder and a copy of it (one shared chunk), a file that stays the same, and
one that only OLDDIR holds (it stays). Names are UTF-8, as Linux folders
hold them. Same seed, same bytes.

Usage: make_folders.py OLDDIR NEWDIR
"""
import os
import shutil
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from tree_files import blob, patched, write  # noqa: E402


def main():
    old, new = sys.argv[1], sys.argv[2]
    for folder in (old, new):
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
    exe = blob(1, 90000)
    exe[0:2] = b"MZ"
    dll = blob(2, 40000)
    dll[0:2] = b"MZ"
    write(old, "Rajd.exe", exe)
    write(new, "Rajd.exe", patched(exe, 3, (1000, 30000, 70000), b"Rajd 2.1\0"))
    write(old, "silnik.dll", dll)
    write(new, "silnik.dll", patched(dll, 4, (500, 20000), b"Rajd 2.1\0"))
    write(old, "Dane/mapa.dat", blob(5, 3000))
    write(new, "Dane/mapa.dat", blob(6, 3000))
    write(old, "czytaj.txt", "Rajd Żubrów 2.0\r\nMiłej gry!\r\n".encode("cp1250"))
    write(new, "czytaj.txt", "Rajd Żubrów 2.1\r\nNowe trasy zimowe.\r\nMiłej gry!\r\n".encode("cp1250"))
    trasa = ("Trasa zimowa\r\n" * 50).encode("cp1250")
    write(new, "Dane/Trasy/Łódź.dat", trasa)
    write(new, "Dane/Trasy/Kopia Łodzi.dat", trasa)
    for folder in (old, new):
        write(folder, "Dane/dźwięki.pak", blob(7, 5000))
    write(old, "stary.log", b"only before the update\r\n")


if __name__ == "__main__":
    main()
