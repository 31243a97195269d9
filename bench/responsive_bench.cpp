/* How the patch dialog answers during a long step, under Windows (or Wine):
   the patcher of the test manifest, with and without its yield point
   (payload/step_yield.h), runs an update whose one long step is a 600 MiB
   difference step, then one whose long step is a 600 MiB extraction, each
   run driven through its real dialog like the end-to-end tests. From the
   click on "&Start" until the verdict this program sends the dialog WM_NULL
   with SendMessageTimeout (SMTO_NORMAL) as fast as it is answered, and
   prints the longest wait between two answers and the run's time (click to
   verdict), alternately for both patchers in each round. Prints Markdown.

   Usage: responsive_bench.exe YIELDING UNYIELDING [MIB] [ROUNDS]
   (defaults 600 and 3); the files go to the temporary folder and are
   removed at the end. With WYX_BENCH_GAPS set it also prints every wait
   over 30 ms and when it ended. */

#include <windows.h>

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "resources/resource_ids.h"
#include "tests/e2e/driver.h"
#include "tests/e2e/fixture.h"
#include "tests/support/chain_writer.h"
#include "tests/support/diff_writer.h"
#include "tests/support/scratch.h"

namespace {

const char FINISH[] = "&Zako\xF1" "cz";
const char SUCCEEDED[] = "Uaktualnienie gry Vantrell PL zako\xF1" "czone pomy\x9C" "lnie";
const char EXE[] = "Vantrell_PC.exe";
const char NOTES[] = "Nowe\\Notatki \xA3\xF3" "d\x9F.txt";
const uint32_t BLOCK = 1u << 20;
/* The difference stream: a copy of this much of the old file, then a
   4-byte literal in place of the old bytes there (a changed address),
   over the whole file. */
const uint32_t COPY_RUN = 4092;
const uint32_t LITERAL = 4;

double now_ms()
{
    LARGE_INTEGER f, t;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&t);
    return 1000.0 * (double)t.QuadPart / (double)f.QuadPart;
}

/* size bytes of noise, written a block at a time. */
void write_noise(FILE *f, uint32_t size, uint32_t seed)
{
    for (uint32_t done = 0; done < size; done += BLOCK) {
        Bytes block = pattern_bytes(std::min(BLOCK, size - done), seed++);
        fwrite(block.data(), 1, block.size(), f);
    }
}

/* The update of one kind of long step: the old executable (pristine, linked
   into the installation before each run) and a patcher file per stub. */
struct Release {
    std::string folder, install, pristine;
    std::vector<std::string> patchers;
};

/* Makes a release in folder: with a long difference step, the executable
   is mib MiB and chunk 2 (the notes) small; else the executable small and
   the notes mib MiB, stored. */
Release make_release(const std::string &folder, const std::vector<std::string> &stubs, bool long_diff,
                     uint32_t mib)
{
    Release r;
    r.folder = folder;
    r.install = join_path(folder, "Gra");
    r.pristine = join_path(folder, "pristine.exe");
    CreateDirectoryA(folder.c_str(), nullptr);
    uint32_t exe_size = long_diff ? mib << 20 : 64u << 10;
    uint32_t notes_size = long_diff ? 64u << 10 : mib << 20;
    FILE *old_exe = fopen(r.pristine.c_str(), "wb");
    write_noise(old_exe, exe_size, 1);
    fclose(old_exe);
    Bytes stream;
    for (uint32_t at = 0; at < exe_size; at += COPY_RUN + LITERAL) {
        diff_copy(&stream, std::min(COPY_RUN, exe_size - at), at);
        if (at + COPY_RUN < exe_size)
            diff_literal(&stream, bytes_of("NOWY"));
    }
    diff_end(&stream);
    Bytes tail;
    add_stored(&tail, bytes_of("Nowe teksty\r\n")); /* chunk 1 */
    add_compressed(&tail, stream);                   /* chunk 0 */
    for (const std::string &stub : stubs) {
        std::string path = make_patcher(stub, folder, Bytes());
        std::string named = join_path(folder, "patch-" + std::to_string(r.patchers.size()) + ".exe");
        MoveFileExA(path.c_str(), named.c_str(), MOVEFILE_REPLACE_EXISTING);
        FILE *f = fopen(named.c_str(), "ab");
        write_noise(f, notes_size, 7); /* chunk 2, stored */
        Bytes size_word;
        put_word(&size_word, notes_size);
        fwrite(size_word.data(), 1, size_word.size(), f);
        fwrite(tail.data(), 1, tail.size(), f);
        fclose(f);
        r.patchers.push_back(named);
    }
    write_installation(r.install, {{"Data\\strings\\Whole_E.Lng", bytes_of("stary E")},
                                   {"Data\\strings\\Whole_F.Lng", bytes_of("stary F")}});
    return r;
}

/* The installation as before a run: the old executable linked in again,
   the notes gone. */
