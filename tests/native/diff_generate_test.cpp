// Difference-stream generator and checker: every generated stream must
// rebuild the new file, the checker must refuse every malformed stream, and
// the generator must beat plain literals where the files share content.
#include "generator/diff_generate.h"
#include "generator/suffix_array.h"
#include "tests/support/reference_diff.h"

#include <gtest/gtest.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

typedef std::vector<unsigned char> Bytes;

Bytes random_bytes(size_t n, uint32_t seed, int alphabet = 256)
{
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto &c : b)
        c = (unsigned char)(rng() % alphabet);
    return b;
}

// Something shaped like 32-bit code: opcodes, small immediates and 32-bit
// absolute pointers into a 1 MiB image based at 0x00400000.
Bytes code_like(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    Bytes b;
    while (b.size() < n) {
        unsigned kind = rng() % 4;
        if (kind == 0) {
            uint32_t p = 0x00400000u + (rng() % 0x100000u);
            b.push_back(0xE8);
            for (int k = 0; k < 4; k++)
                b.push_back((unsigned char)(p >> (8 * k)));
        } else {
            b.push_back((unsigned char)(0x50 + rng() % 16));
            b.push_back((unsigned char)(rng() % 8));
        }
    }
    b.resize(n);
    return b;
}

size_t zlib_at(const Bytes &s, int level)
{
    uLongf n = compressBound(s.size());
    Bytes out(n);
    EXPECT_EQ(compress2(out.data(), &n, s.data(), s.size(), level), Z_OK);
    return n;
}

size_t zlib9(const Bytes &s)
{
    return zlib_at(s, 9);
}

// Size after deflate as the generator compares streams: libdeflate level 4,
// each part of 256 KiB on its own.
size_t measured(const Bytes &s)
{
    const size_t part = 1u << 18;
    libdeflate_compressor *c = libdeflate_alloc_compressor(4);
    Bytes out(libdeflate_deflate_compress_bound(c, part));
    size_t total = 0;
    for (size_t at = 0; at < s.size(); at += part) {
        size_t n = s.size() - at < part ? s.size() - at : part;
        total += libdeflate_deflate_compress(c, s.data() + at, n, out.data(), out.size());
    }
    libdeflate_free_compressor(c);
    return total;
}

// The stream of kind (the first by default, whose tests these are mostly),
// checked; a stream of the first kind is also written in pieces.
Bytes generate(const Bytes &old_file, const Bytes &new_file, int level = 9,
               DiffMatchIndex index = DIFF_MATCH_AUTO, DiffKind kind = DIFF_KIND_COPY)
{
    DiffOptions opt;
    diff_options_init(&opt);
    opt.level = level;
    opt.match_index = index;
    opt.kind = kind;
    Bytes stream;
    EXPECT_TRUE(diff_generate(old_file.data(), (uint32_t)old_file.size(),
                              new_file.data(), (uint32_t)new_file.size(),
                              &stream, &opt));
    EXPECT_TRUE(diff_check(old_file.data(), (uint32_t)old_file.size(),
                           new_file.data(), (uint32_t)new_file.size(),
                           stream.data(), stream.size()))
        << "stream does not rebuild the new file";
    // The plain applier rebuilds it too.
    Bytes rebuilt;
    EXPECT_TRUE(reference_apply(old_file, stream, &rebuilt));
    EXPECT_TRUE(rebuilt == new_file) << "the reference applier rebuilds another file";
    if (diff_is_add_stream(stream.data(), stream.size()))
        return stream;
    // The same stream written in small pieces from its commands, checked
    // piece by piece as it is written.
    DiffCommands cmds;
    EXPECT_TRUE(diff_plan(old_file.data(), (uint32_t)old_file.size(), new_file.data(),
                          (uint32_t)new_file.size(), &cmds, &opt));
    EXPECT_EQ(diff_commands_stream_size(&cmds), stream.size());
    DiffStreamCursor at;
    diff_stream_begin(&at, &cmds);
    DiffCheck check;
    diff_check_begin(&check, old_file.data(), (uint32_t)old_file.size(), new_file.data(),
                     (uint32_t)new_file.size());
    Bytes pieces;
    unsigned char buf[7];
    for (size_t n; (n = diff_stream_next(&at, &cmds, new_file.data(), buf, sizeof buf)) > 0;) {
        diff_check_feed(&check, buf, n);
        pieces.insert(pieces.end(), buf, buf + n);
    }
    EXPECT_TRUE(pieces == stream) << "the stream written in pieces differs";
    EXPECT_TRUE(diff_check_end(&check));
    return stream;
}

