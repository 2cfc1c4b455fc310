#include "ctrl/wipe-guard.h"

#include <cstdlib>

namespace ctrl {

CPasswordWipeGuard::~CPasswordWipeGuard() {
  // Volatile, so that the stores are not dropped as dead before the free.
  volatile char* bytes = m_buffer;
  for (int pass = 0; pass < 2; ++pass)
    for (std::size_t i = 0; i < m_size; ++i) bytes[i] = static_cast<char>(std::rand() & 0xff);
}

}  // namespace ctrl
