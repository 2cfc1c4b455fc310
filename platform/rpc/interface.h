// Interfaces of the local RPC run time, declared in C++.
//
// An interface is a struct with its UUID and its procedures and callbacks, each
// declared with its number and its parameters after the binding handle:
//
//   struct ChangePasswordRpc {
//     static constexpr const char* kUuid = "014a452e-10e7-4c44-9bf5-77aee8434a02";
//     using ChangePassword = platform::rpc::Procedure<ChangePasswordRpc, 0, void(SRpcError*)>;
//     using CredsCallback = platform::rpc::Callback<ChangePasswordRpc, 0, void(const std::string&, SRpcError*)>;
//   };
//
// A parameter taken by value or by const reference is [in]; a pointer to a
// non-const object is [out] (it must not be null at the caller). Parameter types:
// the fixed-width integers, std::string (UTF-8 text), std::optional<T> (a unique
// pointer), std::vector<T>, std::array<T, N>, and structs that expose their fields
// as `auto Tie()` and `auto Tie() const` returning std::tie of them, in order.
//
// Server side: ServerInterface<I>({Serve<I::Proc>(&Routine), ...}) makes the
// interface handle for RpcServerRegisterIfEx; a routine is
// void(RPC_BINDING_HANDLE, parameters...). A routine calls back into its client
// with I::Callback::Call(binding, ...) on the thread it was called on.
// Client side: I::Proc::Call(binding, ...) makes a call; the program's callback
// routines are installed once with ClientCallbacks<I>({Serve<I::Callback>(&Fn)}).
// Calls throw CRpcException (platform/rpc/rpc.h) on failure.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/base/errors.h"
#include "platform/rpc/rpc.h"

namespace platform::rpc {

// ---- marshalling ----

// Thrown while reading a message that does not hold what the procedure declares;
// the run time turns it into RPC_X_BAD_STUB_DATA.
class CBadStubData : public std::exception {
 public:
  const char* what() const noexcept override { return "bad stub data"; }
};

class CWriter {
 public:
  void Bytes(const void* data, std::size_t size) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    m_bytes.insert(m_bytes.end(), p, p + size);
  }
  std::vector<std::uint8_t>& Data() { return m_bytes; }

 private:
  std::vector<std::uint8_t> m_bytes;
};

class CReader {
 public:
  CReader(const std::uint8_t* data, std::size_t size) : m_p(data), m_left(size) {}
  void Bytes(void* out, std::size_t size) {
    if (size > m_left) throw CBadStubData();
    if (size) std::memcpy(out, m_p, size);
    m_p += size;
    m_left -= size;
  }
  std::size_t Left() const { return m_left; }
  void ExpectEnd() const {
    if (m_left != 0) throw CBadStubData();
  }

 private:
  const std::uint8_t* m_p;
  std::size_t m_left;
};

template <class T>
struct TCodec;

template <class T>
concept Tied = requires(T t, const T c) {
  t.Tie();
  c.Tie();
};

// Integers travel in the host's order: both ends are on the same machine.
template <class T>
requires std::is_integral_v<T>
struct TCodec<T> {
  static void Put(CWriter& w, T v) { w.Bytes(&v, sizeof v); }
  static void Get(CReader& r, T& v) { r.Bytes(&v, sizeof v); }
};

template <>
struct TCodec<std::string> {
  static void Put(CWriter& w, const std::string& v) {
    TCodec<std::uint32_t>::Put(w, static_cast<std::uint32_t>(v.size()));
    w.Bytes(v.data(), v.size());
  }
  static void Get(CReader& r, std::string& v) {
    std::uint32_t n = 0;
    TCodec<std::uint32_t>::Get(r, n);
    if (n > r.Left()) throw CBadStubData();
    v.resize(n);
    r.Bytes(v.data(), n);
  }
};

template <class T>
struct TCodec<std::optional<T>> {
  static void Put(CWriter& w, const std::optional<T>& v) {
    TCodec<std::uint8_t>::Put(w, v ? 1 : 0);
    if (v) TCodec<T>::Put(w, *v);
  }
  static void Get(CReader& r, std::optional<T>& v) {
    std::uint8_t present = 0;
    TCodec<std::uint8_t>::Get(r, present);
    if (present > 1) throw CBadStubData();
    if (!present) {
      v.reset();
      return;
    }
    v.emplace();
    TCodec<T>::Get(r, *v);
  }
};

template <class T>
struct TCodec<std::vector<T>> {
  static void Put(CWriter& w, const std::vector<T>& v) {
    TCodec<std::uint32_t>::Put(w, static_cast<std::uint32_t>(v.size()));
    for (const T& item : v) TCodec<T>::Put(w, item);
  }
  static void Get(CReader& r, std::vector<T>& v) {
    std::uint32_t n = 0;
    TCodec<std::uint32_t>::Get(r, n);
    // Every item takes at least one byte: a count beyond the bytes left is a lie
    // that must not size an allocation.
    if (n > r.Left()) throw CBadStubData();
    v.assign(n, T{});
    for (T& item : v) TCodec<T>::Get(r, item);
  }
};

template <class T, std::size_t N>
struct TCodec<std::array<T, N>> {
  static void Put(CWriter& w, const std::array<T, N>& v) {
    for (const T& item : v) TCodec<T>::Put(w, item);
  }
  static void Get(CReader& r, std::array<T, N>& v) {
    for (T& item : v) TCodec<T>::Get(r, item);
  }
};

