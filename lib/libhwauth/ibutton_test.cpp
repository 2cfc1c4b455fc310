// The iButton provider against the hardware library's stand-in, placed in the
// system folder under the library's name; the stand-in's message module gives
// the error texts.
#include <gtest/gtest.h>

#include <array>
#include <thread>

#include "commonlib/error.h"
#include "commonlib/str.h"
#include "kerberos/testing/krb_test_util.h"
#include "libhwauth/hwapi-error.h"
#include "libhwauth/ibutton-provider.h"
#include "libhwauth/testing/token-standins.h"
#include "libprincipal/factory.h"
#include "platform/base/errors.h"

namespace {

using Bytes = ob_asio::Bytes;

const std::uint8_t kKeyA[8] = {0x01, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
const std::uint8_t kKeyB[8] = {0x09, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE};
const std::uint8_t kOther[8] = {0x02, 0, 0, 0, 0, 0, 0, 1};

// The stand-in in the system folder and its test controls.
class IButton : public ::testing::Test {
 protected:
  void Place() { ASSERT_TRUE(m_standin.Place()); }
  template <typename Fn>
  Fn Control(const char* name) {
    return m_standin.Control<Fn>(name);
  }
  void Insert(std::uint32_t type, const std::uint8_t* id, const char* name, const char* idText) {
    m_standin.Insert(type, id, name, idText);
  }
  void Remove(const std::uint8_t* id) { m_standin.Remove(id); }
  int LiveObjects() { return m_standin.LiveObjects(); }
  Bytes File(const std::uint8_t* id) { return m_standin.File(id); }
  void SetFile(const std::uint8_t* id, const Bytes& bytes) { m_standin.SetFile(id, bytes); }

  ob_test::CMirelStandin m_standin;
};

class CCounter : public IObserver {
 public:
  void HandleEvent() override { ++calls; }
  std::atomic<int> calls{0};
};

Bytes U32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
          static_cast<std::uint8_t>(v)};
}

}  // namespace

// Without the library the provider cannot be made and says so.
TEST_F(IButton, NoLibraryNoProvider) {
  ob_test::CLogCapture log;
  EXPECT_EQ(ob_test::CodeOf([] { CIButtonProvider provider; }), static_cast<std::int32_t>(E_NOINTERFACE));
  EXPECT_EQ(log.Find(3, "** [IBUTTON_SUPPORT] [NO]").size(), 1u);
}

// Keys present at construction are listed at once, other media types never; a
// key without the token file is listed without a user name after the failure
// line, whose text comes from the maker's message module.
TEST_F(IButton, MediaAtConstructionAndTheTokenFileFailure) {
  Place();
  Insert(0x21, kKeyA, "Key A", "0122334455667788");
  Insert(0x22, kOther, "Not a button", "02");
  ob_test::CLogCapture log;
  CIButtonProvider provider;
  EXPECT_EQ(log.Find(3, "** [IBUTTON_SUPPORT] [YES]").size(), 1u);
  MediaList media;
  provider.ListMedia(media);
  ASSERT_EQ(media.size(), 1u);
  EXPECT_EQ(media.front()->name, "Key A");
  EXPECT_EQ(media.front()->idText, "0122334455667788");
  EXPECT_EQ(media.front()->idBytes, Bytes(kKeyA, kKeyA + 8));
  EXPECT_EQ(media.front()->kind, 0x21);
  EXPECT_EQ(media.front()->userName, "");
  const auto failures = log.Find(5, "** [MEDIA] [FAILED_AT: ReadUser]");
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0], "** [MEDIA] [FAILED_AT: ReadUser] 0x6000002 " + HwApiMessage(0x06000002));
  EXPECT_EQ(log.Find(5, "** [MEDIA] Skipped, only IButton supported").size(), 1u);
  EXPECT_EQ(LiveObjects(), 0);
}

