/*
 * Checks the wire form of the protocol's records: round trips and truncations of filled samples,
 * fixed byte layouts, and reads into objects that already hold data. Row turns a record type into
 * an encoded sample and two closures, so one table can serve many types and both table tests can
 * walk it without knowing them. A round trip alone would miss two fields swapped in the field list
 * that writer and reader share, since both would swap alike; the fixed layouts catch that for the
 * records they spell out.
 */
#include "rarod/records.h"
#include "rarod/test-bytes.h"

#include <functional>

#include <gtest/gtest.h>

#include "commonlib/error.h"
#include "rarod/sample-filler.h"

namespace rarod {
namespace {

struct RoundTripCase {
  const char* name;
  Bytes bytes;                                  // a filled sample, encoded
  std::function<bool(const Bytes&)> readsBack;  // decodes to the sample and encodes to the same bytes
  // Drops the decoded value and lets any exception through, so the caller can check which error a
  // bad input raises.
  std::function<void(const Bytes&)> decode;
};

template <typename T>
RoundTripCase Row(const char* name) {
  // Captured by value below, because the closure outlives this call.
  const T sample = Sample<T>();
  return {name, Encode(sample),
          [sample](const Bytes& b) {
            const T back = Decode<T>(b);
            // Encoding again compares everything that travels, even a field that the record's own
            // == might leave out.
            return back == sample && Encode(back) == b;
          },
          [](const Bytes& b) { Decode<T>(b); }};
}

// Every record, filled field by field with distinct values, survives writer and reader.
const std::vector<RoundTripCase>& AllRecords() {
  // Built on the first call and then shared by both table tests, which only read it. Each Row
  // starts its filler from the same seed, so a row's bytes do not depend on its place in the
  // table.
  static const std::vector<RoundTripCase> rows = {
      Row<creds_t>("creds_t"),
      Row<option_t>("option_t"),
      Row<target_t>("target_t"),
      Row<target_info_t>("target_info_t"),
      Row<vcenter_t>("vcenter_t"),
      Row<datastore_t>("datastore_t"),
      Row<dv_switch_t>("dv_switch_t"),
      Row<port_group_t>("port_group_t"),
      Row<vlan_info_t>("vlan_info_t"),
      Row<host_error_t>("host_error_t"),
      Row<hosts_intersections_item_t>("hosts_intersections_item_t"),
      Row<tree_node_t>("tree_node_t"),
      Row<vm_info_t>("vm_info_t"),
      Row<vlan_t>("vlan_t"),
      Row<rule_t>("rule_t"),
      Row<user_info_t>("user_info_t"),
      Row<domain_t>("domain_t"),
      Row<srvc_princ_t>("srvc_princ_t"),
      Row<pwd_policies_t>("pwd_policies_t"),
      Row<record_t>("record_t"),
      Row<suppressed_record_t>("suppressed_record_t"),
      Row<allowed_msgtrap_t>("allowed_msgtrap_t"),
      Row<evt_attr_t>("evt_attr_t"),
      Row<filter_t>("filter_t"),
      Row<snmp_settings_t>("snmp_settings_t"),
      Row<email_settings_t>("email_settings_t"),
      Row<smarker_info_t>("smarker_info_t"),
      Row<smarker_info_ext_t>("smarker_info_ext_t"),
      Row<smarker_t>("smarker_t"),
      Row<partaker_t>("partaker_t"),
      Row<smarker_pair_t>("smarker_pair_t"),
      Row<smarker_conflict_t>("smarker_conflict_t"),
      Row<policy_set_t>("policy_set_t"),
      Row<policy_group_info_t>("policy_group_info_t"),
      Row<policy_info_t>("policy_info_t"),
      Row<policy_groups_t>("policy_groups_t"),
      Row<vpx_drv_net_rule_t>("vpx_drv_net_rule_t"),
      Row<vpx_drv_hard_rule_t>("vpx_drv_hard_rule_t"),
      Row<vpx_deploy_creds_t>("vpx_deploy_creds_t"),
      Row<vpx_agent_uninstall_settings_t>("vpx_agent_uninstall_settings_t"),
      Row<vpx_agent_deploy_settings_t>("vpx_agent_deploy_settings_t"),
      Row<vpx_agent_modify_features_settings_t>("vpx_agent_modify_features_settings_t"),
      Row<web_client_agent_settings_t>("web_client_agent_settings_t"),
      Row<custom_deploy_settings_t>("custom_deploy_settings_t"),
      Row<custom_uninstall_settings_t>("custom_uninstall_settings_t"),
      Row<vpx_agent_info_request_t>("vpx_agent_info_request_t"),
      Row<agent_info_t>("agent_info_t"),
      Row<deployment_action_result_t>("deployment_action_result_t"),
      Row<vpx_agent_info_composite_response_t>("vpx_agent_info_composite_response_t"),
      Row<web_client_agent_info_composite_response_t>("web_client_agent_info_composite_response_t"),
      Row<AttrGroupDiff>("AttrGroupDiff"),
      Row<guest_file_path_t>("guest_file_path_t"),
      Row<file_state_t>("file_state_t"),
      Row<checksum_entry_t>("checksum_entry_t"),
      Row<guest_checksums_t>("guest_checksums_t"),
  };
  return rows;
}

TEST(Records, EveryRecordRoundTrips) {
  const auto& rows = AllRecords();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_TRUE(rows[i].readsBack(rows[i].bytes)) << "row " << i << " " << rows[i].name;
  }
}

// Every cut of every record ends in CObError and never reads past the input.
TEST(Records, EveryTruncationFailsCleanly) {
  const auto& rows = AllRecords();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Stops one byte short of the full size, because the whole sample is valid and would not
    // throw. Cut 0 is the empty input.
    for (std::size_t cut = 0; cut < rows[i].bytes.size(); ++cut) {
      const Bytes prefix(rows[i].bytes.begin(), rows[i].bytes.begin() + static_cast<std::ptrdiff_t>(cut));
      EXPECT_THROW(rows[i].decode(prefix), CObError) << "row " << i << " " << rows[i].name << " cut at " << cut;
    }
  }
}