template <Tied T>
struct TCodec<T> {
  static void Put(CWriter& w, const T& v) {
    std::apply([&](const auto&... f) { (TCodec<std::decay_t<decltype(f)>>::Put(w, f), ...); }, v.Tie());
  }
  static void Get(CReader& r, T& v) {
    std::apply([&](auto&... f) { (TCodec<std::decay_t<decltype(f)>>::Get(r, f), ...); }, v.Tie());
  }
};

// ---- the run time's side of stubs (platform/rpc/runtime.cpp) ----

// Runs the marshalled call or callback `number` and returns the marshalled [out]
// values. Throws CRpcException.
using Dispatcher = std::function<void(RPC_BINDING_HANDLE, CReader&, CWriter&)>;
std::vector<std::uint8_t> Invoke(RPC_BINDING_HANDLE binding, const char* uuid, bool callback, std::uint32_t number,
                                 std::vector<std::uint8_t> in);

struct SInterfaceSpec {
  std::string uuid;
  std::vector<Dispatcher> routines;  // by number; empty entries are not served
};

// Installs the calling program's callback routines of an interface (process-wide,
// replacing earlier ones).
void SetClientCallbacks(const std::string& uuid, std::vector<Dispatcher> callbacks);

namespace detail {

template <class A>
inline constexpr bool kIsOut =
    std::is_pointer_v<A> && !std::is_const_v<std::remove_pointer_t<A>> && !std::is_function_v<std::remove_pointer_t<A>>;

template <class A>
using Storage = std::conditional_t<kIsOut<A>, std::remove_pointer_t<A>, std::remove_cvref_t<A>>;

template <class A>
decltype(auto) Pass(Storage<A>& v) {
  if constexpr (kIsOut<A>) {
    return &v;
  } else {
    return static_cast<const Storage<A>&>(v);
  }
}

template <class... A, std::size_t... I>
Dispatcher MakeDispatcher(void (*routine)(RPC_BINDING_HANDLE, A...), std::index_sequence<I...>) {
  return [routine](RPC_BINDING_HANDLE binding, CReader& in, CWriter& out) {
    std::tuple<Storage<A>...> values;
    (
        [&] {
          if constexpr (!kIsOut<A>) TCodec<Storage<A>>::Get(in, std::get<I>(values));
        }(),
        ...);
    in.ExpectEnd();
    routine(binding, Pass<A>(std::get<I>(values))...);
    (
        [&] {
          if constexpr (kIsOut<A>) TCodec<Storage<A>>::Put(out, std::get<I>(values));
        }(),
        ...);
  };
}

template <class... A>
void CallStub(RPC_BINDING_HANDLE binding, const char* uuid, bool callback, std::uint32_t number, A... args) {
  CWriter in;
  (
      [&] {
        if constexpr (kIsOut<A>) {
          if (args == nullptr) throw CRpcException(static_cast<RPC_STATUS>(RPC_X_NULL_REF_POINTER));
        } else {
          TCodec<Storage<A>>::Put(in, args);
        }
      }(),
      ...);
  const std::vector<std::uint8_t> result = Invoke(binding, uuid, callback, number, std::move(in.Data()));
  CReader out(result.data(), result.size());
  try {
    (
        [&] {
          if constexpr (kIsOut<A>) TCodec<Storage<A>>::Get(out, *args);
        }(),
        ...);
    out.ExpectEnd();
  } catch (const CBadStubData&) {
    throw CRpcException(static_cast<RPC_STATUS>(RPC_X_BAD_STUB_DATA));
  }
}

template <class I, std::uint32_t N, bool kCallback, class Sig>
struct TProc;

template <class I, std::uint32_t N, bool kCb, class... A>
struct TProc<I, N, kCb, void(A...)> {
  using Interface = I;
  using Routine = void (*)(RPC_BINDING_HANDLE, A...);
  static constexpr std::uint32_t kNumber = N;
  static constexpr bool kCallback = kCb;
  static void Call(RPC_BINDING_HANDLE binding, A... args) { CallStub<A...>(binding, I::kUuid, kCb, N, args...); }
};

}  // namespace detail

// A procedure the client calls and the server serves.
template <class I, std::uint32_t N, class Sig>
using Procedure = detail::TProc<I, N, false, Sig>;
// A callback a server routine makes into the calling client during its call.
template <class I, std::uint32_t N, class Sig>
using Callback = detail::TProc<I, N, true, Sig>;

// The stub of one routine, for ServerInterface (procedures) or ClientCallbacks.
template <class P, class... A>
auto Serve(void (*routine)(RPC_BINDING_HANDLE, A...)) {
  static_assert(std::is_same_v<typename P::Routine, void (*)(RPC_BINDING_HANDLE, A...)>,
                "the routine's parameters differ from the declaration");
  return std::pair<std::uint32_t, Dispatcher>(P::kNumber,
                                              detail::MakeDispatcher(routine, std::index_sequence_for<A...>()));
}

inline std::vector<Dispatcher> ByNumber(std::initializer_list<std::pair<std::uint32_t, Dispatcher>> entries) {
  std::vector<Dispatcher> table;
  for (const auto& [number, dispatcher] : entries) {
    if (number >= table.size()) table.resize(number + 1);
    table[number] = dispatcher;
  }
  return table;
}

// The server interface handle; made once, lives for the process.
template <class I>
RPC_IF_HANDLE ServerInterface(std::initializer_list<std::pair<std::uint32_t, Dispatcher>> routines) {
  return new SInterfaceSpec{I::kUuid, ByNumber(routines)};
}

template <class I>
void ClientCallbacks(std::initializer_list<std::pair<std::uint32_t, Dispatcher>> callbacks) {
  SetClientCallbacks(I::kUuid, ByNumber(callbacks));
}

}  // namespace platform::rpc
