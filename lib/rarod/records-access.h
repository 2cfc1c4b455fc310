// Records of the management protocol: access rules, principals, audit events,
// notification settings, security markers and policies. Same conventions as
// rarod/records-inventory.h: one field list per record, in wire order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "rarod/wire.h"

namespace rarod {

// Bits of rule_t::flags.
inline constexpr std::uint32_t RULE_DISABLE_PROXY = 0x1;
// The bits combine: a rule with both has flags 0x1001.
inline constexpr std::uint32_t RULE_FORCED_SSL_PROXY = 0x1000;

// A default-built rule is enabled, has kind 1 and has all 32 bits set in both masks, so code that
// fills in only some fields still sends these values.
struct rule_t {
  std::uint32_t id = 0;
  std::wstring target;
  std::uint32_t target_mask = 0xFFFFFFFF;
  std::wstring user;
  std::wstring source;
  std::uint32_t source_mask = 0xFFFFFFFF;
  std::uint32_t protocol = 0;
  std::uint32_t source_port = 0;
  std::uint32_t target_port = 0;
  bool enabled = true;
  std::wstring name;
  std::wstring description;
  std::uint32_t flags = 0;
  std::uint32_t kind = 1;

  // On the wire the target port comes before the source port, and kind before enabled.
  template <typename TIo>
  void Fields(TIo& io) {
    // This order is the format. Ports 1000 (source) and 443 (target) go out as 443, 1000; since
    // both have the same type, swapping them here would compile and silently exchange them on the
    // other side.
    io(id, target, target_mask, user, source, source_mask, protocol, target_port, source_port, kind, enabled, name,
       description, flags);
  }
  bool operator==(const rule_t&) const = default;
};

// Bits of user_info_t::roles.
enum : std::uint32_t {
  // An unscoped enum over uint32, so the values can be combined and stored in roles without a
  // cast: 0x1 | 0x200 gives 0x201. The bit 0x10 has no name here, but roles is a plain number and
  // can still carry it.
  ROLE_SECURITY_ADMIN = 0x1,
  ROLE_ROOT_SECURITY_ADMIN = 0x2,
  ROLE_INTEGRATED_AD_USER = 0x4,
  ROLE_COMPUTER_ACCOUNT = 0x8,
  ROLE_DOWNLOAD_VM_FILES = 0x20,
  ROLE_CREATE_SCHEDULED_TASKS = 0x40,
  ROLE_ACCOUNT_OPERATOR = 0x80,
  ROLE_EDIT_CLUSTER_SETTINGS = 0x100,
  ROLE_READONLY_ADMIN = 0x200,
  ROLE_VM_ADMIN = 0x400,
  ROLE_VM_USER = 0x800,
  ROLE_NETWORK_ADMIN = 0x1000,
  ROLE_HOST_ADMIN = 0x2000,
  ROLE_STORAGE_ADMIN = 0x4000,
};
// Bits of user_info_t::account_flags.
inline constexpr std::uint32_t ACCOUNT_LOCKED = 0x40;
// Combines with the bit above: both set give 0x240.
inline constexpr std::uint32_t ACCOUNT_CHANGE_PASSWORD_AT_LOGON = 0x200;

struct user_info_t {
  std::wstring name;
  std::wstring text_b;
  std::wstring vmware_account;
  std::uint32_t roles = 0;
  std::uint32_t account_flags = 0;
  // A whole number apart from account_flags, not a bool, so values other than 0 and 1 keep their
  // difference.
  std::uint32_t password_never_expires = 0;

  template <typename TIo>
  void Fields(TIo& io) {
    io(name, text_b, vmware_account, roles, account_flags, password_never_expires);
  }
  bool operator==(const user_info_t&) const = default;
};

struct domain_t {
  std::wstring name;
  // Travels as a count followed by the texts; an empty list is a count of 0.
  std::vector<std::wstring> kdcs;

  template <typename TIo>
  void Fields(TIo& io) {
    io(name, kdcs);
  }
  bool operator==(const domain_t&) const = default;
};

struct srvc_princ_t {
  std::wstring name;
  Bytes sid;
  // Decoding leaves this untouched: a fresh object keeps false, a reused one keeps its former
  // value. The comparison below does include it, so two records with equal wire bytes can still be
  // unequal.
  bool flag = false;  // memory only

  template <typename TIo>
  void Fields(TIo& io) {
    io(name, sid);
  }
  bool operator==(const srvc_princ_t&) const = default;
};

// Eight int32 values with nothing but their position to tell them apart, so a change of order in
// Fields would mix up limits without any error.
struct pwd_policies_t {
  std::int32_t number_a = 0;
  std::int32_t max_life = 0;
  std::int32_t min_length = 0;
  std::int32_t min_classes = 0;
  std::int32_t history = 0;
  std::int32_t min_differences = 0;
  std::int32_t max_inactivity = 0;
  std::int32_t max_failed_logons = 0;

