/*
 * Packs a difference stream between two files and applies it, then gives the same apply call
 * hand-made streams that must fail. Success is judged by the rebuilt bytes, refusal by the status,
 * the message and an output left as it was. The rounds of a test share their paths, so each one
 * overwrites the files of the one before, and the global status is reset before the calls it
 * reports on.
 */
#include <gtest/gtest.h>

#include "generator/diff_generate.h"
#include "tests/builder/builder_fixture.h"
#include "tests/support/diff_writer.h"

namespace {

/* wyxpack diff and apply, through files: the stream made, of each kind,
   rebuilds NEW with the patcher's applier, and a stream that does not fit
   is refused. */
TEST(PackStream, DiffThenApplyRebuildsTheFile)
{
    std::string folder = scratch_folder();
    std::string old_path = join_path(folder, "old"), new_path = join_path(folder, "new");
    std::string stream_path = join_path(folder, "stream"), out_path = join_path(folder, "out");
    Bytes old_data = pattern_bytes(50000, 4);
    // NEW is OLD rotated by 7000: NEW[i] is OLD[i + 7000] up to i = 42999, then OLD's first 7000
    // bytes follow. The flip at 123 therefore changes what was OLD's byte 7123, inside the long
    // run, so copies alone cannot rebuild NEW.
    Bytes new_data(old_data.begin() + 7000, old_data.end());
    new_data.insert(new_data.end(), old_data.begin(), old_data.begin() + 7000);
    new_data[123] ^= 0xff;
    write_file(old_path, old_data);
    write_file(new_path, new_data);

    // DIFF_KIND_SMALLER must come out as a copy stream for this pair, so it has add false and the
    // size limit below holds for it too.
    const struct {
        DiffKind kind;
        bool add;
    } kinds[] = {{DIFF_KIND_COPY, false}, {DIFF_KIND_ADD, true}, {DIFF_KIND_SMALLER, false}};
    for (const auto &k : kinds) {
        SCOPED_TRACE(k.kind);
        reset_status();
        ASSERT_TRUE(pack_diff(old_path.c_str(), new_path.c_str(), stream_path.c_str(), 9, k.kind));
        Bytes stream = read_file(stream_path);
        EXPECT_EQ(diff_is_add_stream(stream.data(), stream.size()), k.add ? 1 : 0);
        if (!k.add) {
            EXPECT_LT(stream.size(), 1000u) << "a rotation and a changed byte are a few commands";
        }
        EXPECT_FALSE(file_exists(stream_path + ".part"));

        ASSERT_TRUE(pack_apply(old_path.c_str(), stream_path.c_str(), out_path.c_str()));
        EXPECT_EQ(read_file(out_path), new_data);
    }
}

TEST(PackStream, ApplyRefusesAStreamThatDoesNotFit)
{
    std::string folder = scratch_folder();
    std::string old_path = join_path(folder, "old"), stream_path = join_path(folder, "stream");
    std::string out_path = join_path(folder, "out");
    write_file(old_path, pattern_bytes(100, 1));
    struct Case {
        const char *what;
        Bytes stream;
    } cases[3];
    // 50 + 60 = 110, but the old file has 100 bytes.
    cases[0].what = "a copy past the old file's end";
    diff_copy(&cases[0].stream, 50, 60);
    diff_end(&cases[0].stream);
    cases[1].what = "no end command";
    diff_literal(&cases[1].stream, bytes_of("abc"));
    cases[2].what = "a literal cut short";
    // This word is the whole stream: no bytes stand behind it.
    put_word(&cases[2].stream, (uint32_t)-10);
    for (const Case &c : cases) {
        write_file(stream_path, c.stream);
        // Known content, so that a failed apply that replaced or emptied the output would show.
        write_file(out_path, bytes_of("before"));
        reset_status();
        testing::internal::CaptureStderr();
        EXPECT_FALSE(pack_apply(old_path.c_str(), stream_path.c_str(), out_path.c_str())) << c.what;
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(g_pack_status, PACK_BAD_INPUT) << c.what;
        EXPECT_NE(err.find("the stream cannot be applied to"), std::string::npos) << err;
        EXPECT_EQ(read_file(out_path), bytes_of("before")) << c.what << ": the output is untouched";
        EXPECT_FALSE(file_exists(out_path + ".part"));
    }
}

}  // namespace
