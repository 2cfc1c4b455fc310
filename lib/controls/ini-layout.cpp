/*
 * Finds the INI text of a dialog and answers queries on it through the profile functions. Load
 * chooses the source, either a temporary copy of the resource or a file name in the program's
 * folder, and each query asks FilePath for the result; no values are kept between queries. m_file
 * and m_temp belong together, because a descriptor path works only while the descriptor is open.
 */
#include "controls/ini-layout.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <vector>

#include "commonlib/utf8.h"
#include "controls/path-utils.h"
#include "controls/text-utils.h"
#include "platform/base/profile.h"
#include "platform/base/temp-path.h"
#include "platform/resource/resource.h"

namespace ob_ctl {

// Sole owner of the descriptor. Copying is forbidden because two destructors would close the same
// number, which might by then belong to another file; layouts share one object through shared_ptr
// instead.
class CIniTempFile {
 public:
  explicit CIniTempFile(int fd) : m_fd(fd) {}
  ~CIniTempFile() { ::close(m_fd); }
  CIniTempFile(const CIniTempFile&) = delete;
  CIniTempFile& operator=(const CIniTempFile&) = delete;
  // The file by the process's descriptor: valid exactly while it is open.
  std::wstring Path() const { return platform::OpenFilePathW(m_fd); }

 private:
  int m_fd;
};

namespace {

// A private copy of the bytes that exists only while the returned object lives:
// created 0600 under the temporary folder, removed from it at once.
std::shared_ptr<CIniTempFile> MakeTempCopy(const void* data, std::size_t size) {
  std::array<wchar_t, 261> folder{};
  const DWORD n = ::GetTempPathW(static_cast<DWORD>(folder.size()), folder.data());
  // GetTempPathW returns 0 on failure and the needed length when the buffer is too small, so both
  // count as no folder.
  if (n == 0 || n >= folder.size()) return nullptr;
  std::array<wchar_t, 261> name{};
  // With 0 as the unique number the function creates the file itself, which is why the open below
  // needs no O_CREAT.
  if (::GetTempFileNameW(folder.data(), L"ini", 0, name.data()) == 0) return nullptr;
  const std::string path = ToUtf8(std::wstring(name.data()));
  const int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  ::unlink(path.c_str());
  // Tested only after the unlink, so the name is removed from the folder even when the open
  // failed.
  if (fd < 0) return nullptr;
  auto file = std::make_shared<CIniTempFile>(fd);
  // A short write leaves a short text whose missing keys read as absent.
  const auto* p = static_cast<const char*>(data);
  // write may take only part of the bytes, so the loop moves on by what was written. An
  // interrupted call is repeated; another error or a zero result ends the copy.
  while (size > 0) {
    const ssize_t w = ::write(fd, p, size);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) break;
    p += w;
    size -= static_cast<std::size_t>(w);
  }
  return file;
}

}  // namespace

std::int32_t CIniKeyPath::ReadInt(const std::wstring& key) const {
  // The function returns an unsigned value; the cast restores the sign, so a stored -5 comes back
  // as -5.
  return static_cast<std::int32_t>(::GetPrivateProfileIntW(m_section.c_str(), key.c_str(), 0, m_file.c_str()));
}

std::wstring CIniKeyPath::ReadString(const std::wstring& key) const {
  // The size passed includes the terminator, so a value of 9000 characters comes back as its first
  // 7999.
  std::vector<wchar_t> buffer(kValueChars, L'\0');
  const DWORD n =
      ::GetPrivateProfileStringW(m_section.c_str(), key.c_str(), L"", buffer.data(), kValueChars, m_file.c_str());
  return std::wstring(buffer.data(), n);
}

