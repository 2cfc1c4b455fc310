// The tracing and enumeration helpers of the registration code: the tracer
// interface the steps write to, a tracer that writes to the process's log, one
// that discards everything, the scoped trace ("=> name" on entry, "<= name" on
// exit, also while an exception unwinds) and the enumerator interface.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace Core {

// The tracer of the registration code: one line of text at a level (0 and up;
// lower is more important: 1 error, 2 warning, 3 info, 4 verbose, 5 debug).
class Multilevel_tracer {
 public:
  virtual ~Multilevel_tracer() = default;
  virtual void trace(int level, const std::wstring& text) = 0;
};

// Writes each line to the process's log at the matching level (1 or less error,
// 2 warning, 3 info, 4 verbose, above debug).
class Log_tracer final : public Multilevel_tracer {
 public:
  void trace(int level, const std::wstring& text) override;
};

// The given tracer, or one that discards everything when it is empty.
std::shared_ptr<Multilevel_tracer> tracer_or_null(const std::shared_ptr<Multilevel_tracer>& tracer);

class Scoped_trace {
 public:
  Scoped_trace(std::wstring name, std::shared_ptr<Multilevel_tracer> tracer, int level);
  ~Scoped_trace();
  Scoped_trace(const Scoped_trace&) = delete;
  Scoped_trace& operator=(const Scoped_trace&) = delete;

 private:
  std::wstring m_name;
  std::shared_ptr<Multilevel_tracer> m_tracer;
  int m_level;
};

template <class T>
class Enumerator {
 public:
  virtual ~Enumerator() = default;
  virtual bool at_end() const = 0;
  virtual T current() const = 0;
  // Returns what at_end() returned and, when that was false, moves one on.
  virtual bool next() = 0;
};

// An enumerator over a list taken at construction.
template <class T>
class Vector_enumerator final : public Enumerator<T> {
 public:
  explicit Vector_enumerator(std::vector<T> items) : m_items(std::move(items)) {}
  bool at_end() const override { return m_at >= m_items.size(); }
  T current() const override { return m_items.at(m_at); }
  bool next() override {
    if (at_end()) return true;
    ++m_at;
    return false;
  }

 private:
  std::vector<T> m_items;
  std::size_t m_at = 0;
};

}  // namespace Core