  template <typename TIo>
  void Fields(TIo& io) {
    io(number_a, max_life, min_length, min_classes, history, min_differences, max_inactivity, max_failed_logons);
  }
  bool operator==(const pwd_policies_t&) const = default;
};

struct record_t {
  std::int32_t id = 0;
  std::uint32_t code = 0;
  std::int32_t application = 0;
  std::int64_t time = 0;
  std::wstring text;

  template <typename TIo>
  void Fields(TIo& io) {
    io(id, code, application, time, text);
  }
  bool operator==(const record_t&) const = default;
};

// The switches are separate bools, and each travels as its own value rather than as bits of one
// word. A sender writes 1 for true, and a reader takes any non-zero value as true.
struct suppressed_record_t {
  std::int32_t id = 0;
  std::wstring name;
  bool suppressed = false;
  bool snmp = false;
  bool email = false;
  bool syslog = false;

  template <typename TIo>
  void Fields(TIo& io) {
    io(id, name, suppressed, snmp, email, syslog);
  }
  bool operator==(const suppressed_record_t&) const = default;
};

struct allowed_msgtrap_t {
  std::int32_t id = 0;
  std::wstring name;
  bool flag_a = false;
  bool flag_b = false;

  template <typename TIo>
  void Fields(TIo& io) {
    io(id, name, flag_a, flag_b);
  }
  bool operator==(const allowed_msgtrap_t&) const = default;
};

struct evt_attr_t {
  std::int32_t id = 0;
  std::wstring name;

  template <typename TIo>
  void Fields(TIo& io) {
    io(id, name);
  }
  bool operator==(const evt_attr_t&) const = default;
};

// A default-built filter has empty texts and zeros throughout. Fields left at their defaults are
// still sent, since the format has no way to skip one.
struct filter_t {
  std::wstring body_text;
  // Must stay in Fields even if nobody sets it: dropping it would shift every value after it.
  std::int32_t reserved = 0;
  std::int64_t time_from = 0;
  std::int64_t time_to = 0;
  std::wstring component;
  std::int32_t category_severity = 0;
  std::int32_t application = 0;
  // Goes before first on the wire: a count of 50 with first 100 is sent as 50, 100.
  std::int32_t count = 0;
  std::int32_t first = 0;
  std::wstring marker_name;
  std::int32_t skip_to = 0;

  template <typename TIo>
  void Fields(TIo& io) {
    io(body_text, reserved, time_from, time_to, component, category_severity, application, count, first, marker_name,
       skip_to);
  }
  bool operator==(const filter_t&) const = default;
};

// The port is a text like the host, so nothing here checks that it is a number. The other fields
// travel even when enabled is false.
struct snmp_settings_t {
  bool enabled = false;
  std::wstring host;
  std::wstring port;
  std::wstring community;
  std::wstring text_d;
  std::wstring text_e;

  template <typename TIo>
  void Fields(TIo& io) {
    io(enabled, host, port, community, text_d, text_e);
  }
  bool operator==(const snmp_settings_t&) const = default;
};

struct email_settings_t {
  bool enabled = false;
  std::wstring smtp_server;
  std::wstring smtp_port;
  std::wstring recipient;
  std::wstring sender;
  std::wstring subject;
  bool with_auth = false;
  std::wstring user;
  // A type of its own rather than std::wstring, so the reader and writer can treat it differently
  // from the texts around it. It is sent in its place even when with_auth is false.
  Password password;
  std::wstring encryption;

  template <typename TIo>
  void Fields(TIo& io) {
    io(enabled, smtp_server, smtp_port, recipient, sender, subject, with_auth, user, password, encryption);
  }
  bool operator==(const email_settings_t&) const = default;
};

struct smarker_info_t {
  std::int32_t id = 0;
  std::wstring name;
  std::wstring description;
  std::int32_t color = 0;

  template <typename TIo>
  void Fields(TIo& io) {
    io(id, name, description, color);
  }
  bool operator==(const smarker_info_t&) const = default;
};

struct policy_entry_t {
  std::int32_t id = 0;
  bool flag = false;

  template <typename TIo>
  void Fields(TIo& io) {
    io(id, flag);
  }
  bool operator==(const policy_entry_t&) const = default;
};

// The entries come last: their count, then id and flag of each in turn. Their order counts in the
// comparison, so the same entries in another order make an unequal set.
struct policy_set_t {
  std::int32_t id = 0;
  std::wstring name;
  std::wstring description;
  std::vector<policy_entry_t> entries;

  template <typename TIo>
  void Fields(TIo& io) {
    io(id, name, description, entries);
  }
  bool operator==(const policy_set_t&) const = default;
};

// Begins with the same four fields as smarker_info_t and adds the policy set at the end. The two
// are not interchangeable, as a reader of the short form would leave the set unread.
struct smarker_info_ext_t {
  std::int32_t id = 0;
  std::wstring name;
  std::wstring description;
  // 16777215, where smarker_info_t starts from 0.
  std::int32_t color = 0xFFFFFF;
  // Starts with id -1, unlike a plain policy_set_t, whose id is 0. The braces fill the members in
  // declaration order, so policy_set_t must stay an aggregate with id first.
  policy_set_t policy_set{-1, {}, {}, {}};

