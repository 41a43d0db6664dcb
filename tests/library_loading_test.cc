// HDF5's C library is loaded only when a call on an HDF5 file is handed to it: a text list, and a
// cooler of the layout HDF5 writes by default (read by the project's own reader), run where the
// library cannot be used; a cooler the own reader hands over (here a count column checksummed by
// Fletcher-32, a filter it does not take) fails there with status 2 saying why, and reads where the
// library is HDF5's.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <hdf5.h>
#include <zstd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/tool_run.h"

namespace bead::testing {
namespace {

const std::string kTiny = BEADTOOLS_SOURCE_DIR "/tests/data/tiny.cool";

// A shared library that is not HDF5's (this program's libzstd), as a folder's BEADTOOLS_HDF5_SONAME.
void put_other_library(const ScratchDir& dir) {
  Dl_info info{};
  ASSERT_NE(dladdr(reinterpret_cast<void*>(&ZSTD_versionNumber), &info), 0);
  ASSERT_NE(info.dli_fname, nullptr);
  std::filesystem::create_directory(dir / "lib");
  std::filesystem::copy_file(info.dli_fname, dir / "lib" / BEADTOOLS_HDF5_SONAME);
}

// tiny.cool with pixels/count written again, chunked by 4 and checksummed by Fletcher-32.
void write_fletcher_cooler(const std::string& path) {
  std::filesystem::copy_file(kTiny, path);
  const hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
  ASSERT_GE(file, 0);
  std::vector<std::int32_t> counts(12);
  const hid_t old = H5Dopen2(file, "pixels/count", H5P_DEFAULT);
  ASSERT_GE(H5Dread(old, H5T_NATIVE_INT32, H5S_ALL, H5S_ALL, H5P_DEFAULT, counts.data()), 0);
  H5Dclose(old);
  ASSERT_GE(H5Ldelete(file, "pixels/count", H5P_DEFAULT), 0);
  const hsize_t n = counts.size(), chunk = 4;
  const hid_t space = H5Screate_simple(1, &n, nullptr);
  const hid_t props = H5Pcreate(H5P_DATASET_CREATE);
  H5Pset_chunk(props, 1, &chunk);
  H5Pset_fletcher32(props);
  const hid_t d = H5Dcreate2(file, "pixels/count", H5T_STD_I32LE, space, H5P_DEFAULT, props, H5P_DEFAULT);
  ASSERT_GE(H5Dwrite(d, H5T_NATIVE_INT32, H5S_ALL, H5S_ALL, H5P_DEFAULT, counts.data()), 0);
  H5Dclose(d);
  H5Pclose(props);
  H5Sclose(space);
  H5Fclose(file);
}

TEST(LibraryLoadingTest, TextListsAndPlainCoolersRunWithoutHdf5) {
  ScratchDir dir;
  put_other_library(dir);
  dir.write("list.txt", "1 2 1\n2 4 0.5\n");
  ASSERT_NO_FATAL_FAILURE(write_fletcher_cooler((dir / "fletcher.cool").string()));
  const std::string path = "LD_LIBRARY_PATH=" + (dir / "lib").string();
  for (const char* tool : {"Falloff", "Skewmap"}) {
    SCOPED_TRACE(tool);
    const RunResult text = dir.run("/usr/bin/env", {path, tool_path(tool), "list.txt", "5", "-o", "out.dat"});
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_TRUE(dir.exists("out.dat"));
    // Read by the own reader: the same bytes as with HDF5's library at hand, raw and balanced.
    for (const char* balance : {"--region=chr2", "--balance"}) {
      std::vector<std::string> args = {kTiny, "--region", "chr2", "-o", "without.dat"};
      if (std::string(balance) == "--balance") args.push_back(balance);
      std::vector<std::string> without = {path, tool_path(tool)};
      without.insert(without.end(), args.begin(), args.end());
      const RunResult own = dir.run("/usr/bin/env", without);
      EXPECT_EQ(own.status, 0) << own.err;
      args[4] = "with.dat";
      const RunResult with = dir.run_tool(tool, args);
      EXPECT_EQ(with.status, 0) << with.err;
      EXPECT_EQ(dir.read("without.dat"), dir.read("with.dat"));
    }
    // Handed to HDF5: refused without it, read with it (the same pixels as tiny.cool's).
    const std::string out = std::string(tool) + ".cool.dat";
    ASSERT_EQ(dir.run_tool(tool, {kTiny, "--region", "chr2", "-o", "tiny.dat"}).status, 0);
    const RunResult cooler = dir.run("/usr/bin/env", {path, tool_path(tool), "fletcher.cool", "--region", "chr2", "-o", out});
    EXPECT_EQ(cooler.status, 2);
    EXPECT_NE(cooler.err.find("fletcher.cool: HDF5's C library " + std::string(BEADTOOLS_HDF5_SONAME) +
                              " is not the library this tool was built with (it has no H5"),
              std::string::npos)
        << cooler.err;
    EXPECT_FALSE(dir.exists(out));
    const RunResult read = dir.run_tool(tool, {"fletcher.cool", "--region", "chr2", "-o", out});
    EXPECT_EQ(read.status, 0) << read.err;
    EXPECT_EQ(dir.read(out), dir.read("tiny.dat"));
  }
}

}  // namespace
}  // namespace bead::testing
