#include "commonlib/winres.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "commonlib/error.h"
#include "commonlib/registry.h"
#include "commonlib/str.h"
#include "commonlib/sys/module-info.h"
#include "platform/base/codepage.h"
#include "platform/base/errors.h"
#include "platform/base/testing/machine-root.h"
#include "platform/module/module.h"

namespace {

namespace fs = std::filesystem;

fs::path BinDir() { return fs::read_symlink("/proc/self/exe").parent_path(); }

// The product key in the registry of the machine root that KELVO_MACHINE_ROOT
// names: absent, present without "InstallDir", or with a string or a number.
void SetProductKey(const std::string& installDir) {
  if (installDir == "<nokey>") return;
  CRegistryKey key(L"SOFTWARE\\Orbeline\\Kelvo", HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, true);
  if (installDir == "<dword>") {
    key.SetValue(std::wstring(L"InstallDir"), DWORD{1});
  } else if (installDir != "<novalue>") {
    key.SetValue(std::wstring(L"InstallDir"), ob_str::ToWide(installDir, CP_UTF8));
  }
}

// A machine root of the test's own with the product key and no "InstallDir":
// the installation folder is this program's folder.
class WinResInProcess : public testing::Test {
 protected:
  void SetUp() override { SetProductKey("<novalue>"); }