  template <typename TIo>
  void Fields(TIo& io) {
    io(id, name, description, color, policy_set);
  }
  bool operator==(const smarker_info_ext_t&) const = default;
};

struct smarker_t {
  std::int32_t level = 0;
  std::int32_t friends = 0;
  std::int32_t categories = 0;

  template <typename TIo>
  void Fields(TIo& io) {
    io(level, friends, categories);
  }
  bool operator==(const smarker_t&) const = default;
};

// Kinds of marked objects: the values are character codes.
enum class partaker_type_t : std::int32_t {
  // The letters cannot be worked out from the names (Hypervisor is 'E', Vlan is 'N'), so look them
  // up here. On the wire they are numbers: 'A' is 65 and 'V' is 86.
  NetworkAdapter = 'A',
  DvSwitch = 'D',
  Hypervisor = 'E',
  ProtectedServer = 'H',
  Vlan = 'N',
  Datastore = 'S',
  User = 'U',
  VirtualMachine = 'V',
};

struct partaker_t {
  std::wstring object;
  // Zero is none of the named kinds, so a switch over the type has to allow for values outside the
  // list.
  partaker_type_t type = partaker_type_t{0};
  // From here on the same three values as smarker_t, in the same order, but held directly rather
  // than as a nested record.
  std::int32_t level = 0;
  std::int32_t friends = 0;
  std::int32_t categories = 0;

  template <typename TIo>
  void Fields(TIo& io) {
    io(object, type, level, friends, categories);
  }
  bool operator==(const partaker_t&) const = default;
};

// The comparison is by position: (1, 2) and (2, 1) are different pairs.
struct smarker_pair_t {
  std::int32_t first = 0;
  std::int32_t second = 0;
  bool allowed = false;

  template <typename TIo>
  void Fields(TIo& io) {
    io(first, second, allowed);
  }
  bool operator==(const smarker_pair_t&) const = default;
};

struct smarker_conflict_part_t {
  std::wstring text_a;
  std::int32_t number_a = 0;
  std::int32_t number_b = 0;
  std::int32_t number_c = 0;
  std::int32_t number_d = 0;
  std::wstring text_b;

  template <typename TIo>
  void Fields(TIo& io) {
    io(text_a, number_a, number_b, number_c, number_d, text_b);
  }
  bool operator==(const smarker_conflict_part_t&) const = default;
};

// Both sides use one layout, so the record is twelve values: six for left, then six for right.
struct smarker_conflict_t {
  smarker_conflict_part_t left;
  smarker_conflict_part_t right;

  template <typename TIo>
  void Fields(TIo& io) {
    io(left, right);
  }
  bool operator==(const smarker_conflict_t&) const = default;
};

struct policy_group_info_t {
  std::int32_t id = 0;
  std::wstring name;
  std::wstring text_b;

  template <typename TIo>
  void Fields(TIo& io) {
    io(id, name, text_b);
  }
  bool operator==(const policy_group_info_t&) const = default;
};

struct policy_value_t {
  std::int32_t id = 0;
  std::wstring text_a;
  std::wstring text_b;
  std::wstring text_c;
  bool flag = false;
  std::wstring text_d;

  template <typename TIo>
  void Fields(TIo& io) {
    io(id, text_a, text_b, text_c, flag, text_d);
  }
  bool operator==(const policy_value_t&) const = default;
};

// Each policy carries its values inside it, so a change to policy_value_t::Fields also changes the
// bytes of this record and of policy_groups_t.
struct policy_info_t {
  std::wstring name;
  std::wstring text_b;
  std::wstring text_c;
  bool flag = false;
  std::vector<policy_value_t> values;

  template <typename TIo>
  void Fields(TIo& io) {
    io(name, text_b, text_c, flag, values);
  }
  bool operator==(const policy_info_t&) const = default;
};

struct policy_member_t {
  std::wstring name;
  bool flag = false;
  // Memory only: the position in policy_groups_t::policies of the policy with this
  // name, set after the call. A position rather than a pointer, so copies of the
  // whole record stay consistent.
  std::optional<std::size_t> policy;

  template <typename TIo>
  void Fields(TIo& io) {
    io(name, flag);
  }
  // Takes in the position too, so a member that has been linked to its policy differs from the
  // same member fresh off the wire.
  bool operator==(const policy_member_t&) const = default;
};

struct policy_group_t {
  std::int32_t id = 0;
  std::vector<policy_member_t> members;

  template <typename TIo>
  void Fields(TIo& io) {
    io(id, members);
  }
  bool operator==(const policy_group_t&) const = default;
};

// The groups arrive before the policies their members name, so the positions can be set only once
// the whole record is read. With policies "A" and "B", a member named "B" gets position 1.
// Sorting, inserting or erasing policies afterwards makes the stored positions point elsewhere, so
// they must then be set again.
struct policy_groups_t {
  std::vector<policy_group_t> groups;
  std::vector<policy_info_t> policies;

  template <typename TIo>
  void Fields(TIo& io) {
    io(groups, policies);
  }
  bool operator==(const policy_groups_t&) const = default;
};

}  // namespace rarod
