/*
 * Seals and opens messages with krb5_mk_priv and krb5_rd_priv under one authentication context,
 * which is made together with the channel. That context has no session key until an authentication
 * exchange sets one, so the exchange has to come before Encrypt and Decrypt. Results are copied
 * out of the library's memory into vectors.
 */
#include "kerberos/channel.h"

#include "kerberos/context.h"
#include "kerberos/replay.h"

namespace {

const char kFile[] = "kerberos/channel";

// Borrows the vector's memory, so the vector must outlive the result. The const_cast is needed
// because krb5_data holds a plain char pointer; both callers pass the result as const input.
krb5_data DataOver(const std::vector<std::uint8_t>& bytes) {
  krb5_data data{};
  data.length = static_cast<unsigned int>(bytes.size());
  data.data = reinterpret_cast<char*>(const_cast<std::uint8_t*>(bytes.data()));
  return data;
}

std::vector<std::uint8_t> Bytes(const krb5_data& data) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(data.data);
  return std::vector<std::uint8_t>(p, p + data.length);
}

}  // namespace

CSecuredChannel::impl::impl() { OB_KRB_CHECK(krb5_auth_con_init(KrbContext(), &authContext), kFile, 24); }

CSecuredChannel::impl::~impl() { ReleaseAuthContext(authContext); }

CSecuredChannel::CSecuredChannel() : m_impl(std::make_shared<impl>()) {}

CSecuredChannel::~CSecuredChannel() = default;

std::vector<std::uint8_t> CSecuredChannel::Encrypt(const std::vector<std::uint8_t>& plain) {
  const krb5_data input = DataOver(plain);
  ob_krb::CDataContents output;
  OB_KRB_CHECK(krb5_mk_priv(KrbContext(), m_impl->authContext, &input, &output.data, nullptr), kFile, 49);
  return Bytes(output.data);
}

std::vector<std::uint8_t> CSecuredChannel::Decrypt(const std::vector<std::uint8_t>& message) {
  const krb5_data input = DataOver(message);
  ob_krb::CDataContents output;
  OB_KRB_CHECK(krb5_rd_priv(KrbContext(), m_impl->authContext, &input, &output.data, nullptr), kFile, 58);
  return Bytes(output.data);
}

std::shared_ptr<std::vector<std::uint8_t>> CSecuredChannel::SessionKey() {
  ob_krb::CKeyblock key;
  // Before the exchange the context holds no key: the answer is an empty vector.
  if (krb5_auth_con_getkey(KrbContext(), m_impl->authContext, key.Out()) != 0 || key.Get() == nullptr) {
    return std::make_shared<std::vector<std::uint8_t>>();
  }
  return std::make_shared<std::vector<std::uint8_t>>(key.Get()->contents, key.Get()->contents + key.Get()->length);
}
