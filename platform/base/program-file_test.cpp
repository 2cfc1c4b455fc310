// Program paths of Windows form: the file each one names here.
#include "platform/base/program-file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "platform/base/system.h"
#include "platform/base/testing/machine-root.h"

namespace {

namespace fs = std::filesystem;

TEST(ProgramFile, WindowsFormPathsReachTheBuiltProgram) {
  ob_test::CMachineRoot root;
  const fs::path folder = root.Path() / "Program Files" / "P";
  fs::create_directories(folder);
  std::ofstream(folder / "tool") << "#!/bin/sh\n";
  std::ofstream(folder / "both.exe") << "x";
  std::ofstream(folder / "both") << "x";
  const std::string windows = folder.string() + "\\tool.exe";
  EXPECT_EQ(platform::ProgramFile(windows), (folder / "tool").string());
  EXPECT_EQ(platform::ProgramFile(folder.string() + "\\both.exe"), (folder / "both.exe").string());
  EXPECT_EQ(platform::ProgramFile(folder.string() + "\\missing.exe"), (folder / "missing.exe").string());
  EXPECT_EQ(platform::ProgramFile(folder.string() + "/tool"), (folder / "tool").string());

  // The service tool of the system folder is the layer's own program while the
  // folder holds no such file.
  wchar_t system[512] = {};
  ASSERT_GT(GetSystemDirectoryW(system, 512), 0u);
  const std::string systemFolder = fs::path(system).string();
  const std::string sc = platform::ProgramFile(systemFolder + "\\sc.exe");
  EXPECT_EQ(fs::path(sc).filename(), "sc");
  EXPECT_NE(fs::path(sc).parent_path(), fs::path(systemFolder));
  std::ofstream(fs::path(systemFolder) / "sc") << "own";
  EXPECT_EQ(platform::ProgramFile(systemFolder + "\\sc.exe"), (fs::path(systemFolder) / "sc").string());
}

}  // namespace
