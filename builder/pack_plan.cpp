/* wyxpack plan (builder/pack_plan.h): the file steps of a release from its
   old folders and NEWDIR. */
#include "builder/pack_plan.h"

#include <chrono>
#include <map>
#include <set>

#include <string.h>

#include <zlib.h>

#include "generator/diff_generate.h"
#include "builder/cp1250.h"
#include "builder/pack_build.h"
#include "builder/pack_files.h"
#include "builder/pack_input.h"
#include "builder/pack_names.h"
#include "builder/pack_output.h"
#include "builder/pack_report.h"
#include "builder/pack_trees.h"
#include "builder/steps_file_write.h"
#include "builder/stream_store.h"
#include "messages/heap.h"

/* The files of files by their names. */
static std::map<std::string, const TreeFile *> files_by_name(const std::vector<TreeFile> &files)
{
    std::map<std::string, const TreeFile *> names;
    for (const TreeFile &f : files)
        names[f.name] = &f;
    return names;
}

namespace {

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

} // namespace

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
   or on a pipe or a file one line every 30 seconds, so that a long plan is
   seen to move wherever its standard error goes. */
static void plan_progress(size_t done, size_t total)
{
    static std::chrono::steady_clock::time_point last;
    if (g_pack_progress) {
        progress_show("planning: %u of %u files compared", (unsigned)done, (unsigned)total);
        return;
    }
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
    if (done == 0) {
        last = now;
    } else if (now - last >= std::chrono::seconds(30)) {
        fprintf(stderr, "wyxpack: planning: %u of %u files compared\n", (unsigned)done, (unsigned)total);
        last = now;
    }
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

static bool keys_equal(const ContentKey &a, const ContentKey &b)
{
    return a.size == b.size && a.crc == b.crc;
}

namespace {

/* One old folder as plan reads it: its files, by name, and once a file of
   NEWDIR is found absent from it, by size; the files of a size asked for
   are keyed once, so that each later question of that size finds its
   content's files at once (the folder's order kept among equal keys). */
struct OldFolder {
    std::vector<TreeFile> files;
    std::map<std::string, const TreeFile *> names;
    std::multimap<uint32_t, const TreeFile *> sizes;
    int sized;
    std::set<uint32_t> keyed_sizes;
    std::multimap<ContentKey, const TreeFile *> contents;
    std::multimap<std::string, const TreeFile *> parts; /* by own name, once
                                                           asked */
    int parted;
};

/* What plan has read so far: the key of each file read whole, by path. */
struct PlanState {
    const PlanInputs *inputs;
    std::vector<OldFolder> folders;
    const std::map<std::string, const TreeFile *> *new_names; /* NEWDIR's */
    std::map<std::string, ContentKey> keys;
};

} // namespace

/* The key of the file at path, read once. Returns 0 after a message. */
static int cached_key(PlanState *state, const std::string &path, ContentKey *key)
{
    auto known = state->keys.find(path);
    if (known != state->keys.end()) {
        *key = known->second;
        return 1;
    }
    if (!content_key(path, key))
        return 0;
    state->keys[path] = *key;
    return 1;
}

namespace {

/* One old content a file of NEWDIR can be rebuilt from. */
struct Candidate {
    std::string name;    /* the file that holds it */
    uint32_t folder;
    std::string path;    /* its path; empty for the absent file */
    ContentKey key;      /* once keyed */
    int keyed;
    int moved;           /* name is another file, holding the new content */
    int renamed;         /* name is another file of the same own name, which
                            NEWDIR no longer has: a moved file that changed */
    int literal;         /* its stream is the literal stream (the empty
                            content's always is) */
};

} // namespace

/* Sets c's key, reading its file the first time. Returns 0 after a
   message. */
static int candidate_key(PlanState *state, Candidate *c)
{
    if (!c->keyed && !cached_key(state, c->path, &c->key))
        return 0;
    c->keyed = 1;
    return 1;
}

/* 1 when a and b are one source: the same name holding the same content;
   0 when not; -1 after a message. Their keys are taken only for the same
   name. */
static int same_source(PlanState *state, Candidate *a, Candidate *b)
{
    if (a->name != b->name)
        return 0;
    if (!candidate_key(state, a) || !candidate_key(state, b))
        return -1;
    if (!keys_equal(a->key, b->key))
        return 0;
    if (a->key.size == 0 || (a->moved && b->moved))
        return 1;
    return same_content(a->path, b->path);
}

/* A file of folder that holds the content of new_file (key new_key), is a
   regular file with a name the patcher can write, and is no target (every
   name of NEWDIR that some old folder lacks in its new content); null when
   none, or after a message (*failed set). */
static const TreeFile *moved_from(PlanState *state, OldFolder *folder, const TreeFile &new_file,
                                  const ContentKey &new_key, const std::set<std::string> &targets, int *failed)
{
    if (!folder->sized) {
        for (const TreeFile &f : folder->files) {
            uint32_t size = 0;
            if (!f.carried)
                continue;
            if (!input_size(f.path.c_str(), &size)) {
                *failed = 1;
                return nullptr;
            }
            folder->sizes.insert({size, &f});
        }
        folder->sized = 1;
    }
    if (!folder->keyed_sizes.count(new_key.size)) {
        auto range = folder->sizes.equal_range(new_key.size);
        for (auto k = range.first; k != range.second; ++k) {
            ContentKey key;
            if (!cached_key(state, k->second->path, &key)) {
                *failed = 1;
                return nullptr;
            }
            folder->contents.insert({key, k->second});
        }
        folder->keyed_sizes.insert(new_key.size);
    }
    auto range = folder->contents.equal_range(new_key);
    for (auto k = range.first; k != range.second; ++k) {
        const TreeFile *f = k->second;
        if (targets.count(f->name))
            continue;
        int same = same_content(f->path, new_file.path);
        if (same < 0) {
            *failed = 1;
            return nullptr;
        }
        if (same)
            return f;
    }
    return nullptr;
}

/* A file of folder with new_file's own name (a moved file that changed as
   well), a regular file with a name the patcher can write that NEWDIR no
   longer has, so that no step writes it and the run reads it before its
   removal; the first by name, or null when none. */
static const TreeFile *renamed_from(const PlanState *state, OldFolder *folder, const TreeFile &new_file)
{
    if (!folder->parted) {
        for (const TreeFile &f : folder->files)
            if (f.carried)
                folder->parts.insert({f.part, &f});
        folder->parted = 1;
    }
    auto range = folder->parts.equal_range(new_file.part);
    for (auto k = range.first; k != range.second; ++k)
        if (!state->new_names->count(k->second->name))
            return k->second;
    return nullptr;
}

/* The sources of new_file, by folder: status[k] is 1 where folder k holds
   it with its new content, 0 where another, -1 where it is absent. */
static int file_sources(PlanState *state, const TreeFile &new_file, const std::vector<int> &status,
                        const std::set<std::string> &targets, std::vector<Candidate> *sources)
{
    sources->clear();
    ContentKey new_key = {0, 0};
    int new_keyed = 0;
    for (uint32_t k = 0; k < status.size(); k++) {
        if (status[k] == 1)
            continue;
        OldFolder *folder = &state->folders[k];
        Candidate c = {new_file.name, k, std::string(), {0, (uint32_t)crc32(0L, Z_NULL, 0)}, 1, 0, 0, 0};
        if (status[k] == 0) {
            c.path = folder->names[new_file.name]->path;
            c.keyed = 0;
        } else {
            if (!new_keyed && !cached_key(state, new_file.path, &new_key))
                return 0;
            new_keyed = 1;
            int failed = 0;
            const TreeFile *from = new_key.size ? moved_from(state, folder, new_file, new_key, targets, &failed)
                                                : nullptr;
            if (failed)
                return 0;
            if (from) {
                c.name = from->name;
                c.path = from->path;
                c.key = new_key;
                c.moved = 1;
            } else if ((from = renamed_from(state, folder, new_file)) != nullptr) {
                c.name = from->name;
                c.path = from->path;
                c.keyed = 0;
                c.renamed = 1;
            }
        }
        int known = 0;
        for (Candidate &earlier : *sources) {
            int same = same_source(state, &earlier, &c);
            if (same < 0)
                return 0;
            known |= same;
        }
        if (!known)
            sources->push_back(c);
    }
    return 1;
}

/* The difference stream from source's content to new_data into *stream:
   copy commands only for a moved file. Returns 1 when it was made, 0 when
   the files are too large for one, -1 after a message. */
static int source_stream(const PlanInputs *inputs, const Candidate &source, const TreeFile &new_file,
                         const std::vector<unsigned char> &new_data, std::vector<unsigned char> *old_data,
                         std::vector<unsigned char> *stream)
{
    old_data->clear();
    if (source.moved) {
        copy_stream((uint32_t)new_data.size(), stream);
        *old_data = new_data;
        return 1;
    }
    uint32_t old_size = 0;
    if (!source.path.empty() && !input_size(source.path.c_str(), &old_size))
        return -1;
    /* Check: the generator's offsets and lengths are 31-bit (told before
       the old file is loaded). */
    if ((uint64_t)old_size + new_data.size() >= DIFF_MAX_TOTAL)
        return 0;
    if (!source.path.empty() && !load_file(source.path.c_str(), old_data))
        return -1;
    DiffOptions diff;
    diff_options_init(&diff);
    diff.level = inputs->diff_level;
    diff.progress = g_pack_progress;
    progress_show("planning %s", new_file.path.c_str());
    /* A stream an earlier plan kept for these two files, once shown to
       rebuild the one from the other, is the one the generator would make. */
    int made = (inputs->streams && stream_store_get(inputs->streams, old_data->data(), (uint32_t)old_data->size(),
                                                    new_data.data(), (uint32_t)new_data.size(), inputs->diff_level,
                                                    stream)) ||
               diff_generate(old_data->data(), (uint32_t)old_data->size(), new_data.data(),
                             (uint32_t)new_data.size(), stream, &diff);
    progress_end();
    if (!made) {
        pack_fail(PACK_BAD_INPUT, new_file.path.c_str(), "no difference stream could be made");
        return -1;
    }
    return 1;
}

/* Decides a file with sources: 1 for a difference step with all of them,
   0 for an extraction step (the empty content its only source, or the new
   file too large for the generator), -1 after a message. A source whose
   stream is not smaller than the file (an add stream by its size after
   deflate, diff_plan_size) takes the literal stream instead
   (literal set). A renamed source whose stream is not smaller than the file
   is no source: the empty content takes its place (one source with an
   earlier one that is the empty content too). With streams, each stream of
   a difference step is kept there. */
static int diff_streams(PlanState *state, std::vector<Candidate> &sources, const TreeFile &new_file)
{
    const PlanInputs *inputs = state->inputs;
    /* The empty content alone: the whole file. */
    if (sources.size() == 1 && sources[0].path.empty())
        return 0;
    uint32_t new_size = 0;
    if (!input_size(new_file.path.c_str(), &new_size))
        return -1;
    /* Check: the generator's offsets and lengths are 31-bit (told before
       the new file is loaded). */
    if (new_size >= DIFF_MAX_TOTAL)
        return 0;
    std::vector<unsigned char> new_data;
    if (!load_file(new_file.path.c_str(), &new_data))
        return -1;
    /* One source's old file at a time: it is let go once its stream and
       the name the stream is kept under are made, so that the peak is one
       pair's however many old versions there are. */
    std::vector<std::vector<unsigned char>> streams(sources.size());
    std::vector<std::string> kept_as(sources.size());
    std::vector<unsigned char> old_data;
    for (size_t i = 0; i < sources.size(); i++) {
        int made = source_stream(inputs, sources[i], new_file, new_data, &old_data, &streams[i]);
        if (made > 0 && sources[i].renamed &&
            diff_plan_size(streams[i].data(), streams[i].size()) >= new_data.size()) {
            Candidate absent = {new_file.name, sources[i].folder, std::string(),
                                {0, (uint32_t)crc32(0L, Z_NULL, 0)}, 1, 0, 0, 0};
            sources[i] = absent;
            made = source_stream(inputs, sources[i], new_file, new_data, &old_data, &streams[i]);
        }
        if (made <= 0)
            return made;
        int known = 0;
        for (size_t j = 0; j < i && !known && sources[i].path.empty(); j++)
            known = sources[j].path.empty() && sources[j].name == sources[i].name;
        if (known) {
            sources.erase(sources.begin() + (ptrdiff_t)i);
            streams.erase(streams.begin() + (ptrdiff_t)i);
            kept_as.erase(kept_as.begin() + (ptrdiff_t)i);
            i--;
            continue;
        }
        /* A stream that does not pay: the file as it is, as build makes it. */
        if (!sources[i].moved && literal_needed(streams[i], (uint32_t)new_data.size())) {
            literal_stream(new_data.data(), (uint32_t)new_data.size(), &streams[i]);
            sources[i].literal = 1;
        }
        if (inputs->streams && !sources[i].moved)
            kept_as[i] = stream_store_path(inputs->streams, old_data.data(), (uint32_t)old_data.size(),
                                           new_data.data(), (uint32_t)new_data.size(), inputs->diff_level);
        std::vector<unsigned char>().swap(old_data);
    }
    /* A renamed source that gave way may leave the empty content alone:
       the whole file. */
    if (sources.size() == 1 && sources[0].path.empty())
        return 0;
    /* The streams of a difference step are kept for build; a moved file's
       build makes at once. */
    for (size_t i = 0; i < sources.size(); i++) {
        if (!kept_as[i].empty() && !stream_store_write(kept_as[i].c_str(), streams[i]))
            return -1;
    }
    return 1;
}

namespace {

/* One chunk of a listed source: its old and new content, to tell which
   later sources can share it. */
struct SourceChunk {
    std::string old_path; /* empty for the absent file or a literal stream */
    std::string new_path;
    uint32_t chunk;
};

} // namespace

/* The chunk of a listed source of new_file: one already given to a source
   of the same old and new content (any old content, for a literal stream),
   or the next. Returns 0 after a message. */
static int source_chunk(PlanState *state, Candidate &source, const TreeFile &new_file,
                        std::multimap<std::pair<ContentKey, ContentKey>, SourceChunk> *chunks, Plan *plan,
                        uint32_t *chunk)
{
    ContentKey new_key;
    if (!cached_key(state, new_file.path, &new_key) || !candidate_key(state, &source))
        return 0;
    /* A source whose stream is the literal one shares the chunk of any
       other of the same new file, as the empty content does. */
    int whole = source.literal || source.path.empty();
    ContentKey empty = {0, (uint32_t)crc32(0L, Z_NULL, 0)};
    std::pair<ContentKey, ContentKey> key(whole ? empty : source.key, new_key);
    auto range = chunks->equal_range(key);
    for (auto k = range.first; k != range.second; ++k) {
        const SourceChunk &known = k->second;
        int same = known.old_path.empty() || whole ? known.old_path.empty() && whole
                                                   : same_content(known.old_path, source.path);
        same = same == 1 ? same_content(known.new_path, new_file.path) : same;
        if (same < 0)
            return 0;
        if (same) {
            *chunk = known.chunk;
            return 1;
        }
    }
    *chunk = plan->chunk_count++;
    std::string old_path = whole ? std::string() : source.moved ? new_file.path : source.path;
    chunks->insert({key, {old_path, new_file.path, *chunk}});
    return 1;
}

/* The removal steps: every name some old folder holds and NEWDIR does not,
   with its distinct old contents, in the order of the names; those the keep
   list names are kept instead. */
static int plan_removals(PlanState *state, const std::map<std::string, const TreeFile *> &new_names, Plan *plan)
{
    std::set<std::string> keep;
    if (state->inputs->keep)
        for (const std::string &name : *state->inputs->keep)
            keep.insert(windows_folded(name));
    std::map<std::string, std::vector<uint32_t>> only_old;
    for (uint32_t k = 0; k < state->folders.size(); k++)
        for (const TreeFile &o : state->folders[k].files)
            if (new_names.find(o.name) == new_names.end())
                only_old[o.name].push_back(k);
    for (const auto &entry : only_old) {
        if (keep.count(windows_folded(entry.first))) {
            plan->kept.push_back(entry.first);
            continue;
        }
        std::vector<Candidate> sources;
        for (uint32_t k : entry.second) {
            Candidate c = {entry.first, k, state->folders[k].names[entry.first]->path, {0, 0}, 0, 0, 0, 0};
            int known = 0;
            for (Candidate &earlier : sources) {
                int same = same_source(state, &earlier, &c);
                if (same < 0)
                    return 0;
                known |= same;
            }
            if (!known)
                sources.push_back(c);
        }
        std::vector<uint32_t> folders;
        if (sources.size() > 1 || sources[0].folder != 0)
            for (const Candidate &c : sources)
                folders.push_back(c.folder);
        plan->only_old.push_back(entry.first);
        plan->removal_folders.push_back(folders);
    }
    return 1;
}

/* The extensions settings files usually have: a changed file with one of
   them is likely the player's to edit, so plan names it. */
static const char *const SETTINGS_EXTENSIONS[] = {".ini",  ".cfg",  ".conf", ".config", ".xml",  ".json",
                                                  ".yaml", ".yml",  ".toml", ".prefs",  ".opt",  ".set"};

const char *settings_extension(const std::string &name)
{
    size_t dot = name.rfind('.');
    size_t slash = name.rfind('\\');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return nullptr;
    for (const char *extension : SETTINGS_EXTENSIONS) {
        size_t length = strlen(extension);
        int same = name.size() - dot == length;
        for (size_t i = 0; same && i < length; i++) {
            char c = name[dot + i];
            same = (c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c) == extension[i];
        }
        if (same)
            return name.c_str() + dot;
    }
    return nullptr;
}

/* name (code page 1250) as UTF-8, for a line. */
static std::string shown(const std::string &name)
{
    std::string utf8;
    utf8_from_cp1250(name, &utf8);
    return utf8;
}

/* Refuses, one line each, every keep entry that names no file of any old
   folder: a folder of one (with a file below it as the hint), or nothing.
   Returns 1 when none was refused. */
static int keep_names_files(const PlanState *state)
{
    int ok = 1;
    if (!state->inputs->keep)
        return 1;
    for (const std::string &entry : *state->inputs->keep) {
        std::string whole = windows_folded(entry), folded = whole;
        while (!folded.empty() && folded.back() == '\\')
            folded.pop_back();
        const TreeFile *file = nullptr, *below = nullptr;
        std::string folder;
        for (uint32_t k = 0; k < state->folders.size() && !file; k++) {
            for (const TreeFile &f : state->folders[k].files) {
                std::string name = windows_folded(f.name);
                if (name == whole) {
                    file = &f;
                    break;
                }
                if (!below && name.size() > folded.size() + 1 && name.compare(0, folded.size(), folded) == 0 &&
                    name[folded.size()] == '\\') {
                    /* The folder's path as the builder names paths. */
                    char *path = join_name(state->inputs->old_dirs[k], f.name.substr(0, folded.size()).c_str());
                    below = &f;
                    folder = path ? path : state->inputs->old_dirs[k];
                    heap_free(path);
                }
            }
        }
        if (file)
            continue;
        if (below)
            ok = pack_fail(PACK_BAD_INPUT, nullptr, "--keep %s: is a folder of %s, not a file; keep lists files, "
                           "each by its own name (such as %s)", shown(entry).c_str(), folder.c_str(),
                           shown(below->name).c_str());
        else
            ok = pack_fail(PACK_BAD_INPUT, nullptr, "--keep %s: no old folder has this file; keep lists files of "
                           "the old folders by their names, '\\' between folders", shown(entry).c_str());
    }
    return ok;
}

/* The steps of plan whose file some old folder has, that look like
   settings and that the keep list does not name, into plan->settings. */
static void find_settings(const PlanState *state, Plan *plan)
{
    std::set<std::string> keep;
    if (state->inputs->keep)
        for (const std::string &name : *state->inputs->keep)
            keep.insert(windows_folded(name));
    for (uint32_t i = 0; i < plan->steps.size(); i++) {
        const std::string &name = plan->steps[i].name;
        int old = 0;
        for (const OldFolder &folder : state->folders)
            old |= folder.names.count(name) != 0;
        if (old && settings_extension(name) && !keep.count(windows_folded(name)))
            plan->settings.push_back(i);
    }
}

int plan_folders(const PlanInputs *inputs, Plan *plan)
{
    plan->steps.clear();
    plan->only_old.clear();
    plan->removal_folders.clear();
    plan->kept.clear();
    plan->settings.clear();
    plan->unchanged = 0;
    plan->moved = 0;
    plan->chunk_count = 0;
    plan->old_count = inputs->old_count;
    PlanState state;
    state.inputs = inputs;
    state.folders.resize(inputs->old_count);
    std::vector<TreeFile> new_files;
    for (uint32_t k = 0; k < inputs->old_count; k++)
        if (!require_folder(inputs->old_dirs[k], "--old"))
            return 0;
    if (!require_folder(inputs->new_dir, "--new"))
        return 0;
    /* Each old folder with NEWDIR: NEWDIR's own faults are told with the
       first, and a refused folder ends the plan. */
    for (uint32_t k = 0; k < inputs->old_count; k++) {
        OldFolder *folder = &state.folders[k];
        if (!read_trees(inputs->old_dirs[k], inputs->new_dir, &folder->files, &new_files))
            return 0;
        folder->names = files_by_name(folder->files);
        folder->sized = 0;
        folder->parted = 0;
    }
    if (!keep_names_files(&state))
        return 0;
    std::map<std::string, const TreeFile *> new_names = files_by_name(new_files);
    state.new_names = &new_names;

    /* Where each file of NEWDIR stands in each old folder. */
    std::vector<std::vector<int>> status(new_files.size(), std::vector<int>(inputs->old_count, -1));
    std::set<std::string> targets;
    for (size_t i = 0; i < new_files.size(); i++) {
        const TreeFile &f = new_files[i];
        plan_progress(i, new_files.size());
        int needed = 0;
        for (uint32_t k = 0; k < inputs->old_count; k++) {
            auto o = state.folders[k].names.find(f.name);
            if (o != state.folders[k].names.end()) {
                status[i][k] = same_content(o->second->path, f.path);
                if (status[i][k] < 0)
                    return 0;
            }
            needed |= status[i][k] != 1;
        }
        if (needed)
            targets.insert(f.name);
        else
            plan->unchanged++;
    }

    std::vector<PlannedStep> diffs;
    std::vector<std::vector<Candidate>> diff_sources;
    std::vector<const TreeFile *> extracts, diff_files;
    for (size_t i = 0; i < new_files.size(); i++) {
        const TreeFile &f = new_files[i];
        if (!targets.count(f.name))
            continue;
        std::vector<Candidate> sources;
        if (!file_sources(&state, f, status[i], targets, &sources))
            return 0;
        int diff = diff_streams(&state, sources, f);
        if (diff < 0)
            return 0;
        if (!diff) {
            extracts.push_back(&f);
            continue;
        }
        PlannedStep step = {1, f.name, 0, std::vector<PlannedSource>(), 0};
        for (const Candidate &c : sources)
            step.moved |= c.moved || c.renamed;
        diffs.push_back(step);
        diff_sources.push_back(sources);
        diff_files.push_back(&f);
    }
    progress_end();

    /* Chunks: a step with its one implied source takes the next; a listed
       source shares the chunk of one with the same old and new content. */
    std::multimap<std::pair<ContentKey, ContentKey>, SourceChunk> source_chunks;
    for (size_t d = 0; d < diffs.size(); d++) {
        PlannedStep *step = &diffs[d];
        std::vector<Candidate> &sources = diff_sources[d];
        if (sources.size() == 1 && sources[0].folder == 0 && sources[0].name == step->name &&
            !sources[0].path.empty()) {
            step->chunk = plan->chunk_count++;
            continue;
        }
        for (Candidate &c : sources) {
            PlannedSource listed = {c.name, c.folder, 0};
            if (!source_chunk(&state, c, *diff_files[d], &source_chunks, plan, &listed.chunk))
                return 0;
            step->sources.push_back(listed);
        }
        step->chunk = step->sources[0].chunk;
        plan->moved += step->moved;
    }
    plan->steps = diffs;
    /* Extraction steps of the same content share the chunk of the first:
       only files of the same size and CRC are compared byte for byte. */
    std::multimap<ContentKey, std::pair<const TreeFile *, uint32_t>> firsts;
    for (const TreeFile *f : extracts) {
        ContentKey key;
        if (!cached_key(&state, f->path, &key))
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
        plan->steps.push_back({0, f->name, chunk, std::vector<PlannedSource>(), 0});
    }
    find_settings(&state, plan);
    return plan_removals(&state, new_names, plan);
}

int plan_release(const char *old_dir, const char *new_dir, int diff_level, Plan *plan, const char *streams)
{
    const char *old_dirs[] = {old_dir};
    PlanInputs inputs = {old_dirs, 1, new_dir, diff_level, streams, nullptr};
    return plan_folders(&inputs, plan);
}

int pack_plan_folders(const PlanInputs *inputs, const char *output)
{
    Plan plan;
    if (!plan_folders(inputs, &plan))
        return 0;
    int ok = 1;
    if (!output) {
        steps_file_write(&plan, inputs->old_dirs, inputs->new_dir, stdout);
    } else {
        PartFile out;
        ok = part_create(&out, output, ".part", "wb");
        if (ok)
            steps_file_write(&plan, inputs->old_dirs, inputs->new_dir, out.stream);
        ok = part_finish(&out, ok);
    }
    for (uint32_t i : plan.settings) {
        const PlannedStep &step = plan.steps[i];
        fprintf(stderr, "wyxpack: warning: %s looks like a settings file (%s) that the release changes, and "
                "[installation] keep (--keep) does not list it: %s\n", shown(step.name).c_str(),
                settings_extension(step.name),
                step.is_diff ? "a player's edit of it refuses the update; listed, the player's edit would be kept"
                             : "the patch writes it over a player's edit");
    }
    uint32_t diffs = 0;
    for (const PlannedStep &step : plan.steps)
        diffs += step.is_diff;
    uint32_t extracts = (uint32_t)plan.steps.size() - diffs, removed = (uint32_t)plan.only_old.size();
    if (ok)
        fprintf(output ? stdout : stderr, "%s: %u difference %s, %u extraction %s, %u %s; %u %s unchanged, "
                "%u only in %s to be removed, %u moved, %u kept\n", output ? output : "plan", (unsigned)diffs,
                plural(diffs, "step", "steps"), (unsigned)extracts, plural(extracts, "step", "steps"),
                (unsigned)plan.chunk_count, plural(plan.chunk_count, "chunk", "chunks"), (unsigned)plan.unchanged,
                plural(plan.unchanged, "file", "files"), (unsigned)removed,
                inputs->old_count == 1 ? "OLDDIR" : "old folders", (unsigned)plan.moved,
                (unsigned)plan.kept.size());
    return ok;
}

int pack_plan(const char *old_dir, const char *new_dir, const char *output, int diff_level, const char *streams)
{
    const char *old_dirs[] = {old_dir};
    PlanInputs inputs = {old_dirs, 1, new_dir, diff_level, streams, nullptr};
    return pack_plan_folders(&inputs, output);
}