// The texts of the hardware library's codes: the maker's module in Russian, else
// neutral; the system's table; the numeric form when nobody has a text.
TEST_F(IButton, ErrorTexts) {
  struct Case {
    std::uint32_t code;
    std::string text;
  };
  const auto cases = std::to_array<Case>({
      {0x06000002, "\u0424\u0430\u0439\u043b \u043d\u0435 \u043d\u0430\u0439\u0434\u0435\u043d \u043d\u0430 "
                   "\u043a\u043b\u044e\u0447\u0435 ..."},
      {0x06000004, "The data lie beyond the end of the file."},
      {0x06000099, "0x06000099 (100663449)"},
      {0x80070005, "Access is denied."},
      {0x80005000, "0x80005000 (-2147463168)"},  // the directory module is not here
      {0xC0020001, "0xC0020001 (-1073610751)"},
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(hwapi_error.message(static_cast<int>(cases[i].code)), cases[i].text) << "row " << i;
  }
  SetLastError(ERROR_ACCESS_DENIED);
  EXPECT_EQ(HwApiMessage(0xFFFFFFFF), "Access is denied.");
}

// Insert, write, read, remove: each change reaches the observers from the
// library's thread; the token file holds the mark and the credentials byte for
// byte; the listed medium shows the written user at once; media objects are
// given back; the principal list follows the key.
TEST_F(IButton, InsertWriteReadRemove) {
  Place();
  CIButtonProvider provider;
  CCounter observer;
  provider.Register(&observer);
  CPrincipalFactory factory(&provider, nullptr);
  CSecurityPrincipalsList list(&factory);
  EXPECT_TRUE(list.Principals().empty());
  const int before = observer.calls;
  Insert(0x21, kKeyB, "Key B", "0912345678");
  EXPECT_GT(observer.calls, before);
  ASSERT_EQ(list.Principals().size(), 1u);
  EXPECT_EQ(list.Principals()[0]->Type(), 1);

  MediaList media;
  provider.ListMedia(media);
  ASSERT_EQ(media.size(), 1u);
  auto credentials = std::make_shared<CCredentials>("dave");
  credentials->EncipherTokenPassword(std::make_shared<Password>("pw"));
  provider.Write(*media.front(), "", credentials);
  Bytes expected = U32(4);
  credentials->Write(expected);
  EXPECT_EQ(File(kKeyB), expected);
  provider.ListMedia(media);
  EXPECT_EQ(media.front()->userName, "dave");
  EXPECT_EQ(list.Principals()[0]->DisplayName(), "Key B (dave)");
  const auto back = provider.Read(*media.front(), "");
  EXPECT_EQ(back->Name(), "dave");
  EXPECT_EQ(*back->DecipherTokenPassword(), "pw");

  Remove(kKeyB);
  provider.ListMedia(media);
  EXPECT_TRUE(media.empty());
  ASSERT_EQ(list.Principals().size(), 1u);
  EXPECT_FALSE(list.Principals()[0]->IsReady());
  EXPECT_EQ(ob_test::CodeOf([&] { (void)list.Principals()[0]->LoadCredentials(); }), static_cast<std::int32_t>(E_FAIL));
  EXPECT_EQ(LiveObjects(), 0);
  provider.Unregister(&observer);
}

// The token file: any mark is read; credentials without a password make 12 + N
// bytes; an empty file fails with 38.
TEST_F(IButton, TokenFileForms) {
  Place();
  Insert(0x21, kKeyA, "Key A", "A");
  CIButtonProvider provider;
  MediaList media;
  provider.ListMedia(media);
  ASSERT_EQ(media.size(), 1u);
  provider.Write(*media.front(), "", std::make_shared<CCredentials>("erin"));
  EXPECT_EQ(File(kKeyA), (Bytes{0, 0, 0, 4, 0, 0, 0, 4, 'e', 'r', 'i', 'n', 0, 0, 0, 0}));
  SetFile(kKeyA, Bytes{0, 0, 0, 9, 0, 0, 0, 1, 'f', 0, 0, 0, 0});
  EXPECT_EQ(provider.Read(*media.front(), "")->Name(), "f");
  SetFile(kKeyA, Bytes{});
  EXPECT_EQ(ob_test::CodeOf([&] { (void)provider.Read(*media.front(), ""); }), static_cast<std::int32_t>(ERROR_HANDLE_EOF));
  SetFile(kKeyA, Bytes{0, 0, 0, 4, 0, 0});
  EXPECT_EQ(ob_test::CodeOf([&] { (void)provider.Read(*media.front(), ""); }), static_cast<std::int32_t>(ERROR_HANDLE_EOF));
  EXPECT_EQ(LiveObjects(), 0);
}

// Two enumerations overlap: the older one, held after it took its list, ends
// last; the list of the newer one (which saw the inserted key) stands.
TEST_F(IButton, NewestEnumerationStands) {
  Place();
  Insert(0x21, kKeyA, "Key A", "A");
  CIButtonProvider provider;
  Control<void (*)()>("MirelStandinHoldNextEnumeration")();
  std::thread older([&] { provider.Poll(); });
  Control<void (*)()>("MirelStandinWaitHeld")();
  Insert(0x21, kKeyB, "Key B", "B");  // a newer enumeration on the library's thread
  Control<void (*)()>("MirelStandinReleaseEnumeration")();
  older.join();
  MediaList media;
  provider.ListMedia(media);
  std::vector<std::string> names;
  for (const auto& m : media) names.push_back(m->name);
  EXPECT_EQ(names, (std::vector<std::string>{"Key A", "Key B"}));
}
