#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "resources/resource_ids.h"
#include "tests/e2e/driver.h"
#include "tests/e2e/fixture.h"
#include "tests/support/expected_texts.h"
#include "tests/support/scratch.h"

/* A DLL planted beside the patcher must not load into it. The patcher runs
   elevated from wherever it was saved, most often the downloads folder, and
   Windows looks there first for every DLL outside the set it always takes
   from the system folder.

   Each case plants one DLL (tests/e2e/planted_dll.cpp, which leaves a marker
   file when it loads) beside a patcher and runs it. The tests run with the
   load order of the planted names set to native first (tests/e2e/
   CMakeLists.txt), which is Windows' order for such a DLL; Wine otherwise
   prefers its own builtin and would hide the hole. A probe program in the
   same folder, which loads the DLL by bare name, shows first that the plant
   and the load order work; then the patcher must open its dialog as usual
   and leave no marker. */

namespace {

/* The planted DLLs' base names, neither of them one that Windows always
   takes from the system folder. COMCTL32: the patcher needs it for its
   progress bar. UXTHEME: system DLLs load it at run time on the program's
   behalf, while it draws its dialog.
   Two names Wine cannot show anything about. VERSION: Wine's own USER32
   imports it, so it loads, from the program's folder when native first,
   while the loader maps any program that imports USER32, before the
   program's first instruction; Windows' USER32 does not import it, and
   Windows takes the dependencies of the DLLs it always loads from the
   system folder from there too. MSIMG32: Wine's own UXTHEME delay-loads it,
   and Wine resolves delay loads without the search directories that the
   program has set. */
const char *const PLANTS[] = {"comctl32", "uxtheme"};

/* Ends a probe or patcher a failed test left running; the scratch folder
   goes too, unless the test failed. */
class PlantedDll : public testing::TestWithParam<const char *> {
protected:
    void TearDown() override
    {
        if (program.process) {
            TerminateProcess(program.process, 99);
            WaitForSingleObject(program.process, WAIT_MS);
            CloseHandle(program.process);
        }
        if (!HasFailure())
            remove_folder(root);
    }

    std::string root;
    Program program = {};
};

TEST_P(PlantedDll, DoesNotLoadIntoThePatcher)
{
    const std::string dll = std::string(GetParam()) + ".dll";
    root = scratch_folder();
    const std::string planted = join_path(root, dll);
    const std::string marker = planted + ".loaded";
    ASSERT_TRUE(CopyFileA(windows_path(WYX_PLANTED_DLL).c_str(), planted.c_str(), FALSE));
    const std::string probe = join_path(root, "probe.exe");
    ASSERT_TRUE(CopyFileA(windows_path(WYX_DLL_PROBE).c_str(), probe.c_str(), FALSE));
    const std::string patcher = make_patcher(windows_path(WYX_PATCHER), root, shipped_chain({}, {}));
    ASSERT_FALSE(patcher.empty());
    unregister_installation();

    /* The control: a program that keeps the usual search order takes the
       plant. */
    ASSERT_TRUE(start_program(probe, root, &program, dll));
    EXPECT_EQ(wait_exit(&program), 0);
    ASSERT_TRUE(file_exists(marker)) << "the plant did not load into the probe; the test shows nothing";
    ASSERT_TRUE(DeleteFileA(marker.c_str()));

    ASSERT_TRUE(start_program(patcher, root, &program));
    HWND dialog = wait_dialog(program.process_id);
    EXPECT_FALSE(file_exists(marker)) << dll << " planted beside the patcher was loaded into it";
    ASSERT_TRUE(dialog) << "the dialog did not open";
    EXPECT_EQ(item_text(dialog, IDC_STATUS), NOT_INSTALLED);
    /* A progress bar answers its range, 0 to 1 without an installation. */
    EXPECT_EQ(progress_high(dialog), 1);
    click(dialog, IDC_ACTION);
    EXPECT_EQ(wait_exit(&program), EXIT_CODE_UNTOUCHED) << "not installed";
    EXPECT_FALSE(file_exists(marker)) << dll << " planted beside the patcher was loaded into it";
}

INSTANTIATE_TEST_SUITE_P(Patcher, PlantedDll, testing::ValuesIn(PLANTS),
                         [](const testing::TestParamInfo<const char *> &info) { return std::string(info.param); });

} // namespace