// Looks for "RGB" anywhere in the text, in upper case only; any other text is read as one number.
// "RGB(0,128,255)" gives 0x00FF8000, as red sits in the low byte.
bool ParseIniColor(const std::wstring& value, std::uint32_t* colour) {
  if (!colour) return false;
  *colour = 0;
  const std::size_t rgb = value.find(L"RGB");
  if (rgb != std::wstring::npos) {
    std::wstring rest = value.substr(rgb + 3);
    ReplaceAll(rest, L"(", L"");
    ReplaceAll(rest, L")", L"");
    std::vector<std::wstring> parts;
    // Empty pieces are dropped: "xRGB((1),,2,3)" leaves "1,,2,3" and then 1, 2, 3. Pieces after
    // the third are ignored.
    SplitString(rest, L",", parts);
    if (parts.size() < 3) return false;
    // Keeps the low byte instead of clamping: 300 becomes 44.
    const auto low = [&](std::size_t i) { return static_cast<std::uint32_t>(ToInt(parts[i])) & 0xFFu; };
    *colour = low(0) | (low(1) << 8) | (low(2) << 16);
    return true;
  }
  *colour = static_cast<std::uint32_t>(ToInt(value));
  return !value.empty();
}

CIniLayout::CIniLayout() : m_folder(GetModuleFolder()) {}
CIniLayout::~CIniLayout() = default;
CIniLayout::CIniLayout(const CIniLayout&) = default;
CIniLayout& CIniLayout::operator=(const CIniLayout&) = default;

// The plain file name is set first, so every early return leaves the layout on the file beside the
// program. Loading again lets go of the previous copy.
void CIniLayout::Load(int dialogId, HMODULE module) {
  m_file = std::to_wstring(dialogId) + L".ini";
  m_temp.reset();
  // Resource ids have 16 bits. Without this test the cast to WORD would turn 65710 into 174 and
  // load another dialog's text.
  if (dialogId < 0 || dialogId > 0xFFFF) return;
  HRSRC found = ::FindResourceW(module, MAKEINTRESOURCEW(static_cast<WORD>(dialogId)), L"INI");
  if (!found) return;
  const void* data = ::LockResource(::LoadResource(module, found));
  const DWORD size = ::SizeofResource(module, found);
  if (!data && size) return;
  // Without a temporary file the layout keeps reading "N.ini" beside the program.
  if (auto temp = MakeTempCopy(data, size)) {
    // The path must be taken before the move, which leaves `temp` null.
    m_file = temp->Path();
    m_temp = std::move(temp);
  }
}

// A leading slash marks the absolute descriptor path. Other names are appended directly, so the
// folder must end in its separator.
std::wstring CIniLayout::FilePath() const {
  if (!m_file.empty() && m_file.front() == L'/') return m_file;
  return m_folder + (m_file.empty() ? std::wstring(L"General.ini") : m_file);
}

std::wstring CIniLayout::GetString(int id, const std::wstring& key) const {
  // One place more than kValueChars for the terminator, so 3999 characters fit.
  std::array<wchar_t, kValueChars + 1> buffer{};
  const std::wstring section = std::to_wstring(id);
  const DWORD n = ::GetPrivateProfileStringW(section.c_str(), key.c_str(), L"", buffer.data(),
                                             static_cast<DWORD>(buffer.size()), FilePath().c_str());
  return std::wstring(buffer.data(), n);
}

std::int32_t CIniLayout::GetInt(int id, const std::wstring& key) const {
  const std::wstring section = std::to_wstring(id);
  return static_cast<std::int32_t>(::GetPrivateProfileIntW(section.c_str(), key.c_str(), 0, FilePath().c_str()));
}

bool CIniLayout::GetColor(int id, const std::wstring& key, std::uint32_t* colour) const {
  if (!colour) return false;
  return ParseIniColor(GetString(id, key), colour);
}

SIniAnchors CIniLayout::GetAnchors(int id) const {
  // An absent key gives 0, and larger numbers wrap: 70000 becomes 4464.
  const auto word = [&](const wchar_t* key) { return static_cast<WORD>(GetInt(id, key) & 0xFFFF); };
  return SIniAnchors{word(L"leftid"), word(L"rightid"), word(L"topid"), word(L"bottomid")};
}

}  // namespace ob_ctl
