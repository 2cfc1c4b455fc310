// Records of the management protocol: credentials, options and the virtual
// infrastructure inventory. Plain values shared by the client library, the console,
// the command-line tool and the daemon stand-in; each lists its fields once, in wire
// order, in Fields (see rarod/wire.h). Fields marked "memory only" never travel.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "rarod/wire.h"

namespace rarod {

// Kinds of servers; the daemon may send others, which travel unchanged.
enum target_type_t : std::int32_t {
  // Each value is a single bit, with 32 and 64 left unnamed. The fixed underlying type is what
  // lets a variable hold a number outside this list.
  TARGET_CUSTOM = 1,
  TARGET_VCENTER = 2,
  TARGET_ESXI = 4,
  TARGET_WEB_CLIENT = 8,
  TARGET_OTHER_VI = 16,
  TARGET_HYPERV = 128,
};

struct creds_t {
  std::wstring host;
  std::wstring user;
  Password password;

  // Needed because the constructor below suppresses the implicit one, and a reader has to start
  // from an empty object.
  creds_t() = default;
  creds_t(std::wstring h, std::wstring u, Password p) : host(std::move(h)), user(std::move(u)), password(std::move(p)) {}

  template <typename TIo>
  void Fields(TIo& io) {
    io(host, user, password);
  }
  bool operator==(const creds_t&) const = default;
};

struct option_t {
  std::wstring name;
  std::wstring value;

  template <typename TIo>
  void Fields(TIo& io) {
    io(name, value);
  }
  bool operator==(const option_t&) const = default;
};

// Declaration order, constructor order and wire order all differ here, so a new field has to be
// placed in each of them with care.
struct target_t {
  std::wstring name;
  target_type_t type = TARGET_CUSTOM;
  std::wstring text_b;
  std::wstring description;
  std::wstring vcenter_host;
  std::wstring text_d;
  std::uint32_t sockets = 0;
  std::uint32_t ssl_port = 0;
  // The constructor does not take this one, so it stays 4 until assigned; properties and
  // local_note likewise start empty.
  std::uint32_t number_c = 4;
  // Lost when the record is sent, yet part of the comparison: a target with a note is unequal to
  // its own decoded copy.
  std::wstring local_note;  // memory only
  std::vector<option_t> properties;
  std::uint32_t number_d = 0;

  target_t() = default;
  // Neighbouring parameters share types, so swapped arguments compile. The two numbers s and port
  // come before the text d, unlike in the member list.
  target_t(std::wstring n, target_type_t t, std::wstring b, std::wstring desc, std::wstring vc, std::uint32_t s,
           std::uint32_t port, std::wstring d, std::uint32_t nd)
      : name(std::move(n)), type(t), text_b(std::move(b)), description(std::move(desc)), vcenter_host(std::move(vc)),
        text_d(std::move(d)), sockets(s), ssl_port(port), number_d(nd) {}

  // The two further texts travel after the property list.
  template <typename TIo>
  void Fields(TIo& io) {
    io(name, type, description, vcenter_host, sockets, ssl_port, number_c, properties, text_b, text_d, number_d);
  }
  bool operator==(const target_t&) const = default;
};

struct target_info_t {
  std::wstring text_a;
  target_t target;
  // Separate from target.sockets; both travel and nothing here keeps them equal.
  std::uint32_t sockets = 0;
  std::wstring version;
  std::uint32_t status = 4;
  std::uint32_t number_b = 0;
  std::wstring text_b;

  template <typename TIo>
  void Fields(TIo& io) {
    io(text_a, target, sockets, version, status, number_b, text_b);
  }
  bool operator==(const target_info_t&) const = default;
};

struct vcenter_t {
  std::wstring text_a;
  std::wstring text_b;
  std::wstring text_c;
  std::int32_t number = 0;
  bool flag = false;

  template <typename TIo>
  void Fields(TIo& io) {
    io(text_a, text_b, text_c, number, flag);
  }
  bool operator==(const vcenter_t&) const = default;
};

struct datastore_t {
  std::wstring uid;
  std::wstring name;
  std::wstring url;
  std::wstring type;
  std::vector<std::wstring> list;
  // The sizes are 64 bits wide: 2 TiB is 2199023255552, far beyond what an int32 holds.
  std::int64_t size_a = 0;
  std::int64_t size_b = 0;

