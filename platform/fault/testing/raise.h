#pragma once
// Hardware faults raised on purpose by the fault and crash-dump tests. Each is
// one instruction the compiler does not see into, so neither the optimiser nor
// the undefined-behaviour checks of a sanitized build can drop or intercept it:
// the processor faults exactly as on a real bad pointer or divisor, and the
// tests see the fault they are about.
#include <cstdint>

namespace ob_test {

// Loads 4 bytes from the address (0: the null page).
[[gnu::always_inline]] inline int LoadFrom(std::uintptr_t address) {
  int value = 0;
#if defined(__x86_64__) || defined(__i386__)
  asm volatile("movl (%1), %0" : "=r"(value) : "r"(address) : "memory");
#elif defined(__aarch64__)
  asm volatile("ldr %w0, [%1]" : "=r"(value) : "r"(address) : "memory");
#else
#error "a faulting load for this processor"
#endif
  return value;
}

// Stores 4 bytes at the address.
[[gnu::always_inline]] inline void StoreTo(std::uintptr_t address, int value) {
#if defined(__x86_64__) || defined(__i386__)
  asm volatile("movl %1, (%0)" : : "r"(address), "r"(value) : "memory");
#elif defined(__aarch64__)
  asm volatile("str %w1, [%0]" : : "r"(address), "r"(value) : "memory");
#else
#error "a faulting store for this processor"
#endif
}

// An integer division by the divisor; 0 traps (SIGFPE) where the processor
// traps on it, which is what the tests of that fault rely on.
[[gnu::always_inline]] inline int Divide(int dividend, int divisor) {
#if defined(__x86_64__) || defined(__i386__)
  int quotient = dividend, remainder = 0;
  asm volatile("cltd\n\tidivl %2" : "+a"(quotient), "=&d"(remainder) : "r"(divisor) : "cc");
  return quotient;
#else
#error "a trapping division for this processor"
#endif
}

}  // namespace ob_test