// diff_check of the whole stream, and of the stream fed one byte at a time,
// which must agree.
bool check_stream(const Bytes &old_file, const Bytes &new_file, const unsigned char *s, size_t n)
{
    int whole = diff_check(old_file.data(), (uint32_t)old_file.size(), new_file.data(),
                           (uint32_t)new_file.size(), s, n);
    DiffCheck check;
    diff_check_begin(&check, old_file.data(), (uint32_t)old_file.size(), new_file.data(),
                     (uint32_t)new_file.size());
    for (size_t k = 0; k < n; k++)
        diff_check_feed(&check, s + k, 1);
    EXPECT_EQ(whole != 0, diff_check_end(&check) != 0) << "byte by byte differs from whole";
    return whole != 0;
}

// A single-literal stream: the bound every generated stream must meet.
Bytes single_literal(const Bytes &new_file)
{
    Bytes s;
    if (!new_file.empty()) {
        uint32_t head = 0u - (uint32_t)new_file.size();
        for (int k = 0; k < 4; k++)
            s.push_back((unsigned char)(head >> (8 * k)));
        s.insert(s.end(), new_file.begin(), new_file.end());
    }
    s.insert(s.end(), 4, 0);
    return s;
}

void put_word(Bytes *s, int32_t w)
{
    uint32_t u = (uint32_t)w;
    for (int k = 0; k < 4; k++)
        s->push_back((unsigned char)(u >> (8 * k)));
}

struct RoundTripCase {
    const char *name;
    Bytes old_file;
    Bytes new_file;
};

std::vector<RoundTripCase> round_trip_cases()
{
    std::vector<RoundTripCase> cases;
    Bytes text = random_bytes(20000, 1, 26);
    Bytes code = code_like(200000, 2);

    cases.push_back({"both empty", {}, {}});
    cases.push_back({"empty old", {}, text});
    cases.push_back({"empty new", text, {}});
    cases.push_back({"identical", code, code});
    cases.push_back({"one byte each", {'a'}, {'b'}});
    cases.push_back({"unrelated", random_bytes(30000, 3), random_bytes(40000, 4)});

    // Insertions, a deletion and a moved block in text.
    Bytes edited = text;
    edited.insert(edited.begin() + 5000, text.begin() + 100, text.begin() + 900);
    edited.erase(edited.begin() + 12000, edited.begin() + 12500);
    std::rotate(edited.begin() + 1000, edited.begin() + 3000, edited.begin() + 4000);
    cases.push_back({"edited text", text, edited});

    // Long runs: the same bytes everywhere, where any offset matches.
    cases.push_back({"runs", Bytes(70000, 0), Bytes(150000, 0)});

    // Every byte of old new at the end of new (copies reaching old's end).
    Bytes tail = random_bytes(1000, 5);
    Bytes grown = tail;
    grown.insert(grown.end(), tail.begin(), tail.end());
    cases.push_back({"old twice", tail, grown});
    return cases;
}

const DiffMatchIndex INDEXES[] = {DIFF_MATCH_SUFFIX_ARRAY, DIFF_MATCH_HASH};

TEST(DiffGenerate, EveryStreamRebuildsTheNewFile)
{
    for (const RoundTripCase &c : round_trip_cases()) {
        SCOPED_TRACE(c.name);
        for (DiffMatchIndex index : INDEXES) {
            for (int level : {1, 9}) {
                Bytes s = generate(c.old_file, c.new_file, level, index);
                EXPECT_LE(measured(s), measured(single_literal(c.new_file)))
                    << "larger than the single-literal stream, level " << level
                    << ", index " << index;
            }
        }
    }
}