 private:
  ob_test::CMachineRoot m_root{{.prefix = "winres"}};
};

std::wstring Alphabet(std::size_t n) {
  std::wstring s;
  for (std::size_t i = 0; i < n; ++i) s += static_cast<wchar_t>(L'a' + i % 26);
  return s;
}

TEST(WinRes, ResourceModuleTable) {
  using Names = std::vector<std::wstring>;
  const Names common{L"kelvo-res.dll"};
  struct Case {
    std::wstring exe;
    Names names;
  };
  const auto cases = std::to_array<Case>({
      {L"client.exe", {L"Quillon-res.dll", L"kelvo-res.dll"}},
      {L"Client.EXE", {L"Quillon-res.dll", L"kelvo-res.dll"}},
      {L"client.exe.old", common},
      {L"KelvoForest.exe", common},
      {L"KelvoReportViewer.exe", {L"KelvoReportViewer-res.dll", L"kelvo-res.dll"}},
      {L"KelvoAdmin.exe", {L"KelvoAdmin-res.dll", L"kelvo-res.dll"}},
      {L"kelvoadmin", {L"KelvoAdmin-res.dll", L"kelvo-res.dll"}},
      {L"kelvoadmi", common},  // shorter than the prefix
      {L"KelvoCluster.exe", common},
      {L"kelvoclusterx64.exe", common},
      {L"kelvoclust", common},
      {L"authsvc.exe", common},
      {L"", common},
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(ob_res::detail::ResDllNamesFor(cases[i].exe), cases[i].names) << "row " << i;
  }
}

TEST_F(WinResInProcess, ListAndStringLookup) {
  // This program matches no row: its own module, then the common module.
  const auto& modules = ob_res::GetResDlls().Modules();
  ASSERT_EQ(modules.size(), 2u);
  EXPECT_EQ(modules[0], GetModuleHandleW(nullptr));
  EXPECT_EQ(ob_sys::CModuleInfo(modules[1]).GetFileName(), (BinDir() / "kelvo-res.so").wstring());
  EXPECT_EQ(ob_res::GetInstallDir(), BinDir().wstring() + L"/");

  struct Case {
    UINT id;
    std::wstring text;
  };
  const auto cases = std::to_array<Case>({
      {100, L"from the test program"},
      {102, Alphabet(600)},             // grows the buffer twice
      {103, std::wstring(255, L'x')},  // fills the first buffer exactly
      {120, L"\u0442\u0435\u0441\u0442"},
      {101, L"<string resource 101 not found>"},  // an empty string counts as missing
      {4242, L"<string resource 4242 not found>"},
      {4294967295u, L"<string resource 4294967295 not found>"},
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(ob_res::LoadString(cases[i].id), cases[i].text) << "row " << i;
  }
  EXPECT_EQ(ob_res::LoadStringUtf8(120), "\xd1\x82\xd0\xb5\xd1\x81\xd1\x82");
  EXPECT_EQ(ob_res::LoadStringFrom(modules[1], 100), L"<string resource 100 not found>");
  EXPECT_EQ(ob_res::LoadStringFrom(modules[0], 102), Alphabet(600));
}

TEST_F(WinResInProcess, VersionValues) {
  const std::wstring unset = L"unset";
  struct Case {
    HMODULE module;
    std::array<std::wstring, 3> values;
  };
  HMODULE other = LoadLibraryW(L"modinfo-probe.dll");  // version strings in another table only
  ASSERT_NE(other, nullptr);
  const auto cases = std::to_array<Case>({
      {nullptr, {L"Common runtime tests", L"3.1.4.1", L"(c) Orbeline test"}},
      {ob_res::GetResDlls().Modules().at(1), {L"Kelvo common resources", L"1.0.0.0", L"Copyright (c) Orbeline"}},
      {other, {unset, unset, unset}},
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    std::wstring d = unset, v = unset, c = unset;
    ob_res::GetVersionInfoVals(cases[i].module, &d, &v, &c);
    EXPECT_EQ(d, cases[i].values[0]) << "row " << i;
    EXPECT_EQ(v, cases[i].values[1]) << "row " << i;
    EXPECT_EQ(c, cases[i].values[2]) << "row " << i;
  }
  std::wstring only;
  ob_res::GetVersionInfoVals(nullptr, nullptr, &only, nullptr);
  EXPECT_EQ(only, L"3.1.4.1");
  FreeLibrary(other);
}

TEST(WinRes, VersionErrors) {
  int local = 0;
  struct Case {
    HMODULE module;
    int code;
    std::string where;
  };
  const auto cases = std::to_array<Case>({
      {reinterpret_cast<HMODULE>(&local), static_cast<int>(ERROR_MOD_NOT_FOUND),
       " [commonlib/winres:193 (ob_res::GetVersionInfoVals)]"},
      {GetModuleHandleW(L"libkelvo-platform.so"), static_cast<int>(ERROR_RESOURCE_DATA_NOT_FOUND),
       " [commonlib/winres:196 (ob_res::GetVersionInfoVals)]"},
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    ASSERT_NE(cases[i].module, nullptr) << "row " << i;
    std::wstring d = L"unset";
    try {
      ob_res::GetVersionInfoVals(cases[i].module, &d, nullptr, nullptr);
      ADD_FAILURE() << "row " << i << ": no error";
    } catch (const CObError& e) {
      EXPECT_EQ(e.Code(), cases[i].code) << "row " << i;
      EXPECT_EQ(e.Where(), cases[i].where) << "row " << i;
    }
    EXPECT_EQ(d, L"unset") << "row " << i;
  }
}

// The probe program copied into a folder of its own under a product program's
// name, with a machine root of its own inside that folder.
class CProbeFolder {
 public:
  CProbeFolder(const std::string& exeName)
      : m_machine({.prefix = "winres-probe", .subfolder = "machine"}), m_dir(m_machine.Folder()) {
    fs::create_directories(m_dir / "install");
    fs::copy_file(BinDir() / "winres-probe", m_dir / exeName);
    m_exe = m_dir / exeName;
  }

  void AddCommonModule(const fs::path& folder) const { fs::copy_file(BinDir() / "kelvo-res.so", folder / "kelvo-res.so"); }

  // Runs the probe; its stdout lines. `log` gets the text of its log files.
  std::vector<std::string> Run(const std::string& args, std::string& log) const {
    const std::string cmd = "'" + m_exe.string() + "' " + args;
    std::vector<std::string> lines;
    FILE* pipe = popen(cmd.c_str(), "r");
    char buf[4096];
    while (pipe && fgets(buf, sizeof buf, pipe)) {
      std::string line(buf);
      if (!line.empty() && line.back() == '\n') line.pop_back();
      lines.push_back(line);
    }
    const int status = pipe ? pclose(pipe) : -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << cmd;
    log.clear();
    std::error_code ec;
    for (fs::directory_iterator it(m_dir / "Logs", ec), end; !ec && it != end; it.increment(ec)) {
      std::ifstream in(it->path(), std::ios::binary);
      std::stringstream text;
      text << in.rdbuf();
      log += text.str();
    }
    return lines;
  }
  std::string Dir() const { return m_dir.string(); }

 private:
  ob_test::CMachineRoot m_machine;
  fs::path m_dir;
  fs::path m_exe;
};

TEST(WinRes, ProgramsFindTheirModules) {
  enum class Common { None, BesideExe, InInstall, Both };
  struct Case {
    std::string exe;
    std::string installDir;  // "<nokey>", "<novalue>", "<dword>" or the value
    Common common;
    std::string args;
    std::vector<std::string> out;  // "@" stands for the probe's folder
    std::vector<std::string> log;  // substrings of the log; "*" skips the check, none: no line
  };
  const auto cases = std::to_array<Case>({
      // A name that matches no row: the executable and the common module only.
      {"authsvc", "<novalue>", Common::BesideExe, "list", {"exe", "@/kelvo-res.so"}, {}},
      {"authsvc", "<novalue>", Common::BesideExe, "whoami", {"authsvc.exe", "@/authsvc", "@/"}, {}},
      // "InstallDir" with and without a final separator; an empty one leaves bare
      // names, which are looked up beside the executable.
      {"authsvc", "@/install", Common::InInstall, "list", {"exe", "@/install/kelvo-res.so"}, {}},
      {"authsvc", "@/install", Common::InInstall, "whoami", {"authsvc.exe", "@/authsvc", "@/install/"}, {}},
      {"authsvc", "@/install/", Common::InInstall, "whoami", {"authsvc.exe", "@/authsvc", "@/install/"}, {}},
      {"authsvc", "", Common::BesideExe, "whoami", {"authsvc.exe", "@/authsvc", ""}, {}},
      {"authsvc", "", Common::BesideExe, "list", {"exe", "@/kelvo-res.so"}, {}},
      // A module beside the program wins over the installation folder's.
      {"authsvc", "@/install", Common::Both, "list", {"exe", "@/kelvo-res.so"}, {}},
      // Not beside the program, no product key or a value of another type: the
      // first use fails.
      {"authsvc", "<nokey>", Common::InInstall, "list", {"CObError 0x80070002"}, {"*"}},
      {"authsvc", "<dword>", Common::InInstall, "list", {"CObError 0x8007065d"}, {"*"}},
      // The wizards' screens are in their programs: the common module only, and
      // no error line.
      {"KelvoForest", "<novalue>", Common::BesideExe, "list", {"exe", "@/kelvo-res.so"}, {}},
      {"KelvoCluster", "<novalue>", Common::BesideExe, "list", {"exe", "@/kelvo-res.so"}, {}},
      // The program's own module is missing: one error line naming its path; the
      // texts of the executable and of the other module are still found.
      {"KelvoAdmin", "<novalue>", Common::BesideExe, "list", {"exe", "@/kelvo-res.so"},
       {"ERROR  : [CODE: 0x7e] The specified module could not be found.",
        "[commonlib/winres:63 (`anonymous-namespace'::CResDllImpl::openResource @/KelvoAdmin-res.dll)]."}},
      {"KelvoAdmin", "<novalue>", Common::None, "string 100", {"from the probe program"},
       {"@/KelvoAdmin-res.dll", "@/kelvo-res.dll"}},
      {"KelvoAdmin", "<novalue>", Common::None, "string 9", {"<string resource 9 not found>"}, {"@/kelvo-res.dll"}},
      // Inside the installer host every request answers the current module.
      {"msiexec", "<novalue>", Common::None, "adddll KelvoAdmin-res.dll", {"current"}, {}},
      {"authsvc", "<novalue>", Common::None, "adddll KelvoAdmin-res.dll", {"null"}, {"@/KelvoAdmin-res.dll"}},
      // A use after the list was destroyed at exit; the next use makes a new one.
      {"authsvc", "<novalue>", Common::BesideExe, "deadref",
       {"from the probe program", "first: Dead Reference Detected", "second: from the probe program"}, {}},
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    CProbeFolder folder(c.exe);
    auto expand = [&](std::string s) {
      for (auto at = s.find('@'); at != std::string::npos; at = s.find('@', at + 1)) s.replace(at, 1, folder.Dir());
      return s;
    };
    if (c.common == Common::BesideExe) folder.AddCommonModule(folder.Dir());
    if (c.common == Common::InInstall || c.common == Common::Both) folder.AddCommonModule(folder.Dir() + "/install");
    if (c.common == Common::Both) folder.AddCommonModule(folder.Dir());
    SetProductKey(expand(c.installDir));
    std::string log;
    const auto out = folder.Run(c.args, log);
    std::vector<std::string> expected;
    for (const auto& line : c.out) expected.push_back(expand(line));
    EXPECT_EQ(out, expected) << "row " << i;
    if (c.log.empty()) {
      EXPECT_EQ(log, "") << "row " << i;
    } else if (c.log[0] != "*") {
      for (const auto& part : c.log) EXPECT_NE(log.find(expand(part)), std::string::npos) << "row " << i << ": " << log;
    }
  }
}

}  // namespace
