// The management calls, declared once in rarod/call-table.inc: their ids, names,
// request and response field lists, and one stub per call over an ICallChannel.
//
//   auto [vcenter, type] = rarod::calls::TestVcConnection(channel, creds);
//   rarod::InvokeInto<rarod::CallId::GetRule>(channel, {id}, std::tie(rule));
//
// A stub writes the request fields in order and returns the response fields as a
// tuple; InvokeInto reads them straight into the caller's objects instead. Stubs
// throw what the channel throws (see rarod/call-channel.h) and are as thread-safe
// as the channel.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "rarod/call-channel.h"
#include "rarod/records.h"

// X-macro list of the calls; included once, here.
#include "rarod/call-table.inc"

namespace rarod {

// Values that travel only as call arguments and results; the daemon defines the
// numbers, which pass through unchanged.
enum class host_role_t : std::int32_t { BackupServer = 2 };
enum class INTEG_STATE : std::int32_t {};
enum class deploy_action_status_t : std::int32_t {};
enum class KelvoMode : std::int32_t {};

#define RAROD_UNPAREN(...) __VA_ARGS__

enum class CallId : std::int32_t {
#define RAROD_CALL_ID(id, name, request, response) name = id,
  RAROD_CALLS(RAROD_CALL_ID)
#undef RAROD_CALL_ID
};

template <CallId Id>
struct CallTraits;

#define RAROD_CALL_TRAITS(id, name, request, response)      \
  template <>                                               \
  struct CallTraits<CallId::name> {                         \
    static constexpr std::string_view kName = #name;        \
    using Request = std::tuple<RAROD_UNPAREN request>;      \
    using Response = std::tuple<RAROD_UNPAREN response>;    \
  };
RAROD_CALLS(RAROD_CALL_TRAITS)
#undef RAROD_CALL_TRAITS

struct CallInfo {
  CallId id;
  std::string_view name;
};

inline constexpr auto kCalls = std::to_array<CallInfo>({
#define RAROD_CALL_INFO(id, name, request, response) {CallId::name, #name},
    RAROD_CALLS(RAROD_CALL_INFO)
#undef RAROD_CALL_INFO
});

// The call with that id, or null.
const CallInfo* FindCall(std::int32_t id);

template <CallId Id, typename... Out>
void InvokeInto(ICallChannel& channel, const typename CallTraits<Id>::Request& request, std::tuple<Out&...> response) {
  static_assert(std::is_same_v<std::tuple<std::remove_cv_t<Out>...>, typename CallTraits<Id>::Response>,
                "the response objects must match the call's response fields");
  channel.Exchange(
      static_cast<std::int32_t>(Id), [&](CWireWriter& writer) { writer.Put(request); },
      [&](CWireReader& reader) { reader.Get(response); });
}

template <CallId Id>
typename CallTraits<Id>::Response Invoke(ICallChannel& channel, const typename CallTraits<Id>::Request& request) {
  typename CallTraits<Id>::Response response{};
  channel.Exchange(
      static_cast<std::int32_t>(Id), [&](CWireWriter& writer) { writer.Put(request); },
      [&](CWireReader& reader) { reader.Get(response); });
  return response;
}

namespace calls {

#define RAROD_CALL_STUB(id, name, request, response)                                                \
  template <typename... A>                                                                          \
  CallTraits<CallId::name>::Response name(ICallChannel& channel, const A&... arguments) {           \
    return Invoke<CallId::name>(channel, CallTraits<CallId::name>::Request(arguments...));          \
  }
RAROD_CALLS(RAROD_CALL_STUB)
#undef RAROD_CALL_STUB

}  // namespace calls

}  // namespace rarod
