"""The files of the folders that the tree makers write (the test releases'
make_folders.py, bench/several_versions_tree.py): their seeded contents and
their writing. Each maker imports this by its path relative to its own
file, so it runs from any folder."""
import os
import random


def blob(seed, size):
    """size seeded random bytes, one draw a byte: the same seed, the same
    bytes."""
    rnd = random.Random(seed)
    return bytearray(rnd.getrandbits(8) for _ in range(size))


def patched(data, seed, places, tail):
    """data with 16 seeded random bytes at each of places, and tail appended
    40 times: a rebuilt executable of the next version."""
    rnd = random.Random(seed)
    out = bytearray(data)
    for at in places:
        out[at:at + 16] = bytes(rnd.getrandbits(8) for _ in range(16))
    return out + tail * 40


def write(folder, name, data):
    """Writes data as name below folder ('/' between its parts), creating
    the folders it needs."""
    path = os.path.join(folder, *name.split("/"))
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
