// COM apartments: the system's COM objects are plain objects of the layer, so
// joining an apartment sets nothing up. The calls still keep Windows' answers:
// the first CoInitializeEx of a thread answers S_OK, each further one S_FALSE
// (RPC_E_CHANGED_MODE, uncounted, for the other model), and every successful
// call is matched by one CoUninitialize.
#pragma once

#include "platform/base/errors.h"
#include "platform/base/types.h"

inline constexpr DWORD COINIT_MULTITHREADED = 0x0;
inline constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;
inline constexpr DWORD COINIT_DISABLE_OLE1DDE = 0x4;
inline constexpr DWORD COINIT_SPEED_OVER_MEMORY = 0x8;

HRESULT CoInitializeEx(LPVOID reserved, DWORD coInit);
inline HRESULT CoInitialize(LPVOID reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }
void CoUninitialize();