using test::Cat;
using test::Words;

// A 4-byte length and the raw bytes: "srv" gives 0, 0, 0, 3, 's', 'r', 'v'. Wide text fields
// travel as counted UTF-8, so this also spells out their expected bytes.
Bytes Text(const std::string& utf8) { return Encode(utf8); }

// The records whose wire order or defaults are easy to get wrong, against the
// bytes the daemon expects.
TEST(Records, FixedLayouts) {
  // The arguments differ from each other so that a swap shows. The constructor's order is not the
  // wire order: "B" is the third argument but travels after the properties, just before "D".
  target_t target(L"srv", TARGET_ESXI, L"B", L"desc", L"vc", 2, 443, L"D", 9);
  // Absent from the expected bytes below, so the row fails if this field is ever written.
  target.local_note = L"never sent";
  target.properties = {{L"k", L"v"}};
  vpx_agent_deploy_settings_t deploy;
  deploy.features = 3;
  deploy.text = L"x";
  guest_checksums_t checksums;
  // The assignment creates the key with an empty value. The key needs both halves of its 64 bits,
  // so the expected tail 1, 1, 1, 0 reads as one inner entry, high half 1, low half 1, and a count
  // of 0 for the value.
  checksums[L"disk"][(1ull << 32) + 1] = {};
  const Bytes emptyCreds = Encode(creds_t{});
  rule_t portRule;
  // The four values land in words 6 to 9, counting from 0, as 6, 2, 1, 5: the target port goes out
  // before the source port.
  portRule.protocol = 6;
  portRule.source_port = 1;
  portRule.target_port = 2;
  portRule.kind = 5;
  struct Case {
    const char* what;
    Bytes written;
    Bytes expected;
  };
  const auto cases = std::to_array<Case>({
      {"default rule_t", Encode(rule_t{}),
       Words({0, 0, 0xFFFFFFFF, 0, 0, 0xFFFFFFFF, 0, 0, 0, 1, 1, 0, 0, 0})},
      {"rule_t ports and kind", Encode(portRule),
       Words({0, 0, 0xFFFFFFFF, 0, 0, 0xFFFFFFFF, 6, 2, 1, 5, 1, 0, 0, 0})},
      {"target_t wire order", Encode(target),
       Cat({Text("srv"), Words({4}), Text("desc"), Text("vc"), Words({2, 443, 4, 1}), Text("k"), Text("v"), Text("B"),
            Text("D"), Words({9})})},
      {"default vpx_drv_net_rule_t", Encode(vpx_drv_net_rule_t{}), Cat({Text("*"), Words({0, 0, 0, 0, 0, 1, 0, 0})})},
      {"deploy settings: features first", Encode(deploy),
       Cat({Words({3}), emptyCreds, emptyCreds, Text("x"), emptyCreds})},
      {"checksum map with no entries", Encode(checksums),
       Cat({Words({1}), Text("disk"), Words({1, 1, 1, 0})})},
      {"smarker_info_ext_t defaults", Encode(smarker_info_ext_t{}),
       Words({0, 0, 0, 0xFFFFFF, 0xFFFFFFFF, 0, 0, 0})},
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // A mismatch does not stop the loop, so one run reports every row that differs.
    EXPECT_EQ(cases[i].written, cases[i].expected) << "row " << i << " " << cases[i].what;
  }
  // The deploy settings row uses these bytes as its own expectation, so their size is pinned
  // separately. It is 8 bytes more than the 259 that an encoded empty password takes.
  EXPECT_EQ(emptyCreds.size(), 267u);
}

TEST(Records, ReadingKeepsMemoryOnlyFields) {
  target_t into;
  into.local_note = L"kept";
  // Replaced because the received name "n" is not empty; an empty one would leave the old text in
  // place.
  into.name = L"stale";
  Bytes bytes = Encode(target_t(L"n", TARGET_CUSTOM, L"", L"", L"", 0, 0, L"", 0));
  CBytesStream stream(bytes);
  // Reads into the existing object on purpose: Decode returns a new value and could not show what
  // survives.
  CWireReader(stream).Get(into);
  EXPECT_EQ(into.local_note, L"kept");
  EXPECT_EQ(into.name, L"n");
  // A vector read into a longer vector overwrites its first elements in place.
  std::vector<target_t> list(3);
  // Element 0 is the one the single received element lands on; the other two must go, leaving a
  // size of 1.
  list[0].local_note = L"first";
  Bytes one = Encode(std::vector<target_t>(1));
  CBytesStream listStream(one);
  CWireReader(listStream).Get(list);
  // Stops the test here on a wrong size, since the next line indexes the list.
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].local_note, L"first");
}

}  // namespace
}  // namespace rarod
