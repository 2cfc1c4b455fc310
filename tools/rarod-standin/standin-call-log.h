// The stand-in's ordered log of the management calls it served: one entry per
// request, in the order the requests arrived, with the connection that brought it
// and the request as the client's records encode it. Tests compare the log with a
// table of rows made by Call<Id>(connection, request); a mismatch prints each
// entry as "#connection Name(fields)", the request decoded field by field
// (passwords shown as "***").
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "rarod/calls.h"

namespace rarod_standin {

using rarod::Bytes;
using rarod::CallId;
using rarod::CallTraits;

struct CLoggedCall {
  // 1 for the first connection the stand-in served since the model was made or
  // cleared, 2 for the next, in the order they were accepted.
  std::uint64_t connection = 0;
  std::int32_t callId = 0;
  Bytes request;  // the request's fields as they came, decodable with the call's records

  template <CallId Id>
  typename CallTraits<Id>::Request Request() const {
    return rarod::Decode<typename CallTraits<Id>::Request>(request);
  }
  bool operator==(const CLoggedCall&) const = default;
};

// A row of the table a test compares the log with.
template <CallId Id>
CLoggedCall Call(std::uint64_t connection, const typename CallTraits<Id>::Request& request = {}) {
  return {connection, static_cast<std::int32_t>(Id), rarod::Encode(request)};
}

// "Name(field, field, ...)" of a request; "call N (K bytes)" when the id is not a
// call or the bytes do not decode as its request.
std::string DescribeRequest(std::int32_t callId, const Bytes& request);

std::ostream& operator<<(std::ostream& out, const CLoggedCall& call);

}  // namespace rarod_standin
