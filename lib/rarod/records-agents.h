// Records of the management protocol: agents in the virtual infrastructure, their
// deployment, the network rules of the VPX agent's driver, and the integrity
// control of virtual machines. Same conventions as rarod/records-inventory.h.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/base/utf16.h"
#include "rarod/records-inventory.h"
#include "rarod/wire.h"

namespace rarod {

// The source address rules start with: any address.
inline const std::wstring kAnySourceAddress = L"*";

// A default-built rule has "*" as its source address and is marked saved but not persistent. The
// ports are texts, while both protocol fields are numbers.
struct vpx_drv_net_rule_t {
  std::wstring source_address = kAnySourceAddress;
  std::wstring source_mask;
  std::wstring source_port;
  std::wstring target_port;
  std::int32_t protocol_kind = 0;
  std::int32_t protocol = 0;
  bool saved = true;
  bool persistent = false;
  std::int32_t number = 0;

  template <typename TIo>
  void Fields(TIo& io) {
    io(source_address, source_mask, source_port, target_port, protocol_kind, protocol, saved, persistent, number);
  }
  bool operator==(const vpx_drv_net_rule_t&) const = default;
};

// Close to vpx_drv_net_rule_t but not compatible with it: a number comes first, there are no
// bools, and the last number starts at 1.
struct vpx_drv_hard_rule_t {
  std::int32_t number_a = 0;
  std::wstring source_address = kAnySourceAddress;
  std::wstring source_mask;
  std::wstring source_port;
  std::wstring target_port;
  std::int32_t protocol_kind = 0;
  std::int32_t protocol = 0;
  std::int32_t number_b = 1;

  template <typename TIo>
  void Fields(TIo& io) {
    io(number_a, source_address, source_mask, source_port, target_port, protocol_kind, protocol, number_b);
  }
  bool operator==(const vpx_drv_hard_rule_t&) const = default;
};

// Three sets of credentials with a text between the second and the third. Each set is host, user
// and password, so the whole comes to ten values, and the text is the seventh.
struct vpx_deploy_creds_t {
  creds_t creds_a;
  creds_t creds_b;
  std::wstring text;
  creds_t creds_c;

  template <typename TIo>
  void Fields(TIo& io) {
    io(creds_a, creds_b, text, creds_c);
  }
  bool operator==(const vpx_deploy_creds_t&) const = default;
};

// Adds nothing and inherits Fields, so its bytes are those of the base. As a separate type it
// cannot be built by accident from one of the other settings.
struct vpx_agent_uninstall_settings_t : vpx_deploy_creds_t {
  bool operator==(const vpx_agent_uninstall_settings_t&) const = default;
};

// Fields here hides the base's and is not virtual: encoding through a vpx_deploy_creds_t reference
// would leave out the features.
struct vpx_agent_deploy_settings_t : vpx_deploy_creds_t {
  std::int32_t features = 0;

  // The features travel before the credentials part.
  template <typename TIo>
  void Fields(TIo& io) {
    io(features);
    // The qualified name is needed; a plain Fields(io) would call this same function without end.
    vpx_deploy_creds_t::Fields(io);
  }
  bool operator==(const vpx_agent_deploy_settings_t&) const = default;
};

struct vpx_agent_modify_features_settings_t : vpx_deploy_creds_t {
  std::int32_t features_a = 0;
  std::int32_t features_b = 0;

  template <typename TIo>
  void Fields(TIo& io) {
    io(features_a, features_b);
    // Both feature numbers are already out by now, so the credentials part starts one value later
    // than in the deploy settings.
    vpx_deploy_creds_t::Fields(io);
  }
  bool operator==(const vpx_agent_modify_features_settings_t&) const = default;
};

struct web_client_agent_settings_t {
  creds_t creds;
  std::wstring text;

  template <typename TIo>
  void Fields(TIo& io) {
    io(creds, text);
  }
  bool operator==(const web_client_agent_settings_t&) const = default;
};

// The two user and password pairs stand next to each other, with the flag last.
struct custom_deploy_settings_t {
  std::wstring text_a;
  std::int32_t number = 0;
  std::wstring text_b;
  std::wstring user_a;
  Password password_a;
  std::wstring user_b;
  Password password_b;
  bool flag = false;

  template <typename TIo>
  void Fields(TIo& io) {
    io(text_a, number, text_b, user_a, password_a, user_b, password_b, flag);
  }
  bool operator==(const custom_deploy_settings_t&) const = default;
};

// Not a subset of the deploy settings: a text separates the two pairs, and there is neither number
// nor flag. The records need separate field lists.
struct custom_uninstall_settings_t {
  std::wstring text_a;
  std::wstring text_b;
  std::wstring user_a;
  Password password_a;
  std::wstring text_c;
  std::wstring user_b;
  Password password_b;

  template <typename TIo>
  void Fields(TIo& io) {
    io(text_a, text_b, user_a, password_a, text_c, user_b, password_b);
  }
  bool operator==(const custom_uninstall_settings_t&) const = default;
};

struct vpx_agent_info_request_t {
  std::wstring host;

