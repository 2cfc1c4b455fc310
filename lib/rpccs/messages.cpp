/*
 * Builds both forms of a data message: one takes over the bytes and endpoint it is given, the
 * other gets its bytes from BuildFrame and carries the default endpoint.
 */
#include "rpccs/messages.h"

#include "rpccs/request-header.h"

DataMessage::DataMessage(NumericIdPtr destination, std::unique_ptr<IEndpointInfo> endpoint, Bytes bytes)
    : m_destination(std::move(destination)), m_endpoint(std::move(endpoint)), m_bytes(std::move(bytes)) {}

DataMessage::DataMessage(NumericIdPtr destination, std::uint32_t method, std::uint32_t userId, std::uint32_t cookie,
                         const Bytes& payload)
    : m_destination(std::move(destination)),
      m_endpoint(CEndpointInfo::Default()),
      m_bytes(BuildFrame(method, userId, cookie, payload)) {}
