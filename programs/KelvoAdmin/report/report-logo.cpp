/*
 * Loads a bitmap file once and makes both logos from that one handle, so the small logo is scaled
 * from the source and not from the large one. For each size the picture passes through a GDI
 * bitmap, a CBmpImage and a temporary file, whose bytes are then read back. The bitmaps and the
 * file belong to scope objects, so a throw halfway still releases them.
 */
#include "report/report-logo.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "commonlib/error.h"
#include "commonlib/log/logger.h"
#include "commonlib/str.h"
#include "controls/wizard.h"
#include "platform/ui/atl/atlgdi.h"
#include "platform/base/codepage.h"
#include "platform/base/temp-path.h"
#include "report/bmp-image/bmp-image.h"

namespace admin_report {

namespace {

std::string Utf8(const std::wstring& text) { return ob_str::ToNarrow(text, CP_UTF8); }

// The temporary file goes with the scope, whichever way it is left.
struct CTempFile {
  std::wstring path;
  ~CTempFile() {
    if (path.empty()) return;
    std::error_code ignored;
    std::filesystem::remove(std::filesystem::path(Utf8(path)), ignored);
  }
};

[[noreturn]] void ThrowErrno(const std::string& where) {
  // The failed call may have left errno at 0, so EIO takes its place and the error does not carry
  // a success code.
  const int code = errno ? errno : EIO;
  ob::ThrowCode(code, where, ob::GenericCategory());
}

}  // namespace

HBITMAP ScaleBitmap(HWND window, const RECT& target, HBITMAP bitmap) {
  BITMAP info{};
  ::GetObjectW(bitmap, sizeof info, &info);
  const int width = target.right - target.left, height = target.bottom - target.top;
  HDC screen = ::GetDC(window);
  HDC source = ::CreateCompatibleDC(screen);
  HGDIOBJ oldSource = ::SelectObject(source, bitmap);
  HDC scaled = ::CreateCompatibleDC(screen);
  HBITMAP result = ::CreateCompatibleBitmap(screen, width, height);
  // The bitmaps selected before are kept and put back at the end: a bitmap still selected into a
  // device context cannot be deleted, and the caller is to own the result.
  HGDIOBJ oldScaled = ::SelectObject(scaled, result);
  ::SetStretchBltMode(scaled, HALFTONE);
  ::StretchBlt(scaled, 0, 0, width, height, source, 0, 0, info.bmWidth, std::abs(info.bmHeight), SRCCOPY);
  ::SelectObject(scaled, oldScaled);
  ::SelectObject(source, oldSource);
  ::DeleteDC(scaled);
  ::DeleteDC(source);
  ::ReleaseDC(window, screen);
  return result;
}

std::vector<unsigned char> GetImageAsString(HWND window, HBITMAP bitmap, int height) {
  BITMAP info{};
  ::GetObjectW(bitmap, sizeof info, &info);
  const long long sourceHeight = std::abs(info.bmHeight);
  // This check comes before the division by the height below.
  if (info.bmWidth <= 0 || sourceHeight <= 0) ob::ThrowMessage("The logo has no pixels.", OB_WHERE);
  // The product is 64-bit. A 100 x 30 source at height 71 gives 7100 / 30 = 236.
  const RECT target{0, 0, static_cast<LONG>(height * static_cast<long long>(info.bmWidth) / sourceHeight), height};
  CBitmap scaled(ScaleBitmap(window, target, bitmap));

  wchar_t folder[MAX_PATH + 1] = {};
  const DWORD n = ::GetTempPathW(MAX_PATH, folder);
  if (n == 0 || n > MAX_PATH) ThrowErrno(OB_WHERE);
  wchar_t name[MAX_PATH + 1] = {};
  if (::GetTempFileNameW(folder, L"tmp", 0, name) == 0) ThrowErrno(OB_WHERE);
  // GetTempFileNameW with 0 as its number has already created the file, so the guard starts right
  // here, before anything can throw.
  CTempFile temp{name};
  {
    // The inner block ends the image before the bitmap it is attached to is released.
    CBmpImage image;
    image.Attach(scaled);
    if (!image.SaveToFile(name)) ThrowErrno(OB_WHERE);
  }
  scaled.Reset();

  // Clears a value left by an earlier call, which would otherwise be reported as the reason for a
  // failed open.
  errno = 0;
  std::ifstream in(std::filesystem::path(Utf8(name)), std::ios::binary);
  if (!in) ThrowErrno(OB_WHERE);
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) ThrowErrno(OB_WHERE);
  return bytes;
}

SLogos ConvertLogo(HWND window, const std::wstring& path) {
  ob_log::Info("Loading logo.");
  const CBitmap source(static_cast<HBITMAP>(::LoadImageW(nullptr, path.c_str(), IMAGE_BITMAP, 0, 0,
                                                         LR_LOADFROMFILE | LR_CREATEDIBSECTION | LR_DEFAULTSIZE)));
  if (source.IsNull()) ob::ThrowMessage(Utf8(ob_ctl::LoadUiString(kLogoNotLoadedText)), OB_WHERE);
  BITMAP info{};
  ::GetObjectW(source, sizeof info, &info);
  SLogos logos;
  // Taken from the source, since the scaled widths are truncated. The height can be negative for a
  // top-down bitmap.
  logos.square = info.bmWidth == std::abs(info.bmHeight);
  logos.large = GetImageAsString(window, source, kLargeLogoHeight);
  logos.small = GetImageAsString(window, source, kSmallLogoHeight);
  return logos;
}

}  // namespace admin_report