  template <typename TIo>
  void Fields(TIo& io) {
    io(uid, name, url, type, list, size_a, size_b);
  }
  bool operator==(const datastore_t&) const = default;
};

struct dv_switch_t {
  std::wstring uuid;
  std::wstring name;
  std::wstring description;
  std::vector<std::wstring> list;

  template <typename TIo>
  void Fields(TIo& io) {
    io(uuid, name, description, list);
  }
  bool operator==(const dv_switch_t&) const = default;
};

struct port_group_t {
  std::wstring text_a;
  std::wstring text_b;
  // A list rather than a map, so repeated names and the order of the options are kept, and both
  // count in the comparison.
  std::vector<option_t> properties;
  std::int32_t number = 0;

  template <typename TIo>
  void Fields(TIo& io) {
    io(text_a, text_b, properties, number);
  }
  bool operator==(const port_group_t&) const = default;
};

struct vlan_info_t {
  std::int32_t number = 0;
  std::wstring text_a;
  std::wstring text_b;

  template <typename TIo>
  void Fields(TIo& io) {
    io(number, text_a, text_b);
  }
  bool operator==(const vlan_info_t&) const = default;
};

struct host_error_t {
  std::wstring host;
  std::int32_t code = 0;
  std::wstring message;

  template <typename TIo>
  void Fields(TIo& io) {
    io(host, code, message);
  }
  bool operator==(const host_error_t&) const = default;
};

// One host with the list of servers that goes with it; the list may be empty and then travels as a
// count of 0.
struct hosts_intersections_item_t {
  std::wstring host;
  std::vector<std::wstring> servers;

  template <typename TIo>
  void Fields(TIo& io) {
    io(host, servers);
  }
  bool operator==(const hosts_intersections_item_t&) const = default;
};

// Travels flat, with no list of child nodes inside it.
struct tree_node_t {
  std::wstring name;
  std::int32_t kind = 0;
  std::wstring label;
  std::wstring text_c;
  std::wstring text_d;
  bool flag = false;

  template <typename TIo>
  void Fields(TIo& io) {
    io(name, kind, label, text_c, text_d, flag);
  }
  bool operator==(const tree_node_t&) const = default;
};

struct vm_adapter_t {
  std::wstring mac;
  std::vector<std::wstring> addresses;

  template <typename TIo>
  void Fields(TIo& io) {
    io(mac, addresses);
  }
  bool operator==(const vm_adapter_t&) const = default;
};

// Lists nest here: the adapters are counted, and inside each adapter its addresses are counted
// again. Two adapters with one and no addresses send 2, then mac, 1, address, then mac, 0.
struct vm_guest_t {
  std::wstring type;
  std::wstring hostname;
  std::vector<vm_adapter_t> adapters;

  template <typename TIo>
  void Fields(TIo& io) {
    io(type, hostname, adapters);
  }
  bool operator==(const vm_guest_t&) const = default;
};

// The guest part sits in the middle, between number_b and text_k. A field added to vm_guest_t or
// vm_adapter_t therefore moves the last two values of this record as well, and both ends have to
// change together.
struct vm_info_t {
  std::wstring name;
  std::wstring description;
  std::wstring uid;
  std::wstring host;
  std::wstring text_e;
  std::wstring vmx;
  std::int32_t number_a = 0;
  std::int64_t checksum_time = 0;
  std::int32_t number_b = 0;
  vm_guest_t guest;
  std::wstring text_k;
  std::int32_t number_c = 0;

  template <typename TIo>
  void Fields(TIo& io) {
    io(name, description, uid, host, text_e, vmx, number_a, checksum_time, number_b, guest, text_k, number_c);
  }
  bool operator==(const vm_info_t&) const = default;
};

// Has no constructor, unlike creds_t, so it can be written as {3, L"v"}; the order of the two
// members is then part of its use.
struct vlan_t {
  std::int32_t id = 0;
  std::wstring annotation;

  template <typename TIo>
  void Fields(TIo& io) {
    io(id, annotation);
  }
  bool operator==(const vlan_t&) const = default;
};

}  // namespace rarod
