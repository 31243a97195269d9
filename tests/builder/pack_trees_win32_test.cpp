#include <gtest/gtest.h>

#include <stdio.h>

#include "builder/pack_plan.h"
#include "tests/builder/builder_fixture.h"

/* The Windows wyxpack reads folders with the wide API: a name code page
   1250 cannot write is refused as such, never best-fitted into another
   ("ø" into "o", a full-width "ｆ" into "f"), and a Polish name comes as
   the patcher's bytes. This file is compiled to code page 1250. */

namespace {

void write_wide(const std::wstring &path, const char *content)
{
    FILE *file = _wfopen(path.c_str(), L"wb");
    ASSERT_NE(file, nullptr);
    fputs(content, file);
    fclose(file);
}

TEST(PlanWide, NamesAreNotBestFitted)
{
    std::string root = scratch_folder();
    std::string old_dir = join_path(root, "old"), new_dir = join_path(root, "new");
    write_tree(old_dir, {});
    write_tree(new_dir, {});
    std::wstring wide_new(new_dir.begin(), new_dir.end());
    write_wide(wide_new + L"\\o.dat", "a");
    write_wide(wide_new + L"\\\u00F8.dat", "b");
    write_wide(wide_new + L"\\\uFF46ile.dat", "c");
    reset_status();
    testing::internal::CaptureStderr();
    Plan plan;
    EXPECT_FALSE(plan_release(old_dir.c_str(), new_dir.c_str(), 9, &plan));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "wyxpack: " + new_dir + "\\?.dat: its name cannot be written in code page 1250, the patcher's names\n"
              "wyxpack: " + new_dir + "\\?ile.dat: its name cannot be written in code page 1250, the patcher's "
              "names\n");

    std::string lodz_dir = join_path(root, "lodz");
    write_tree(lodz_dir, {});
    std::wstring wide_lodz(lodz_dir.begin(), lodz_dir.end());
    write_wide(wide_lodz + L"\\\u0141\u00F3d\u017A.dat", "trasa");
    reset_status();
    ASSERT_TRUE(plan_release(old_dir.c_str(), lodz_dir.c_str(), 9, &plan));
    ASSERT_EQ(plan.steps.size(), 1u);
    EXPECT_EQ(plan.steps[0].name, "Łódź.dat");
}

}  // namespace
