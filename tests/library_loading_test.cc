// HDF5's C library is loaded only when an HDF5 file is read: a text list runs where the library
// cannot be used, and a cooler read there fails with status 2 saying why.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <zstd.h>

#include <filesystem>
#include <string>

#include "tests/support/tool_run.h"

namespace bead::testing {
namespace {

// A shared library that is not HDF5's (this program's libzstd), as a folder's BEADTOOLS_HDF5_SONAME.
void put_other_library(const ScratchDir& dir) {
  Dl_info info{};
  ASSERT_NE(dladdr(reinterpret_cast<void*>(&ZSTD_versionNumber), &info), 0);
  ASSERT_NE(info.dli_fname, nullptr);
  std::filesystem::create_directory(dir / "lib");
  std::filesystem::copy_file(info.dli_fname, dir / "lib" / BEADTOOLS_HDF5_SONAME);
}

TEST(LibraryLoadingTest, TextListsRunWithoutHdf5AndCoolersSayWhyTheyCannot) {
  ScratchDir dir;
  put_other_library(dir);
  dir.write("list.txt", "1 2 1\n2 4 0.5\n");
  const std::string path = "LD_LIBRARY_PATH=" + (dir / "lib").string();
  for (const char* tool : {"Falloff", "Skewmap"}) {
    SCOPED_TRACE(tool);
    const RunResult text = dir.run("/usr/bin/env", {path, tool_path(tool), "list.txt", "5", "-o", "out.dat"});
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_TRUE(dir.exists("out.dat"));
    const RunResult cooler = dir.run(
        "/usr/bin/env", {path, tool_path(tool), BEADTOOLS_SOURCE_DIR "/tests/data/tiny.cool", "-o", "cool.dat"});
    EXPECT_EQ(cooler.status, 2);
    EXPECT_NE(cooler.err.find(std::string("HDF5's C library ") + BEADTOOLS_HDF5_SONAME +
                              " is not the library this tool was built with (it has no H5"),
              std::string::npos)
        << cooler.err;
    EXPECT_FALSE(dir.exists("cool.dat"));
  }
}

}  // namespace
}  // namespace bead::testing
