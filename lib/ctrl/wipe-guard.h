// CPasswordWipeGuard: overwrites a narrow string's characters and its terminator
// twice with pseudo-random bytes when it goes out of scope, on every path. Make
// it right after the string it protects; the string must keep its buffer (no
// assignment, resize or move) while the guard lives, and is only destroyed
// afterwards. The string keeps its length; its contents are garbage.
#pragma once

#include <cstddef>
#include <string>

namespace ctrl {

class CPasswordWipeGuard {
 public:
  explicit CPasswordWipeGuard(std::string& text) : m_size(text.size() + 1), m_buffer(text.data()) {}
  ~CPasswordWipeGuard();
  CPasswordWipeGuard(const CPasswordWipeGuard&) = delete;
  CPasswordWipeGuard& operator=(const CPasswordWipeGuard&) = delete;

 private:
  std::size_t m_size;
  char* m_buffer;
};

}  // namespace ctrl