// The add stream of every case rebuilds the new file, as diff_check and the
// plain applier see it; the kind chosen by size is one of the two, and
// never larger after deflate, as the generator measures it, than the other.
TEST(DiffGenerate, AddStreamRebuildsTheNewFileAndTheSmallerKindWins)
{
    for (const RoundTripCase &c : round_trip_cases()) {
        SCOPED_TRACE(c.name);
        for (DiffMatchIndex index : INDEXES) {
            Bytes add = generate(c.old_file, c.new_file, 9, index, DIFF_KIND_ADD);
            EXPECT_TRUE(diff_is_add_stream(add.data(), add.size()));
            // Fed byte by byte, whole, and with a byte changed (refused).
            for (size_t flip : {(size_t)0, add.size() / 2, add.size() - 1}) {
                Bytes s = add;
                if (flip)
                    s[flip] ^= 0x40;
                DiffAddCheck check;
                diff_add_check_begin(&check, c.old_file.data(), (uint32_t)c.old_file.size(),
                                     c.new_file.data(), (uint32_t)c.new_file.size());
                for (unsigned char b : s)
                    diff_add_check_feed(&check, &b, 1);
                EXPECT_EQ(diff_add_check_end(&check) != 0, flip == 0) << "byte " << flip;
            }
            Bytes copy = generate(c.old_file, c.new_file, 9, index, DIFF_KIND_COPY);
            Bytes chosen = generate(c.old_file, c.new_file, 9, index, DIFF_KIND_SMALLER);
            EXPECT_TRUE(chosen == add || chosen == copy);
            size_t add_size = std::min(measured(add), add.size());
            size_t copy_size = std::min(measured(copy), copy.size());
            EXPECT_EQ(chosen == add, add_size < copy_size) << add_size << " against " << copy_size;
        }
    }
}

