/* synth_pairs.cpp -- helper of bench/diff_bench.sh: writes a synthetic
   old/new file pair, the same bytes for the same arguments on every run.

   synth_pairs KIND MIB SEED OLD NEW
       KIND random: old is random bytes;
            text: old is words of a seeded 4096-word vocabulary, drawn with
                  a skewed frequency (compresses about 3:1 with zlib);
            periodic: old repeats one random 1000-byte block;
            zero: old is all zero bytes;
            unrelated: old and new are random bytes from different seeds.
       Except for unrelated, new is old with one 16-byte edit in every
       16 KiB (0.1 % of the bytes, each edit's bytes of old's kind), 1 MiB
       of old's kind inserted at a third and 1 MiB deleted at two thirds.
       MIB is old's size in MiB. Exit code 0, or 1 on bad arguments or a
       write failure. */
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

typedef std::vector<unsigned char> Bytes;

/* splitmix64: the next value of the generator whose state is *s. */
static uint64_t next_random(uint64_t *s)
{
    uint64_t z = (*s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

/* Appends n random bytes to *out. */
static void random_fill(Bytes *out, size_t n, uint64_t *s)
{
    size_t base = out->size();
    out->resize(base + n);
    for (size_t i = 0; i < n; i += 8) {
        uint64_t v = next_random(s);
        for (size_t k = 0; k < 8 && i + k < n; k++)
            (*out)[base + i + k] = (unsigned char)(v >> (8 * k));
    }
}

/* The word vocabulary of text: 4096 words of 2 .. 9 lowercase letters. */
static std::vector<std::string> vocabulary(uint64_t seed)
{
    std::vector<std::string> words;
    uint64_t s = seed ^ 0x5eed;
    for (int i = 0; i < 4096; i++) {
        std::string w;
        int len = 2 + (int)(next_random(&s) % 8);
        for (int k = 0; k < len; k++)
            w += (char)('a' + next_random(&s) % 26);
        words.push_back(w);
    }
    return words;
}

/* Appends n bytes of text to *out: words picked with a skew towards the
   first ones (the smaller of two draws, twice), separated by spaces, a
   newline now and then. */
static void text_fill(Bytes *out, size_t n, const std::vector<std::string> &words,
                      uint64_t *s)
{
    size_t end = out->size() + n;
    while (out->size() < end) {
        uint64_t r = next_random(s);
        uint32_t a = (uint32_t)(r & 4095), b = (uint32_t)((r >> 12) & 4095),
                 c = (uint32_t)((r >> 24) & 4095);
        uint32_t w = a < b ? a : b;
        w = w < c ? w : c;
        const std::string &word = words[w];
        out->insert(out->end(), word.begin(), word.end());
        out->push_back((r >> 40) % 12 == 0 ? '\n' : ' ');
    }
    out->resize(end);
}

/* Appends n bytes of KIND's content. */
static void kind_fill(const char *kind, Bytes *out, size_t n,
                      const std::vector<std::string> &words,
                      const Bytes &block, uint64_t *s)
{
    if (strcmp(kind, "text") == 0) {
        text_fill(out, n, words, s);
    } else if (strcmp(kind, "periodic") == 0) {
        for (size_t i = 0; i < n; i++)
            out->push_back(block[out->size() % block.size()]);
    } else if (strcmp(kind, "zero") == 0) {
        out->insert(out->end(), n, 0);
    } else {
        random_fill(out, n, s);
    }
}

static int write_file(const char *path, const Bytes &b)
{
    FILE *f = fopen(path, "wb");
    if (!f)
        return 0;
    int ok = fwrite(b.data(), 1, b.size(), f) == b.size();
    return fclose(f) == 0 && ok;
}

int main(int argc, char **argv)
{
    if (argc != 6) {
        fprintf(stderr, "usage: synth_pairs random|text|periodic|zero|unrelated MIB SEED OLD NEW\n");
        return 1;
    }
    const char *kind = argv[1];
    size_t size = (size_t)strtoul(argv[2], nullptr, 10) << 20;
    uint64_t s = strtoull(argv[3], nullptr, 10);
    const char *kinds[] = {"random", "text", "periodic", "zero", "unrelated"};
    int known = 0;
    for (const char *k : kinds)
        known |= strcmp(kind, k) == 0;
    /* Check: a known kind, at least 4 MiB (the edits need room). */
    if (!known || size < (4u << 20)) {
        fprintf(stderr, "synth_pairs: bad kind or size\n");
        return 1;
    }
    std::vector<std::string> words = vocabulary(s);
    Bytes block;
    random_fill(&block, 1000, &s);
    Bytes old_file;
    old_file.reserve(size);
    kind_fill(kind, &old_file, size, words, block, &s);
    Bytes new_file;
    if (strcmp(kind, "unrelated") == 0) {
        random_fill(&new_file, size, &s);
    } else {
        const size_t MIB = 1u << 20;
        size_t ins = size / 3, del = size / 3 * 2;
        new_file.reserve(size + MIB);
        new_file.insert(new_file.end(), old_file.begin(), old_file.begin() + ins);
        kind_fill(kind, &new_file, MIB, words, block, &s);
        new_file.insert(new_file.end(), old_file.begin() + ins, old_file.begin() + del);
        new_file.insert(new_file.end(), old_file.begin() + del + MIB, old_file.end());
        for (size_t at = 8192; at + 16 <= new_file.size(); at += 16384) {
            Bytes edit;
            if (strcmp(kind, "zero") == 0 || strcmp(kind, "periodic") == 0)
                random_fill(&edit, 16, &s);
            else
                kind_fill(kind, &edit, 16, words, block, &s);
            memcpy(&new_file[at], edit.data(), 16);
        }
    }
    if (!write_file(argv[4], old_file) || !write_file(argv[5], new_file)) {
        fprintf(stderr, "synth_pairs: cannot write the files\n");
        return 1;
    }
    return 0;
}
