// The controls' part of the console's resource module: the clear-button strip
// and the wizard's texts in Russian and English, and the resource compiler's
// refusal of an id that a second script authors again.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/module/module.h"
#include "platform/resource/resource.h"
#include "platform/ui/gdi/wingdi.h"
#include "platform/ui/user/winuser.h"

namespace {

// Reads one string of a language from the module. String tables are stored in blocks of 16,
// numbered from 1, and each string is a length followed by that many characters without a
// terminator. Id 203 is in block 203 / 16 + 1 = 13, after 203 % 16 = 11 others. A block that is
// not found gives an empty string, and so does an entry of length 0.
std::wstring StringOf(HMODULE module, UINT id, WORD language) {
  HRSRC block = FindResourceExW(module, RT_STRING, MAKEINTRESOURCEW(id / 16 + 1), language);
  if (!block) return {};
  const auto* p = static_cast<const WCHAR*>(LockResource(LoadResource(module, block)));
  for (UINT k = 0; k < id % 16; ++k) p += 1 + *p;
  return std::wstring(p + 1, p + 1 + *p);
}

TEST(ConsoleResources, ControlsStripAndWizardTexts) {
  HMODULE module = LoadLibraryW(L"KelvoAdmin-res.dll");
  ASSERT_NE(module, nullptr);
  HBITMAP strip = LoadBitmapW(module, MAKEINTRESOURCEW(1454));
  ASSERT_NE(strip, nullptr);
  BITMAP info{};
  GetObjectW(strip, sizeof info, &info);
  EXPECT_EQ(info.bmWidth, 32) << "two images of 16 pixels";
  EXPECT_EQ(info.bmHeight, 16);
  DeleteObject(strip);
  struct SText {
    UINT id;
    const wchar_t* english;
    const wchar_t* russian;
  };
  const SText texts[] = {
      {32790, L"Cancel", L"Отмена"},
      {32791, L"< &Back", L"< &Назад"},
      {32792, L"&Next >", L"&Далее >"},
      {32793, L"Finish", L"Готово"},
      {203, L"Do you want to cancel the wizard?", L"Прервать работу мастера?"},
      {127, L"Please enter a valid value.", L"Введите правильное значение."},
      {300, L"Please fill in this field.", L"Это поле нужно заполнить."},
      {310, L"Please enter an integer between %d and %d.", L"Введите целое число от %d до %d."},
  };
  // 0x0409 is US English and 0x0419 Russian; a failure prints the id.
  for (const auto& t : texts) {
    EXPECT_EQ(StringOf(module, t.id, 0x0409), t.english) << t.id;
    EXPECT_EQ(StringOf(module, t.id, 0x0419), t.russian) << t.id;
  }
  FreeLibrary(module);
}

// A second script of the module that authors one of these ids again is refused,
// and the message names both places.
TEST(ConsoleResources, AnIdAuthoredTwiceIsRefused) {
  // The process id keeps test runs at the same time out of each other's directory.
  const auto dir = std::filesystem::temp_directory_path() / ("controls-rc-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const auto other = dir / "other-item.rc";
  std::ofstream(other) << "[strings lang=0419]\n100 = \"x\"\n203 = \"again\"\n";
  // Error output is folded into the pipe, as popen reads standard output alone.
  const std::string cmd = std::string(OB_RC_PATH) + " --output '" + (dir / "out.cpp").string() + "' '" +
                          CONTROLS_RC + "' '" + other.string() + "' 2>&1";
  FILE* pipe = popen(cmd.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string text;
  char buffer[512];
  while (fgets(buffer, sizeof buffer, pipe)) text += buffer;
  // Closed after reading to the end, so the compiler cannot block on a full pipe. The result is a
  // wait status, from which the exit code is taken below.
  const int status = pclose(pipe);
  std::filesystem::remove_all(dir);
  EXPECT_NE(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0) << text;
  EXPECT_NE(text.find("other-item.rc:3"), std::string::npos) << text;
  EXPECT_NE(text.find("KelvoAdmin-controls.rc:"), std::string::npos) << text;
  EXPECT_NE(text.find("203"), std::string::npos) << text;
}

}  // namespace
