// Endpoint values: the address and port that frames and messages carry to say
// where bytes came from or go to, with their texts. A value is owned by whoever
// holds it and is not shared between threads; HostName() looks the name up once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/ip/tcp.hpp>

class IEndpointInfo {
 public:
  virtual ~IEndpointInfo() = default;
  virtual const boost::asio::ip::tcp::endpoint& Endpoint() const = 0;
  // Address, ":" and the decimal port.
  virtual const std::string& Text() const = 0;
  virtual std::uint16_t Port() const = 0;
  // Reverse lookup on the first call; a failure throws boost::system::system_error.
  virtual const std::string& HostName() = 0;
  virtual const std::string& Address() const = 0;
};

class CEndpointInfo final : public IEndpointInfo {
 public:
  explicit CEndpointInfo(const boost::asio::ip::tcp::endpoint& endpoint);
  // An address literal is taken as it is; any other text is resolved (TCP, the
  // families configured here) and the first result is used. A text that is neither
  // throws the resolver's boost::system::system_error.
  CEndpointInfo(const std::string& host, std::uint16_t port);

  const boost::asio::ip::tcp::endpoint& Endpoint() const override { return m_endpoint; }
  const std::string& Text() const override { return m_text; }
  std::uint16_t Port() const override { return m_endpoint.port(); }
  const std::string& HostName() override;
  const std::string& Address() const override { return m_address; }

  // The value frames made inside the service carry: 0.0.0.0, port 0.
  static std::unique_ptr<IEndpointInfo> Default();

 private:
  void Fill();

  boost::asio::ip::tcp::endpoint m_endpoint;
  std::string m_address;
  std::string m_text;
  std::string m_hostName;
};
