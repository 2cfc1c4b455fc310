/*
 * Turns a ready endpoint, an address literal or a host name into one value whose address and port
 * texts are built during construction and read from then on. The reverse name stands apart: it is
 * looked up on demand and kept.
 */
#include "rpccs/endpoint.h"

#include <boost/asio/io_context.hpp>
#include <boost/system/system_error.hpp>

CEndpointInfo::CEndpointInfo(const boost::asio::ip::tcp::endpoint& endpoint) : m_endpoint(endpoint) { Fill(); }

CEndpointInfo::CEndpointInfo(const std::string& host, std::uint16_t port) {
  boost::system::error_code error;
  const auto address = boost::asio::ip::make_address(host, error);
  if (!error) {
    m_endpoint = boost::asio::ip::tcp::endpoint(address, port);
  } else {
    boost::asio::io_context io;
    boost::asio::ip::tcp::resolver resolver(io);
    const auto results = resolver.resolve(host, std::to_string(port), boost::asio::ip::resolver_base::address_configured);
    m_endpoint = results.begin()->endpoint();
  }
  Fill();
}

void CEndpointInfo::Fill() {
  m_address = m_endpoint.address().to_string();
  m_text = m_address + ":" + std::to_string(m_endpoint.port());
}

const std::string& CEndpointInfo::HostName() {
  // An empty name means no lookup has succeeded yet. A failure throws before the assignment, so
  // the next call tries again.
  if (m_hostName.empty()) {
    boost::asio::io_context io;
    boost::asio::ip::tcp::resolver resolver(io);
    boost::system::error_code error;
    const auto results = resolver.resolve(m_endpoint, error);
    if (error) throw boost::system::system_error(error, "resolve");
    m_hostName = results.begin()->host_name();
  }
  return m_hostName;
}

std::unique_ptr<IEndpointInfo> CEndpointInfo::Default() { return std::make_unique<CEndpointInfo>("0.0.0.0", 0); }
