#include "builder/pack_plan.h"

#include <string.h>

#include <chrono>
#include <map>

#include <zlib.h>

#include "builder/cp1250.h"
#include "builder/diff_generate.h"
#include "builder/pack_build.h"
#include "builder/pack_files.h"
#include "builder/pack_input.h"
#include "builder/pack_output.h"
#include "builder/pack_report.h"
#include "builder/pack_trees.h"
#include "builder/stream_store.h"

/* The files of files by their names. */
static std::map<std::string, const TreeFile *> files_by_name(const std::vector<TreeFile> &files)
{
    std::map<std::string, const TreeFile *> names;
    for (const TreeFile &f : files)
        names[f.name] = &f;
    return names;
}

/* The size and CRC-32 of a file's content, to tell contents apart before
   their bytes are compared. */
struct ContentKey {
    uint32_t size;
    uint32_t crc;
    bool operator<(const ContentKey &other) const
    {
        return size != other.size ? size < other.size : crc < other.crc;
    }
};

/* Reads path whole for its key. Returns 0 after a message. */
static int content_key(const std::string &path, ContentKey *key)
{
    static unsigned char block[65536];
    FILE *file = fopen(path.c_str(), "rb");
    if (!file)
        return pack_fail(PACK_IO_FAILED, path.c_str(), "cannot read the file");
    uLong crc = crc32(0L, Z_NULL, 0);
    uint64_t size = 0;
    size_t got;
    while ((got = fread(block, 1, sizeof block, file)) > 0) {
        crc = crc32(crc, block, (uInt)got);
        size += got;
    }
    int failed = ferror(file);
    fclose(file);
    if (failed)
        return pack_fail(PACK_IO_FAILED, path.c_str(), "cannot read the file");
    key->size = (uint32_t)size;
    key->crc = (uint32_t)crc;
    return 1;
}

/* Progress of the comparison of the folders: the terminal's progress line,
   or on a pipe or a file one line every few seconds, so that a long plan is
   seen to move wherever its standard error goes. */
static void plan_progress(size_t done, size_t total)
{
    static std::chrono::steady_clock::time_point last;
    if (pack_progress) {
        progress_show("planning: %u of %u files compared", (unsigned)done, (unsigned)total);
        return;
    }
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
    if (done == 0) {
        last = now;
    } else if (now - last >= std::chrono::seconds(5)) {
        fprintf(stderr, "wyxpack: planning: %u of %u files compared\n", (unsigned)done, (unsigned)total);
        last = now;
    }
}

/* Decides a changed file: 1 for a difference step (its stream is smaller
   than the new file), 0 for an extraction step, -1 after a message. */
static int diff_pays(const TreeFile &old_file, const TreeFile &new_file, int diff_level, const char *streams)
{
    std::vector<unsigned char> old_data, new_data, stream;
    uint32_t old_size = 0, new_size = 0;
    if (!input_size(old_file.path.c_str(), &old_size) || !input_size(new_file.path.c_str(), &new_size))
        return -1;
    /* Check: the generator's offsets and lengths are 31-bit (told before
       both files are loaded). */
    if ((uint64_t)old_size + new_size >= DIFF_MAX_TOTAL)
        return 0;
    if (!load_file(old_file.path.c_str(), &old_data) || !load_file(new_file.path.c_str(), &new_data))
        return -1;
    DiffOptions diff;
    diff_options_init(&diff);
    diff.level = diff_level;
    diff.progress = pack_progress;
    progress_show("planning %s", new_file.path.c_str());
    int made = diff_generate(old_data.data(), (uint32_t)old_data.size(), new_data.data(),
                             (uint32_t)new_data.size(), &stream, &diff);
    progress_end();
    if (!made) {
        pack_fail(PACK_BAD_INPUT, new_file.path.c_str(), "no difference stream could be made");
        return -1;
    }
    int pays = stream.size() < new_data.size();
    if (pays && streams &&
        !stream_store_put(streams, old_data.data(), (uint32_t)old_data.size(), new_data.data(),
                          (uint32_t)new_data.size(), diff_level, stream))
        return -1;
    return pays;
}

/* 1 when the two files hold the same bytes, 0 when not, -1 after a
   message. */
static int same_content(const std::string &a, const std::string &b)
{
    FILE *x = fopen(a.c_str(), "rb");
    FILE *y = fopen(b.c_str(), "rb");
    int failed_second = 0;
    int same = x && y ? streams_equal(x, y, &failed_second) : -1;
    if (x)
        fclose(x);
    if (y)
        fclose(y);
    const std::string &failed = !x ? a : !y ? b : failed_second ? b : a;
    if (same < 0)
        pack_fail(PACK_IO_FAILED, failed.c_str(), "cannot read the file");
    return same;
}

