"""Writes the release of the many-files benchmark into ROOT: ROOT/old (the
game's executable), ROOT/new (the same executable and N new files of 200
bytes, in folders of 100: Dane\\000\\plik0000.dat ...), ROOT/steps.toml (one
extraction step per new file, chunk i for file i) and ROOT/release.toml with
its notes. Usage: python3 many_files_tree.py N ROOT"""
import os
import sys

n = int(sys.argv[1])
root = sys.argv[2]
new = os.path.join(root, 'new')
old = os.path.join(root, 'old')
os.makedirs(old, exist_ok=True)
with open(os.path.join(old, 'gra.exe'), 'wb') as f:
    f.write(b'old' * 100)
steps = []
for i in range(n):
    name = 'Dane\\%03d\\plik%04d.dat' % (i // 100, i)
    path = os.path.join(new, *name.split('\\'))
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, 'wb') as f:
        f.write((b'%06d' % i) * 33 + b'xx')
    steps.append('[[file]]\nkind = "extract"\nname = "%s"\nchunk = %d\n' % (name.replace('\\', '\\\\'), i))
with open(os.path.join(new, 'gra.exe'), 'wb') as f:
    f.write(b'old' * 100)
with open(os.path.join(root, 'steps.toml'), 'w') as f:
    f.write('\n'.join(steps))
with open(os.path.join(root, 'notes.txt'), 'w', encoding='utf-8') as f:
    f.write('* Rajd Żubrów 2.1\n\n1. Nowe trasy zimowe: Łódź, Kraków i Zakopane.\n')
with open(os.path.join(root, 'release.toml'), 'w', encoding='utf-8') as f:
    f.write('''[product]
name = "Rajd Żubrów"
version = "2.1"

[installation]
registry_key = 'Software\\Wydawca\\Rajd Żubrów'
registry_value = "Folder"

[patcher]
mutex = "WYXPATCHMUTEX 2.1 Rajd Żubrów"
file_version = [2, 1, 0, 7]
release_notes = "notes.txt"
''')