void reset(const Release &r)
{
    std::string exe = join_path(r.install, EXE);
    DeleteFileA(exe.c_str());
    CreateHardLinkA(exe.c_str(), r.pristine.c_str(), nullptr);
    DeleteFileA(join_path(r.install, NOTES).c_str());
}

struct Figures {
    double longest_ms = 0, run_ms = 0;
    int answers = 0;
    bool ok = false;
};

/* One run of patcher through its dialog, answers timed from the click. */
Figures run_once(const Release &r, const std::string &patcher)
{
    Figures fig;
    reset(r);
    register_installation(r.install);
    Program program = {};
    if (!start_program(patcher, r.folder, &program))
        return fig;
    HWND dialog = wait_dialog(program.process_id);
    if (dialog) {
        double start = now_ms(), last = start;
        click(dialog, IDC_ACTION);
        /* The run has begun once the start has disabled the button. */
        while (item_enabled(dialog, IDC_ACTION) && now_ms() - start < WAIT_MS)
            Sleep(0);
        for (;;) {
            DWORD_PTR result;
            if (!SendMessageTimeoutA(dialog, WM_NULL, 0, 0, SMTO_NORMAL, 60000, &result))
                break;
            double t = now_ms();
            fig.longest_ms = std::max(fig.longest_ms, t - last);
            if (getenv("WYX_BENCH_GAPS") && t - last > 30)
                printf("gap %.0f ms ending at %.0f ms\n", t - last, t - start);
            last = t;
            fig.answers++;
            /* The verdict enables the action button again; reading that
               state sends the dialog nothing. */
            if (item_enabled(dialog, IDC_ACTION))
                break;
        }
        fig.run_ms = now_ms() - start;
        if (getenv("WYX_BENCH_GAPS"))
            printf("run %.0f ms\n", fig.run_ms);
        fig.ok = wait_item_text(dialog, IDC_ACTION, FINISH) && item_text(dialog, IDC_STATUS) == SUCCEEDED;
        click(dialog, IDC_ACTION);
    }
    wait_exit(&program);
    return fig;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: responsive_bench YIELDING UNYIELDING [MIB] [ROUNDS]\n");
        return 2;
    }
    std::vector<std::string> stubs = {argv[1], argv[2]};
    uint32_t mib = argc > 3 ? (uint32_t)atoi(argv[3]) : 600;
    int rounds = argc > 4 ? atoi(argv[4]) : 3;
    std::string root = scratch_folder();
    printf("Long step %u MiB, %d rounds, the patchers in turn, the first of each round alternating; median (min .. max).\n\n", mib, rounds);
    printf("| long step | patcher | longest wait for WM_NULL, ms | run, s | answers | run / unyielding run |\n");
    printf("|---|---|---|---|---:|---|\n");
    int status = 0;
    for (int long_diff = 1; long_diff >= 0; long_diff--) {
        Release r = make_release(join_path(root, long_diff ? "diff" : "extract"), stubs, long_diff != 0, mib);
        std::vector<double> longest[2], run[2], ratio;
        int answers[2] = {0, 0};
        for (int round = 0; round < rounds; round++) {
            /* The first of a round runs after the other's file was written
               and committed: the order alternates, so that neither always
               comes first. */
            for (int turn = 0; turn < 2; turn++) {
                int p = (turn + round) % 2;
                Figures fig = run_once(r, r.patchers[p]);
                if (!fig.ok) {
                    printf("run of %s failed\n", stubs[p].c_str());
                    status = 1;
                }
                longest[p].push_back(fig.longest_ms);
                run[p].push_back(fig.run_ms);
                answers[p] += fig.answers;
            }
            ratio.push_back(run[0].back() / run[1].back());
        }
        for (int p = 0; p < 2; p++) {
            printf("| %s %u MiB | %s | %.0f (%.0f .. %.0f) | %.2f (%.2f .. %.2f) | %d | %s |\n",
                   long_diff ? "difference" : "extraction", mib, p == 0 ? "with yield point" : "unyielding",
                   median(longest[p]), *std::min_element(longest[p].begin(), longest[p].end()),
                   *std::max_element(longest[p].begin(), longest[p].end()), median(run[p]) / 1000.0,
                   *std::min_element(run[p].begin(), run[p].end()) / 1000.0,
                   *std::max_element(run[p].begin(), run[p].end()) / 1000.0, answers[p] / rounds,
                   p == 0 ? (std::to_string(median(ratio)).substr(0, 4) + " (round by round " +
                             std::to_string(*std::min_element(ratio.begin(), ratio.end())).substr(0, 4) + " .. " +
                             std::to_string(*std::max_element(ratio.begin(), ratio.end())).substr(0, 4) + ")")
                                .c_str()
                          : "1.00");
        }
        remove_folder(r.folder);
    }
    unregister_installation();
    remove_folder(root);
    return status;
}
