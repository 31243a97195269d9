#!/usr/bin/env python3
"""The peers' patch set for a release with several old versions, beside our
patch: what a publisher would ship with per-file difference tools.

For every file of NEWDIR and every old folder, in the order given, the
source is found by the rule `wyxpack plan` follows (builder/pack_plan.h):
the file there with the new content needs nothing; with another content it
is a pair (old content, new content); absent, a file of the old folder with
the new content is a pair too (a moved file), else a file of the same leaf
name in another folder that NEWDIR no longer has (a file that moved and
changed, the first such by name), else the version lacks the file and it
ships whole. Each distinct (old content, new content) pair is counted once,
and so is each distinct new content shipped whole, as our patch counts
them.

A pair costs the smallest of `hdiffz -m-6 -SD -c-lzma2-9-16m` and
`xdelta3 -9 -S lzma` (its source window as large as the old file); a file
shipped whole costs `xz -9`. Every peer patch is applied (hpatchz,
xdelta3 -d) and compared with the new file byte for byte; a mismatch stops
the run. Our patch's bytes are taken from `wyxpack list PATCH.exe`: the
patcher's image, each chunk with its size word, the rest (the seal, the
payload record).

Usage: several_versions_peers.py --hdiffz HDIFFZ --hpatchz HPATCHZ
       --list LIST.out --patch PATCH.exe --work DIR [--jobs N]
       OLDDIR... NEWDIR
Prints the table (markdown) on stdout and each pair's sizes in
DIR/pairs.tsv.
"""
import argparse
import concurrent.futures
import hashlib
import os
import re
import subprocess
import sys


def files_of(top):
    out = {}
    for d, _, names in os.walk(top):
        for n in names:
            path = os.path.join(d, n)
            out[os.path.relpath(path, top).replace(os.sep, "/")] = path
    return out


def digest(path, memo):
    if path not in memo:
        h = hashlib.sha256()
        with open(path, "rb") as f:
            for block in iter(lambda: f.read(1 << 20), b""):
                h.update(block)
        memo[path] = h.hexdigest()
    return memo[path]


def plan(olds, new):
    """pairs: {(old digest, new digest): (old path, new path, new name, kind,
    the first old folder's index)};
    wholes: {new digest: (new path, new name, kind)}; kind names why."""
    memo = {}
    new_files = files_of(new)
    old_files = [files_of(o) for o in olds]
    by_content = []
    for files in old_files:
        index = {}
        for name in sorted(files):
            index.setdefault(digest(files[name], memo), name)
        by_content.append(index)
    pairs, wholes = {}, {}
    for name in sorted(new_files):
        target = digest(new_files[name], memo)
        for k, files in enumerate(old_files):
            source = None
            if name in files:
                if digest(files[name], memo) != target:
                    source = (files[name], "changed")
            elif target in by_content[k]:
                source = (files[by_content[k][target]], "moved")
            else:
                leaf = name.rsplit("/", 1)[-1]
                for other in sorted(files):
                    if other.rsplit("/", 1)[-1] == leaf and other not in new_files:
                        source = (files[other], "moved and changed")
                        break
                if source is None:
                    wholes.setdefault(target, (new_files[name], name,
                                               "no old version has it" if all(
                                                   name not in f for f in old_files) else "a version lacks it"))
                    continue
            if source:
                key = (digest(source[0], memo), target)
                pairs.setdefault(key, (source[0], new_files[name], name, source[1], k))
    return pairs, wholes


def run(cmd):
    done = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if done.returncode != 0:
        sys.exit("FAILED: %s\n%s" % (" ".join(cmd), done.stderr.decode(errors="replace")))


def same(a, b, what):
    if subprocess.run(["cmp", "-s", a, b]).returncode != 0:
        sys.exit("MISMATCH: %s rebuilt %s wrongly" % (what, b))


def peer_pair(args, index, old, new):
    w = os.path.join(args.work, "pair%03d" % index)
    run([args.hdiffz, "-m-6", "-SD", "-c-lzma2-9-16m", "-f", old, new, w + ".hdiff"])
    run([args.hpatchz, "-f", old, w + ".hdiff", w + ".out"])
    same(new, w + ".out", "hpatchz")
    window = 1 << 24
    while window < os.path.getsize(old) and window < 1 << 31:
        window <<= 1
    run(["xdelta3", "-9", "-S", "lzma", "-B", str(window), "-e", "-f", "-s", old, new, w + ".xd"])
    run(["xdelta3", "-d", "-B", str(window), "-f", "-s", old, w + ".xd", w + ".out"])
    same(new, w + ".out", "xdelta3 -d")
    sizes = (os.path.getsize(w + ".hdiff"), os.path.getsize(w + ".xd"))
    for suffix in (".hdiff", ".xd", ".out"):
        os.remove(w + suffix)
    return sizes


def peer_whole(args, index, new):
    w = os.path.join(args.work, "whole%03d.xz" % index)
    with open(w, "wb") as out:
        subprocess.run(["xz", "-9", "-T1", "-c", new], check=True, stdout=out)
    size = os.path.getsize(w)
    os.remove(w)
    return size


