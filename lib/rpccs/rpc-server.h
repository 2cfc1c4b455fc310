// RpcServer: puts one local RPC interface on one named endpoint when it is made,
// and takes the interface off again with Stop.
//
// The constructor takes the endpoint (up to ten attempts five seconds apart while
// another process holds the name, so a previous instance that is still going
// down is waited for) and registers the interface to listen at once, for local
// callers only, with up to 1234 calls at a time. It throws std::runtime_error
// with the failure's text, logged first. Stop waits for the calls in progress and
// never throws; the destructor does not unregister. The endpoint stays with the
// process until it ends. Made and stopped on the service host's start and stop
// paths, one at a time.
#pragma once

#include <string>

#include "platform/rpc/rpc.h"

class RpcServer {
 public:
  RpcServer(RPC_IF_HANDLE interface, const std::wstring& endpoint);
  void Stop() noexcept;

 private:
  // One attempt to take the endpoint; false when another process holds it. The
  // last error is taken at once, before any logging can change it.
  bool UseProtseqEp(const std::wstring& endpoint, DWORD& lastError);

  RPC_IF_HANDLE m_interface;
  std::string m_endpoint;
};
