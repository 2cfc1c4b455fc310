// The animation control (ANIMATE_CLASS, "SysAnimate32"): plays the frames of a
// silent AVI clip, from an "AVI" resource of a module or from a file, on the
// window layer's timers (so on its clock).
//
// Clips it reads: one video stream of uncompressed frames (BI_RGB, 8 bits with
// a palette, 24 or 32 bits) or RLE8 frames (BI_RLE8, deltas and all); other
// streams are passed over. A clip that does not hold together (a chunk running
// past its parent, a frame shorter than its picture, an RLE8 run past its row,
// pictures over 4096 pixels a side, more than 10000 frames or 64 MB of decoded
// frames) is refused: ACM_OPENW fails with ERROR_INVALID_DATA and the control
// keeps no clip.
//
// ACM_OPENW: wParam the module (null: the control's own, GWLP_HINSTANCE), lParam
// the resource's id (MAKEINTRESOURCEW), or a name: the resource of that name,
// else a file of that path; null closes the clip. Without ACS_CENTER the control
// takes the clip's size; with it the frame is centred. ACS_AUTOPLAY plays the
// clip over and over once opened. ACS_TRANSPARENT shows the parent's
// WM_CTLCOLORSTATIC brush where a frame has the colour of the first frame's
// top-left pixel. ACM_PLAY: wParam the times to play (-1: until stopped),
// lParam MAKELONG(first frame, last frame (0xFFFF: the clip's last)); a first
// frame equal to the last with one time shows that frame (Animate_Seek). The
// parent hears WM_COMMAND with ACN_START when a play starts and ACN_STOP when it
// ends or ACM_STOP stops it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/ui/user/winuser.h"

inline constexpr const wchar_t* ANIMATE_CLASSW = L"SysAnimate32";
inline constexpr const wchar_t* ANIMATE_CLASS = ANIMATE_CLASSW;

inline constexpr DWORD ICC_ANIMATE_CLASS = 0x80;

inline constexpr DWORD ACS_CENTER = 0x0001;
inline constexpr DWORD ACS_TRANSPARENT = 0x0002;
inline constexpr DWORD ACS_AUTOPLAY = 0x0004;
inline constexpr DWORD ACS_TIMER = 0x0008;  // accepted: frames always come from the layer's timers

inline constexpr UINT ACM_OPENA = WM_USER + 100;
inline constexpr UINT ACM_PLAY = WM_USER + 101;
inline constexpr UINT ACM_STOP = WM_USER + 102;
inline constexpr UINT ACM_OPENW = WM_USER + 103;
inline constexpr UINT ACM_ISPLAYING = WM_USER + 104;
inline constexpr UINT ACM_OPEN = ACM_OPENW;

inline constexpr WORD ACN_START = 1;
inline constexpr WORD ACN_STOP = 2;

inline BOOL Animate_OpenEx(HWND hwnd, HINSTANCE instance, LPCWSTR name) {
  return static_cast<BOOL>(
      SendMessageW(hwnd, ACM_OPENW, reinterpret_cast<WPARAM>(instance), reinterpret_cast<LPARAM>(name)));
}
inline BOOL Animate_Open(HWND hwnd, LPCWSTR name) { return Animate_OpenEx(hwnd, nullptr, name); }
inline BOOL Animate_Play(HWND hwnd, UINT from, UINT to, UINT repeat) {
  return static_cast<BOOL>(SendMessageW(hwnd, ACM_PLAY, static_cast<WPARAM>(repeat),
                                        MAKELPARAM(static_cast<WORD>(from), static_cast<WORD>(to))));
}
inline BOOL Animate_Stop(HWND hwnd) { return static_cast<BOOL>(SendMessageW(hwnd, ACM_STOP, 0, 0)); }
inline BOOL Animate_Close(HWND hwnd) { return Animate_Open(hwnd, nullptr); }
inline BOOL Animate_Seek(HWND hwnd, UINT frame) { return Animate_Play(hwnd, frame, frame, 1); }
inline BOOL Animate_IsPlaying(HWND hwnd) { return static_cast<BOOL>(SendMessageW(hwnd, ACM_ISPLAYING, 0, 0)); }

namespace platform::ui {

// A decoded clip: each frame's pixels, 0x00RRGGBB, top-down.
struct CAviClip {
  int width = 0;
  int height = 0;
  DWORD frameMs = 0;  // from the stream's rate, else the main header's
  std::vector<std::vector<std::uint32_t>> frames;
};

// Reads an AVI clip from memory, within `size` bytes; false (ERROR_INVALID_DATA
// as the last error) when it is no clip the control plays or does not hold
// together.
bool ReadAviClip(const void* data, std::size_t size, CAviClip* clip);

}  // namespace platform::ui