def ours(list_path, patch_path):
    """Our patch's bytes by category, from wyxpack list, and each
    difference chunk's by (new name, old folder index)."""
    text = open(list_path, encoding="utf-8").read()
    image = int(re.search(r"its image ends at offset (\d+)", text).group(1))
    empty = set(int(c) for c in re.findall(r"^    source \d+: .* chunk (\d+): 0 bytes", text, re.M))
    cats = {"diff": 0, "lacks": 0, "new": 0}
    counts = {"diff": 0, "lacks": 0, "new": 0}
    by_pair = {}
    for m in re.finditer(r"^ *(\d+) +\d+ +\S+ +(\d+) +\d+ +whole +(.*)$", text, re.M):
        chunk, payload, steps = int(m.group(1)), int(m.group(2)), m.group(3)
        if steps == "the seal":
            continue
        cat = "new" if steps.startswith("extract") else "lacks" if chunk in empty else "diff"
        cats[cat] += payload + 4
        counts[cat] += 1
        # "diff 3 (Dane\\X.dat, old 2)", "(A from B, old 1)"; no old folder
        # named is the first.
        for step in re.findall(r"diff \d+ \(([^()]*)\)", steps):
            name, _, folder = step.partition(", old ")
            name = name.split(" from ")[0].replace("\\", "/")
            by_pair[(name, int(folder or 1) - 1)] = payload + 4
    total = os.path.getsize(patch_path)
    cats["image"] = image
    cats["other"] = total - image - cats["diff"] - cats["lacks"] - cats["new"]
    return cats, counts, total, by_pair


def main():
    p = argparse.ArgumentParser()
    for option in ("--hdiffz", "--hpatchz", "--list", "--patch", "--work"):
        p.add_argument(option, required=True)
    p.add_argument("--jobs", type=int, default=4)
    p.add_argument("folders", nargs="+")
    args = p.parse_args()
    olds, new = args.folders[:-1], args.folders[-1]
    os.makedirs(args.work, exist_ok=True)
    pairs, wholes = plan(olds, new)
    pair_list = sorted(pairs.values(), key=lambda v: v[2])
    whole_list = sorted(wholes.values(), key=lambda v: v[1])

    # Pairs of large files take gigabytes in hdiffz -m: one at a time; the
    # rest JOBS at a time.
    big = [i for i, v in enumerate(pair_list) if os.path.getsize(v[0]) + os.path.getsize(v[1]) > 256 << 20]
    pair_sizes = {}
    for i in big:
        pair_sizes[i] = peer_pair(args, i, pair_list[i][0], pair_list[i][1])
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        futures = {pool.submit(peer_pair, args, i, v[0], v[1]): i
                   for i, v in enumerate(pair_list) if i not in big}
        whole_futures = {pool.submit(peer_whole, args, i, v[0]): i for i, v in enumerate(whole_list)}
        for f in futures:
            pair_sizes[futures[f]] = f.result()
        whole_sizes = {whole_futures[f]: f.result() for f in whole_futures}

    peer = {"diff": 0, "lacks": 0, "new": 0, "image": 0, "other": 0}
    counts = {"diff": len(pair_list), "lacks": 0, "new": 0}
    hd_sum = xd_sum = 0
    mine, my_counts, total, my_pairs = ours(args.list, args.patch)
    with open(os.path.join(args.work, "pairs.tsv"), "w", encoding="utf-8") as tsv:
        tsv.write("new file\twhy\told folder\told bytes\tnew bytes\tours\thdiffz lzma2\txdelta3 lzma\txz -9\n")
        for i, (old, newp, name, kind, k) in enumerate(pair_list):
            hd, xd = pair_sizes[i]
            hd_sum += hd
            xd_sum += xd
            peer["diff"] += min(hd, xd)
            tsv.write("%s\t%s\t%d\t%d\t%d\t%s\t%d\t%d\t\n" % (name, kind, k + 1, os.path.getsize(old), os.path.getsize(newp),
                                                          my_pairs.get((name, k), "?"), hd, xd))
        for i, (newp, name, kind) in enumerate(whole_list):
            cat = "new" if kind == "no old version has it" else "lacks"
            peer[cat] += whole_sizes[i]
            counts[cat] += 1
            tsv.write("%s\t%s\t\t\t%d\t\t\t\t%d\n" % (name, kind, os.path.getsize(newp), whole_sizes[i]))

    peer_total = sum(peer.values())

    def n(count, word):
        return "%d %s%s" % (count, word, "" if count == 1 else "s")

    def row(label, a, b):
        ratio = "%.3f" % (a / b) if b else "-"
        return "| %s | %s | %s | %s |" % (label, format(a, ","), format(b, ","), ratio)

    print("| what | ours | peers | ours / peers |")
    print("|---|---:|---:|---:|")
    print(row("difference steps (ours %s; peers %s, smallest of hdiffz lzma2 and xdelta3 lzma)"
              % (n(my_counts["diff"], "chunk"), n(counts["diff"], "distinct pair")), mine["diff"], peer["diff"]))
    print(row("new files, no old version has them (ours %s; peers %s, xz -9)"
              % (n(my_counts["new"], "chunk"), n(counts["new"], "file")), mine["new"], peer["new"]))
    print(row("files an old version lacks, shipped whole for it (ours %s; peers %s, xz -9)"
              % (n(my_counts["lacks"], "chunk"), n(counts["lacks"], "file")), mine["lacks"], peer["lacks"]))
    print(row("the patcher's image (with the release's tables)", mine["image"], 0))
    print(row("the seal, size words, payload record", mine["other"], 0))
    print(row("**the whole patch**", total, peer_total))
    print(row("**without the patcher's image**", total - mine["image"], peer_total))
    print()
    print("Peers' difference steps: hdiffz lzma2 alone %s, xdelta3 -9 -S lzma alone %s bytes; pairs in %s."
          % (format(hd_sum, ","), format(xd_sum, ","), os.path.join(args.work, "pairs.tsv")))


if __name__ == "__main__":
    main()
