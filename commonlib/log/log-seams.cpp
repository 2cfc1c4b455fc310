#include "commonlib/log/log-seams.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "commonlib/error.h"
#include "commonlib/str.h"
#include "platform/base/codepage.h"
#include "platform/base/errors.h"

namespace ob_log::detail {

namespace {

// An address inside this copy of the runtime, to ask the loader which module holds it.
void ModuleAnchor() {}

}  // namespace

std::wstring ExecutablePath() {
  std::vector<char> buffer(4096);
  const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (n < 0 || static_cast<std::size_t>(n) >= buffer.size()) {
    throw CObError(static_cast<int>(platform::Win32FromErrno(n < 0 ? errno : ENAMETOOLONG)), OB_WHERE,
                   ob::SystemCategory());
  }
  return FromPath(std::filesystem::path(std::string(buffer.data(), static_cast<std::size_t>(n))));
}

std::wstring CurrentModulePath() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&ModuleAnchor), &info) == 0 || info.dli_fname == nullptr) {
    throw CObError(static_cast<int>(ERROR_MOD_NOT_FOUND), OB_WHERE, ob::SystemCategory());
  }
  std::error_code ec;
  const auto full = std::filesystem::canonical(info.dli_fname, ec);
  return FromPath(ec ? std::filesystem::path(info.dli_fname) : full);
}

DwordValues ReadMachineDwords(const std::wstring&, const wchar_t*, const wchar_t*) {
  // REGISTRY-SEAM: no registry store in this build yet; every key reads as absent.
  return {};
}

std::filesystem::path ToPath(const std::wstring& text) {
  return std::filesystem::path(ob_str::ToNarrow(text, CP_UTF8));
}

std::wstring FromPath(const std::filesystem::path& path) {
  return ob_str::ToWide(path.native(), CP_UTF8);
}

}  // namespace ob_log::detail
