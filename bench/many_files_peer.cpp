/* The peer of the many-files benchmark: writes the benchmark's files under
   ROOT as a plain program would, to show what one file costs where the
   patcher runs. Usage: many_files_peer ROOT N. N files of 200 bytes in
   folders of 100 (NNN\plikNNNN.dat), twice: plainly (fopen "wb", fwrite,
   fclose) below ROOT\Plain, then below ROOT\Whole as the patcher keeps a
   file whole (a temporary name from
   GetTempFileNameA in its folder, the bytes committed to the disk, then
   moved over the target). Prints the seconds and files per second of each. */
#include <windows.h>

#include <direct.h>
#include <io.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static double now_seconds(void)
{
    LARGE_INTEGER count, frequency;
    QueryPerformanceCounter(&count);
    QueryPerformanceFrequency(&frequency);
    return (double)count.QuadPart / (double)frequency.QuadPart;
}

/* The content of file i, as bench/many_files_tree.py writes it. */
static void file_content(int i, char *bytes)
{
    for (int k = 0; k < 33; k++)
        snprintf(bytes + 6 * k, 7, "%06d", i);
    bytes[198] = 'x';
    bytes[199] = 'x';
}

static int write_plain(const char *path, const char *bytes)
{
    FILE *f = fopen(path, "wb");
    if (!f)
        return 0;
    int ok = fwrite(bytes, 200, 1, f) == 1;
    return fclose(f) == 0 && ok;
}

static int write_whole(const char *folder, const char *path, const char *bytes)
{
    char temp[MAX_PATH];
    if (!GetTempFileNameA(folder, "wyx", 0, temp))
        return 0;
    FILE *f = fopen(temp, "wb");
    if (!f)
        return 0;
    int ok = fwrite(bytes, 200, 1, f) == 1 && fflush(f) == 0 && _commit(_fileno(f)) == 0;
    ok = fclose(f) == 0 && ok;
    return ok && MoveFileExA(temp, path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
}

/* Writes the n files below root one way; returns the seconds, or -1. */
static double write_all(const char *root, int n, int whole)
{
    const char *top = whole ? "Whole" : "Plain";
    char bytes[201], folder[MAX_PATH], path[MAX_PATH];
    snprintf(folder, sizeof folder, "%s\\%s", root, top);
    _mkdir(folder);
    double start = now_seconds();
    for (int i = 0; i < n; i++) {
        snprintf(folder, sizeof folder, "%s\\%s\\%03d", root, top, i / 100);
        if (i % 100 == 0)
            _mkdir(folder);
        snprintf(path, sizeof path, "%s\\plik%04d.dat", folder, i);
        file_content(i, bytes);
        if (!(whole ? write_whole(folder, path, bytes) : write_plain(path, bytes))) {
            fprintf(stderr, "many_files_peer: cannot write %s\n", path);
            return -1;
        }
    }
    return now_seconds() - start;
}

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: many_files_peer ROOT N\n");
        return 2;
    }
    int n = atoi(argv[2]);
    const char *names[] = {"plain", "whole"};
    for (int whole = 0; whole < 2; whole++) {
        double seconds = write_all(argv[1], n, whole);
        if (seconds < 0)
            return 1;
        printf("%s %d %.3f %.1f\n", names[whole], n, seconds, n / seconds);
    }
    return 0;
}
