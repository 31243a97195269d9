"""The Unix side of the kill test (tests/e2e/kill_test.cpp).

Under Wine a Windows process is a Unix process, and SIGKILL is the harshest
end it can meet: no code of the process runs after it, neither Windows' nor
Wine's own. A Windows program cannot send a Unix signal, so the test starts
this helper (through /bin/sh, which Wine starts like a Windows program) and
talks to it over one TCP connection on 127.0.0.1, one line each way:

  find MARKER  ->  "pid N": the Unix process of this Wine prefix whose command
                   line holds MARKER (the patcher's file name, unique to the
                   test), the newest if more do, or "none" when there is none
                   yet
  kill N MARKER
               ->  "killed" once SIGKILL is sent to N, "gone" when N is no
                   longer the process of MARKER (it is looked up again first,
                   so that a reused pid is never hit)
  killwhen N SIZE MARKER PATH
               ->  watches the file PATH (a Unix path, the rest of the line)
                   without a pause and sends SIGKILL to N the moment it is
                   missing ("killed missing") or has SIZE bytes ("killed
                   replaced"), within microseconds: the moment between a
                   target's deletion and the rename of its new content, or
                   right after its replacement; "timeout" (no kill) when
                   neither comes within 10 s
  quit         ->  the helper ends; so it does when the connection closes,
                   and when no connection comes within 60 s

Usage: kill_helper.py PORT_FILE MARKER_PREFIX. The port goes into PORT_FILE
(written beside it and renamed, so that it appears whole). Only processes
whose command line holds MARKER_PREFIX are ever found or killed.
"""

import os
import signal
import socket
import sys
import time


def command_line(pid):
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            return f.read().replace(b"\0", b" ").decode("utf-8", "replace")
    except OSError:
        return ""


def prefix_of(pid):
    try:
        with open("/proc/%d/environ" % pid, "rb") as f:
            for entry in f.read().split(b"\0"):
                if entry.startswith(b"WINEPREFIX="):
                    return entry[len(b"WINEPREFIX="):].decode("utf-8", "replace")
    except OSError:
        pass
    return None


def is_patcher(pid, marker, prefix):
    return marker in command_line(pid) and prefix_of(pid) == prefix


def start_time(pid):
    try:
        with open("/proc/%d/stat" % pid, "rb") as f:
            return int(f.read().rsplit(b")", 1)[1].split()[19])
    except (OSError, IndexError, ValueError):
        return -1


def find(marker, prefix):
    """The most recently started matching process (a patcher that was
    killed has no command line left once its end is seen)."""
    found = [int(n) for n in os.listdir("/proc") if n.isdigit() and is_patcher(int(n), marker, prefix)]
    return max(found, key=start_time) if found else None


def kill_when(pid, size, marker, prefix, path):
    if not is_patcher(pid, marker, prefix):
        return "gone"
    end = time.monotonic() + 10
    while time.monotonic() < end:
        for _ in range(1000):
            try:
                if os.stat(path).st_size != size:
                    continue
                what = "replaced"
            except FileNotFoundError:
                what = "missing"
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                return "gone"
            return "killed " + what
    return "timeout"


def main():
    port_file, marker_prefix = sys.argv[1], sys.argv[2]
    prefix = os.environ.get("WINEPREFIX")
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    listener.settimeout(60)
    with open(port_file + ".part", "w") as f:
        f.write("%d\n" % listener.getsockname()[1])
    os.rename(port_file + ".part", port_file)
    try:
        connection, _ = listener.accept()
    except socket.timeout:
        return
    connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    reader = connection.makefile("rb")
    for line in reader:
        words = line.decode("utf-8", "replace").split()
        reply = "error"
        if words[:1] == ["quit"]:
            break
        if len(words) >= 5 and words[0] == "killwhen" and marker_prefix in words[3]:
            path = line.rstrip(b"\r\n").split(b" ", 4)[4]
            reply = kill_when(int(words[1]), int(words[2]), words[3], prefix, path)
        if len(words) == 2 and words[0] == "find" and marker_prefix in words[1]:
            pid = find(words[1], prefix)
            reply = "pid %d" % pid if pid else "none"
        elif len(words) == 3 and words[0] == "kill" and marker_prefix in words[2]:
            pid = int(words[1])
            reply = "gone"
            if is_patcher(pid, words[2], prefix):
                try:
                    os.kill(pid, signal.SIGKILL)
                    reply = "killed"
                except ProcessLookupError:
                    pass
        connection.sendall((reply + "\n").encode())


if __name__ == "__main__":
    main()
