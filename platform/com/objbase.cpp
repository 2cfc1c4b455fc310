// The thread's apartment: its model and how many joins are open.
#include "platform/com/objbase.h"

namespace {

// joins is kept from falling below 0, and multithreaded means something only while joins is above
// 0; both are per thread, so no lock is needed.
struct SApartment {
  int joins = 0;
  bool multithreaded = false;
};

thread_local SApartment t_apartment;

}  // namespace

HRESULT CoInitializeEx(LPVOID reserved, DWORD coInit) {
  if (reserved) return E_INVALIDARG;
  const bool multithreaded = (coInit & COINIT_APARTMENTTHREADED) == 0;
  if (t_apartment.joins > 0 && t_apartment.multithreaded != multithreaded) return RPC_E_CHANGED_MODE;
  const bool first = t_apartment.joins++ == 0;
  t_apartment.multithreaded = multithreaded;
  return first ? S_OK : S_FALSE;
}

void CoUninitialize() {
  // Stopping at 0 matters: a negative count would make a later first join answer S_FALSE.
  if (t_apartment.joins > 0) --t_apartment.joins;
}
