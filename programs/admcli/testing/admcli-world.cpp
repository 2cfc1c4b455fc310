#include "admcli/testing/admcli-world.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <mutex>

#include "commonlib/registry.h"

namespace admcli_test {

namespace {

namespace fs = std::filesystem;

// UTF-16LE with a byte-order mark, owner only.
void WriteCfg(const fs::path& path, const std::u16string& text) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.put(static_cast<char>(0xFF)).put(static_cast<char>(0xFE));
  for (char16_t c : text) file.put(static_cast<char>(c & 0xFF)).put(static_cast<char>(c >> 8));
  file.close();
  ::chmod(path.c_str(), 0600);
}

}  // namespace

CWorld& CWorld::Get() {
  static CWorld world;
  return world;
}

// Dates print in one zone and one language whatever the machine's; set before the
// world starts its threads.
static rarod_standin::CWorld& MakeWorld() {
  ::setenv("TZ", "UTC", 1);
  ::setenv("LANG", "C.UTF-8", 1);
  return rarod_standin::CWorld::Get({.prefix = "admcli", .instances = {""}, .rarodService = true, .realm = true});
}

CWorld::CWorld() : m_world(MakeWorld()) {
  // The product is installed: its resource modules are found through this key.
  CRegistryKey product(L"SOFTWARE\\Orbeline\\Kelvo", HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, true);
  WriteCfg(m_world.Folder() / "alice.cfg", u"[kerberos]\nprincipal=alice\npassword=Alice-Pass1\n");
}

CWorld::~CWorld() = default;

// The task-status port the authentication service names; kept through the rows'
// model clears.
void CWorld::SetTaskPort(const std::string& port) {
  rarod_standin::CInstance answers = m_world.Instance("");
  answers.taskPort = port;
  m_world.SetInstance("", answers);
}

ob_test::ProgramRun CWorld::Run(std::vector<std::string> args, const std::string& input, bool withCfg) const {
  if (withCfg) {
    args.push_back("-f");
    args.push_back(CfgPath());
  }
  return ob_test::RunProgram(ADMCLI, args, input);
}

void RunCases(const std::vector<SCommandCase>& cases) {
  CWorld& world = CWorld::Get();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const SCommandCase& c = cases[i];
    world.Model().Clear();
    if (c.script) c.script(world.Model());
    const ob_test::ProgramRun run = world.Run(c.args, c.input);
    EXPECT_EQ(run.out, c.out) << "row " << i << " " << c.what;
    EXPECT_EQ(run.err, c.err) << "row " << i << " " << c.what;
    EXPECT_EQ(run.status, c.status) << "row " << i << " " << c.what;
    if (c.check) c.check(world.Model());
  }
}

}  // namespace admcli_test