  template <typename TIo>
  void Fields(TIo& io) {
    io(host);
  }
  bool operator==(const vpx_agent_info_request_t&) const = default;
};

struct agent_info_t {
  std::wstring host;
  std::wstring version;
  std::int32_t state = 0;
  // A number, not a bool, so its exact value survives the trip.
  std::int32_t failed = 0;
  std::wstring message;

  template <typename TIo>
  void Fields(TIo& io) {
    io(host, version, state, failed, message);
  }
  bool operator==(const agent_info_t&) const = default;
};

struct deployment_action_result_t {
  std::int32_t code = 0;
  std::wstring message;
  std::int32_t number = 0;

  template <typename TIo>
  void Fields(TIo& io) {
    io(code, message, number);
  }
  bool operator==(const deployment_action_result_t&) const = default;
};

struct vpx_agent_entry_t {
  std::wstring host;
  std::int32_t number_a = 0;
  std::wstring version;
  std::int32_t number_b = 0;

  template <typename TIo>
  void Fields(TIo& io) {
    io(host, number_a, version, number_b);
  }
  bool operator==(const vpx_agent_entry_t&) const = default;
};

struct agent_host_entry_t {
  std::wstring host;
  std::wstring text_b;
  std::int32_t number = 0;

  template <typename TIo>
  void Fields(TIo& io) {
    io(host, text_b, number);
  }
  bool operator==(const agent_host_entry_t&) const = default;
};

// Two lists one after the other, each with its own count. An empty agents list still sends its 0,
// otherwise the hosts would be read as agents.
struct vpx_agent_info_composite_response_t {
  std::vector<vpx_agent_entry_t> agents;
  std::vector<agent_host_entry_t> hosts;

  template <typename TIo>
  void Fields(TIo& io) {
    io(agents, hosts);
  }
  bool operator==(const vpx_agent_info_composite_response_t&) const = default;
};

// Has the same second list as the composite above, but the first holds host_error_t from the
// inventory records.
struct web_client_agent_info_composite_response_t {
  std::vector<host_error_t> errors;
  std::vector<agent_host_entry_t> hosts;

  template <typename TIo>
  void Fields(TIo& io) {
    io(errors, hosts);
  }
  bool operator==(const web_client_agent_info_composite_response_t&) const = default;
};

struct attr_diff_t {
  std::wstring text_a;
  std::wstring text_b;
  std::wstring text_c;
  std::int32_t kind = 0;

  template <typename TIo>
  void Fields(TIo& io) {
    io(text_a, text_b, text_c, kind);
  }
  bool operator==(const attr_diff_t&) const = default;
};

// A class in name, yet used like the other records: public fields, one field list, comparison by
// value.
class AttrGroupDiff {
 public:
  std::wstring name;
  std::int32_t number_a = 0;
  std::int32_t number_b = 0;
  std::vector<attr_diff_t> attributes;

  template <typename TIo>
  void Fields(TIo& io) {
    io(name, number_a, number_b, attributes);
  }
  bool operator==(const AttrGroupDiff&) const = default;
};

struct guest_file_path_t {
  std::wstring vm_uid;
  std::wstring text_b;
  // Signed here, while guest_checksums_t keys its partitions by an unsigned offset; looking one up
  // with the other converts the value, which changes nothing for offsets of 0 and above.
  std::int64_t partition_offset = 0;
  std::wstring file_path;
  std::wstring text_d;
  std::int64_t number = 0;

  template <typename TIo>
  void Fields(TIo& io) {
    io(vm_uid, text_b, partition_offset, file_path, text_d, number);
  }
  bool operator==(const guest_file_path_t&) const = default;
};

struct file_state_t {
  std::wstring text_a;
  std::wstring text_b;
  std::int32_t number_a = 0;
  std::int32_t number_b = 0;
  std::int64_t wide_value = 0;

  template <typename TIo>
  void Fields(TIo& io) {
    io(text_a, text_b, number_a, number_b, wide_value);
  }
  bool operator==(const file_state_t&) const = default;
};

// One checksum of a guest file, as a guest checksum file gives it.
struct checksum_entry_t {
  std::wstring fname;
  Bytes chsum;
  // A narrow string, unlike the names around it; the checksum itself is raw bytes, not hexadecimal
  // text.
  std::string alg;
  std::int64_t time = 0;
  std::wstring dname;

  template <typename TIo>
  void Fields(TIo& io) {
    io(fname, chsum, alg, time, dname);
  }
  bool operator==(const checksum_entry_t&) const = default;
};

// Disk ids are ordered as the daemon orders them: by UTF-16 code units.
struct Utf16Less {
  // Differs from plain < where wchar_t has 32 bits. U+10000 is the units D800 DC00 in UTF-16 and
  // so sorts before U+FFFD, though its code point is larger. Equal ids compare as 0 and give
  // false, as std::map requires.
  bool operator()(const std::wstring& a, const std::wstring& b) const { return platform::utf16::Compare(a, b) < 0; }
};

// Disk id -> partition offset -> the checksums of the files on that partition.
using guest_checksums_t =
    std::map<std::wstring, std::map<std::uint64_t, std::vector<checksum_entry_t>>, Utf16Less>;

}  // namespace rarod