// The add stream's writer, on commands given by hand: old random bytes, the
// new file the same but for a stretch taken from elsewhere in the old file
// (a copy at another delta). A short one is taken into the stretch around
// it, as its differences: one add, no command to leave and come back; a
// long one keeps its own command.
TEST(DiffAddStream, JoinsAcrossShortCopiesAtOtherDeltas)
{
    const Bytes old_file = random_bytes(4000, 31);
    struct Case {
        const char *what;
        uint32_t length; /* of the stretch from old 3000 on, put at new 1000 */
        size_t commands;
    } cases[] = {
        {"12 bytes from elsewhere: one add", 12, 1},
        {"600 bytes from elsewhere: an add each side and its own", 600, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Bytes new_file = old_file;
        std::copy(old_file.begin() + 3000, old_file.begin() + 3000 + c.length, new_file.begin() + 1000);
        DiffCommands cmds;
        diff_commands_clear(&cmds);
        diff_commands_push(&cmds, DiffCommand{1000, 0});
        diff_commands_push(&cmds, DiffCommand{c.length, 1000 - 3000});
        diff_commands_push(&cmds, DiffCommand{4000 - 1000 - c.length, 0});
        AddSink sink;
        sink.part = 0;
        sink.take = nullptr;
        sink.context = nullptr;
        write_add_stream(old_file.data(), 4000, new_file.data(), 4000, cmds, &sink);
        // Its two first words, the commands' words, every new byte as a
        // difference, the end.
        EXPECT_EQ(sink.bytes.size(), 8 + 12 * c.commands + 4000 + 8);
        EXPECT_TRUE(diff_check(old_file.data(), 4000, new_file.data(), 4000, sink.bytes.data(),
                               sink.bytes.size()));
    }
}

// Large files take the early test for an unrelated old file: when they
// share only runs shorter than its 32-byte samples the result is the single
// literal at once (the parse would have copied those runs); one shared run
// just long enough to be sure of (1055 bytes), anywhere, must still be found
// and copied.
TEST(DiffGenerate, UnrelatedOldFileIsSeenEarly)
{
    const size_t n = (1u << 20) + 4321;
    Bytes old_file = random_bytes(n, 21);
    Bytes new_file = random_bytes(n, 22);
    for (size_t at = 0; at + 24 <= n; at += 4096)
        std::copy(old_file.begin() + at / 2, old_file.begin() + at / 2 + 24,
                  new_file.begin() + at);
    EXPECT_EQ(generate(old_file, new_file), single_literal(new_file));

    for (size_t at : {(size_t)0, (size_t)777777, n - 1055}) {
        SCOPED_TRACE(at);
        Bytes shared = new_file;
        std::copy(old_file.begin() + 5000, old_file.begin() + 6055, shared.begin() + at);
        Bytes s = generate(old_file, shared);
        EXPECT_LT(s.size(), single_literal(shared).size() - 1000)
            << "the shared run was not copied";
    }

    // A new file of equal samples, found in a short run of the old one.
    Bytes zeros(n, 0);
    std::fill(old_file.begin() + 9000, old_file.begin() + 11000, 0);
    EXPECT_LT(generate(old_file, zeros).size(), n / 100);
}

// Large enough for the threads (parses and the zlib measurements) and for
// the hash index.
TEST(DiffGenerate, SameInputSameBytes)
{
    Bytes old_file = code_like(1500000, 7);
    Bytes new_file = old_file;
    for (size_t i = 1000; i < new_file.size(); i += 997)
        new_file[i] ^= 0x5a;
    for (DiffMatchIndex index : INDEXES) {
        for (DiffKind kind : {DIFF_KIND_COPY, DIFF_KIND_ADD}) {
            Bytes a = generate(old_file, new_file, 9, index, kind);
            Bytes b = generate(old_file, new_file, 9, index, kind);
            EXPECT_EQ(a, b) << "index " << index << ", kind " << kind;
        }
    }
}

// Changed pointers inside long matches: the stream must cost a small
// fraction of what the new file costs compressed, and much less than
// sending each changed region as a run of literals from the first change.
TEST(DiffGenerate, PointerPatchedCodeCostsLittle)
{
    Bytes old_file = code_like(1 << 20, 11);
    Bytes new_file = old_file;
    // Shift some absolute pointers by 0x1230, as a relinked image does.
    int changed = 0;
    for (size_t i = 0; i + 5 <= new_file.size(); i++) {
        if (new_file[i] == 0xE8 && new_file[i + 4] == 0x00 && i % 16 == 0) {
            uint32_t p;
            memcpy(&p, &new_file[i + 1], 4);
            p += 0x1230;
            memcpy(&new_file[i + 1], &p, 4);
            i += 4;
            changed++;
        }
    }
    ASSERT_GT(changed, 3000);
    for (DiffMatchIndex index : INDEXES) {
        SCOPED_TRACE(index);
        Bytes s = generate(old_file, new_file, 9, index);
        size_t z = zlib9(s);
        EXPECT_LT(z, zlib9(new_file) / 4);
        // About two commands per change; each must compress to a few bytes.
        EXPECT_LT(z, (size_t)changed * 8);
        // One add stretch over all of them: a changed pointer costs a few
        // difference bytes, no command, and the add stream is the kind
        // chosen.
        Bytes add = generate(old_file, new_file, 9, index, DIFF_KIND_ADD);
        EXPECT_LT(zlib9(add), z * 3 / 4);
        EXPECT_EQ(generate(old_file, new_file, 9, index, DIFF_KIND_SMALLER), add);
    }
}

// A file past the sizes where the old file's index is built and the new
// file is searched in threads (4 Mi positions, 8 MiB pieces): edits on both
// sides of a piece boundary and a block moved across it cost only their
// commands and edited bytes.
TEST(DiffGenerate, LargeEditedFileCostsItsEdits)
{
    const size_t n = 9u << 20;
    Bytes old_file = random_bytes(n, 31);
    Bytes new_file = old_file;
    std::rotate(new_file.begin() + (7u << 20), new_file.begin() + (8u << 20),
                new_file.begin() + (8u << 20) + 4096);
    std::mt19937 rng(32);
    const int edits = 400;
    for (int k = 0; k < edits; k++)
        new_file[rng() % n] ^= 0x33;
    Bytes s = generate(old_file, new_file, 1);
    // An edit costs a copy (8 bytes) and a literal (4 + 1) before zlib.
    EXPECT_LT(zlib9(s), (size_t)edits * 13 + 1000);
}

// Nearly equal files are followed without an index of the old file: a few
// changed pointers, bytes inserted and removed (small shifts of the delta),
// a block moved some KiB on, and a block copied from far away in the old
// file each cost only their commands, and the stream is the same each time.
TEST(DiffGenerate, NearlyEqualFilesCostTheirChanges)
{
    const size_t n = 3u << 20;
    Bytes old_file = code_like(n, 41);
    Bytes new_file = old_file;
    std::mt19937 rng(42);
    for (int k = 0; k < 40; k++)
        new_file[rng() % n] ^= 0x11;
    new_file.insert(new_file.begin() + 600000, {1, 2, 3, 4, 5});
    new_file.erase(new_file.begin() + 900000, new_file.begin() + 900700);
    std::rotate(new_file.begin() + 1200000, new_file.begin() + 1203000,
                new_file.begin() + 1204000);
    new_file.insert(new_file.begin() + 2000000, old_file.begin() + 100000,
                    old_file.begin() + 103000);
    Bytes s = generate(old_file, new_file);
    EXPECT_LT(zlib9(s), (size_t)800);
    EXPECT_EQ(generate(old_file, new_file), s);
}

TEST(DiffGenerate, RefusesFilesBeyondTheFormat)
{
    unsigned char byte = 0;
    Bytes s;
    // The sizes are checked before any byte is read.
    EXPECT_FALSE(diff_generate(&byte, 0x40000000u, &byte, 0x40000000u, &s, NULL));
    EXPECT_TRUE(s.empty());
    EXPECT_FALSE(diff_generate(NULL, 10, &byte, 1, &s, NULL));
}

TEST(DiffCheck, RefusesMalformedStreams)
{
    const Bytes old_file = {'a', 'b', 'c', 'd'};
    const Bytes new_file = {'a', 'b', 'x', 'c', 'd'};
    Bytes good;
    put_word(&good, 2);
    put_word(&good, 0);
    put_word(&good, -1);
    good.push_back('x');
    put_word(&good, 2);
    put_word(&good, 2);
    put_word(&good, 0);
    ASSERT_TRUE(check_stream(old_file, new_file, good.data(), good.size()));
    Bytes trailing = good;
    trailing.push_back(0x77);
    EXPECT_TRUE(check_stream(old_file, new_file, trailing.data(), trailing.size()))
        << "bytes after the end word are ignored";

    struct Bad {
        const char *name;
        std::vector<int32_t> words; // literal payload bytes given as words < 256
    };
    // Literal commands here are followed by one payload word per byte, which
    // the builder below turns back into single bytes.
    const Bad bad[] = {
        {"no end word", {2, 0, -1, 'x', 2, 2}},
        {"output too short", {2, 0, 0}},
        {"output too long", {2, 0, -1, 'x', 2, 2, 1, 0, 0}},
        {"negative offset", {2, -1, 0}},
        {"copy past old end", {2, 0, -1, 'x', 2, 3, 0}},
        {"wrong byte", {2, 0, -1, 'y', 2, 2, 0}},
        {"copy of wrong bytes", {2, 1, -1, 'x', 2, 2, 0}},
    };
    for (const Bad &b : bad) {
        SCOPED_TRACE(b.name);
        Bytes s;
        for (size_t i = 0; i < b.words.size(); i++) {
            put_word(&s, b.words[i]);
            if (b.words[i] < 0 && i + 1 < b.words.size()) {
                int n = -b.words[i];
                for (int k = 0; k < n; k++)
                    s.push_back((unsigned char)b.words[++i]);
            } else if (b.words[i] > 0 && i + 1 < b.words.size()) {
                put_word(&s, b.words[++i]);
            }
        }
        EXPECT_FALSE(check_stream(old_file, new_file, s.data(), s.size()));
    }
    // Every truncation of the good stream is refused.
    for (size_t cut = 0; cut < good.size(); cut++)
        EXPECT_FALSE(check_stream(old_file, new_file, good.data(), cut))
            << "cut at " << cut;
    // A literal claiming 2^31 bytes in a short stream.
    Bytes huge;
    put_word(&huge, INT32_MIN);
    huge.push_back('a');
    EXPECT_FALSE(check_stream(old_file, new_file, huge.data(), huge.size()));
}

TEST(SuffixArray, MatchesPlainSorting)
{
    std::mt19937 rng(42);
    for (int it = 0; it < 400; it++) {
        int n = (int)(rng() % 400);
        // Small alphabets give the long repeats that exercise the recursion.
        int alphabet = it % 3 == 0 ? 2 : (it % 3 == 1 ? 4 : 256);
        Bytes text = random_bytes(n, rng(), alphabet);
        std::vector<int32_t> sa(n + 1);
        ASSERT_TRUE(suffix_array_build(text.data(), n, sa.data()));
        std::vector<int32_t> want(n + 1);
        for (int i = 0; i <= n; i++)
            want[i] = i;
        std::sort(want.begin(), want.end(), [&](int32_t a, int32_t b) {
            return std::lexicographical_compare(text.begin() + a, text.end(),
                                                text.begin() + b, text.end());
        });
        ASSERT_EQ(sa, want) << "n=" << n << " alphabet=" << alphabet;
    }
}

} // namespace