int plan_release(const char *old_dir, const char *new_dir, int diff_level, Plan *plan, const char *streams)
{
    std::vector<TreeFile> old_files, new_files;
    plan->steps.clear();
    plan->only_old.clear();
    plan->unchanged = 0;
    plan->chunk_count = 0;
    if (!require_folder(old_dir, "--old") || !require_folder(new_dir, "--new"))
        return 0;
    if (!read_trees(old_dir, new_dir, &old_files, &new_files))
        return 0;

    std::vector<PlannedStep> diffs;
    std::vector<const TreeFile *> extracts;
    std::map<std::string, const TreeFile *> old_names = files_by_name(old_files);
    std::map<std::string, const TreeFile *> new_names = files_by_name(new_files);
    for (size_t i = 0; i < new_files.size(); i++) {
        const TreeFile &f = new_files[i];
        plan_progress(i, new_files.size());
        auto o = old_names.find(f.name);
        if (o == old_names.end()) {
            extracts.push_back(&f);
            continue;
        }
        int same = same_content(o->second->path, f.path);
        if (same < 0)
            return 0;
        if (same) {
            plan->unchanged++;
            continue;
        }
        int pays = diff_pays(*o->second, f, diff_level, streams);
        if (pays < 0)
            return 0;
        if (pays)
            diffs.push_back({1, f.name, (uint32_t)diffs.size()});
        else
            extracts.push_back(&f);
    }
    progress_end();
    for (const TreeFile &o : old_files)
        if (new_names.find(o.name) == new_names.end())
            plan->only_old.push_back(o.name);

    plan->steps = diffs;
    plan->chunk_count = (uint32_t)diffs.size();
    /* Extraction steps of the same content share the chunk of the first:
       only files of the same size and CRC are compared byte for byte. */
    std::multimap<ContentKey, std::pair<const TreeFile *, uint32_t>> firsts;
    for (const TreeFile *f : extracts) {
        ContentKey key;
        if (!content_key(f->path, &key))
            return 0;
        uint32_t chunk = plan->chunk_count;
        auto range = firsts.equal_range(key);
        for (auto k = range.first; k != range.second && chunk == plan->chunk_count; ++k) {
            int same = same_content(k->second.first->path, f->path);
            if (same < 0)
                return 0;
            if (same)
                chunk = k->second.second;
        }
        if (chunk == plan->chunk_count) {
            firsts.insert({key, {f, chunk}});
            plan->chunk_count++;
        }
        plan->steps.push_back({0, f->name, chunk});
    }
    return 1;
}

/* name (code page 1250) as a TOML basic string in UTF-8. */
static std::string toml_string(const std::string &name)
{
    std::string utf8, out = "\"";
    utf8_from_cp1250(name, &utf8);
    for (unsigned char c : utf8) {
        if (c == '\\' || c == '"') {
            out += '\\';
            out += (char)c;
        } else if (c < 0x20 || c == 0x7f) {
            char e[8];
            snprintf(e, sizeof e, "\\u%04X", c);
            out += e;
        } else {
            out += (char)c;
        }
    }
    return out + "\"";
}

/* Length of the UTF-8 sequence that starts text (at most length bytes),
   0 when none does. */
static size_t utf8_sequence(const unsigned char *text, size_t length)
{
    size_t need = text[0] < 0x80 ? 1 : (text[0] & 0xE0) == 0xC0 ? 2 : (text[0] & 0xF0) == 0xE0 ? 3
                : (text[0] & 0xF8) == 0xF0 ? 4 : 0;
    if (need == 0 || need > length || (need == 2 && text[0] < 0xC2) || text[0] > 0xF4)
        return 0;
    /* No overlong form, no surrogate, nothing above U+10FFFF. */
    if ((text[0] == 0xE0 && text[1] < 0xA0) || (text[0] == 0xED && text[1] >= 0xA0) ||
        (text[0] == 0xF0 && text[1] < 0x90) || (text[0] == 0xF4 && text[1] >= 0x90))
        return 0;
    for (size_t i = 1; i < need; i++)
        if ((text[i] & 0xC0) != 0x80)
            return 0;
    return need;
}

/* path as a TOML comment may hold it: UTF-8 without control characters,
   each of those and each byte that starts no UTF-8 sequence as \xNN. */
static std::string comment_text(const char *path)
{
    std::string out;
    const unsigned char *p = (const unsigned char *)path;
    size_t length = strlen(path);
    for (size_t i = 0; i < length;) {
        size_t n = utf8_sequence(p + i, length - i);
        if (n == 0 || p[i] < 0x20 || p[i] == 0x7F) {
            char e[8];
            snprintf(e, sizeof e, "\\x%02X", p[i]);
            out += e;
            i++;
        } else {
            out.append(path + i, n);
            i += n;
        }
    }
    return out;
}

void plan_write(const Plan *plan, const char *old_dir, const char *new_dir, FILE *out)
{
    fprintf(out, "# The file steps of one release, made by wyxpack plan from\n#   OLDDIR %s\n#   NEWDIR %s\n"
                 "# in the patcher's run order: difference steps first. %u files need no step.\n",
            comment_text(old_dir).c_str(), comment_text(new_dir).c_str(), (unsigned)plan->unchanged);
    for (const PlannedStep &step : plan->steps)
        fprintf(out, "\n[[file]]\nkind = \"%s\"\nname = %s\nchunk = %u\n", step.is_diff ? "diff" : "extract",
                toml_string(step.name).c_str(), (unsigned)step.chunk);
    for (const std::string &name : plan->only_old)
        fprintf(out, "\n[[remove]]\nname = %s\n", toml_string(name).c_str());
}

int pack_plan(const char *old_dir, const char *new_dir, const char *output, int diff_level, const char *streams)
{
    Plan plan;
    if (!plan_release(old_dir, new_dir, diff_level, &plan, streams))
        return 0;
    int ok = 1;
    if (!output) {
        plan_write(&plan, old_dir, new_dir, stdout);
    } else {
        PartFile out;
        ok = part_create(&out, output, ".part", "wb");
        if (ok)
            plan_write(&plan, old_dir, new_dir, out.stream);
        ok = part_finish(&out, ok);
    }
    uint32_t diffs = 0;
    for (const PlannedStep &step : plan.steps)
        diffs += step.is_diff;
    if (ok)
        fprintf(output ? stdout : stderr, "%s: %u difference steps, %u extraction steps, %u chunks; %u files "
                "unchanged, %u only in OLDDIR to be removed\n", output ? output : "plan", (unsigned)diffs,
                (unsigned)(plan.steps.size() - diffs), (unsigned)plan.chunk_count, (unsigned)plan.unchanged,
                (unsigned)plan.only_old.size());
    return ok;
}
