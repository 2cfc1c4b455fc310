#include "libprincipal/factory.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <thread>

#include "commonlib/winres.h"

namespace {

// A provider whose media the test inserts and removes; each change raises the
// event on the calling thread, as a poll would.
class CFakeProvider : public IProvider {
 public:
  void Poll() override {}
  void Write(const TokenMedium&, const Password&, const std::shared_ptr<CCredentials>&) override {}
  std::shared_ptr<CCredentials> Read(const TokenMedium&, const Password&) override { return {}; }
  void ListMedia(MediaList& out) override {
    if (beforeList) beforeList();
    std::lock_guard<std::mutex> guard(m_mediaLock);
    out.clear();
    for (const auto& m : m_media) out.push_back(std::make_shared<TokenMedium>(*m));
  }
  void Insert(const TokenMedium& medium) {
    {
      std::lock_guard<std::mutex> guard(m_mediaLock);
      m_media.push_back(std::make_shared<TokenMedium>(medium));
    }
    RaiseEvent();
  }
  void Remove(const std::vector<std::uint8_t>& id) {
    {
      std::lock_guard<std::mutex> guard(m_mediaLock);
      m_media.remove_if([&](const auto& m) { return m->idBytes == id; });
    }
    RaiseEvent();
  }
  std::recursive_mutex& EventLock() { return m_lock; }

  std::function<void()> beforeList;

 private:
  std::mutex m_mediaLock;
  MediaList m_media;
};

class CCountingObserver : public IObserver {
 public:
  void HandleEvent() override {
    ++calls;
    if (onEvent) onEvent(this);
  }
  int calls = 0;
  std::function<void(CCountingObserver*)> onEvent;
};

TokenMedium Medium(const std::string& name, std::uint8_t id, std::int32_t kind, const std::string& user = "") {
  TokenMedium m;
  m.name = name;
  m.idText = "N" + std::to_string(id);
  m.idBytes = {0, 0, 0, id};
  m.kind = kind;
  m.userName = user;
  return m;
}

std::vector<std::string> Names(IPrincipalsList& list) {
  std::vector<std::string> names;
  for (const auto& p : list.Principals()) names.push_back(p->DisplayName());
  return names;
}

std::string Text(unsigned id) { return ob_res::LoadStringUtf8(id); }

}  // namespace

// Register calls the observer once at once (again on a second registration,
// still one entry); events reach observers in pointer order; an unregistered
// observer hears nothing more.
TEST(EventSource, RegisterRaiseUnregister) {
  CEventSource source;
  source.RaiseEvent();  // nobody to call
  std::array<CCountingObserver, 3> observers;
  std::vector<CCountingObserver*> order;
  for (auto& o : observers) o.onEvent = [&](CCountingObserver* self) { order.push_back(self); };
  source.Register(&observers[2]);
  source.Register(&observers[0]);
  source.Register(&observers[1]);
  source.Register(&observers[1]);
  EXPECT_EQ(observers[1].calls, 2);
  order.clear();
  source.RaiseEvent();
  EXPECT_EQ(order, (std::vector<CCountingObserver*>{&observers[0], &observers[1], &observers[2]}));
  CCountingObserver stranger;
  source.Unregister(&stranger);
  source.Unregister(&observers[0]);
  source.RaiseEvent();
  EXPECT_EQ(observers[0].calls, 2);
  EXPECT_EQ(observers[2].calls, 3);
}

TEST(PrincipalFactory, WithoutProviders) {
  CPrincipalFactory factory(nullptr, nullptr);
  EXPECT_FALSE(factory.HasProviders());
  MediaList media{std::make_shared<TokenMedium>()};
  factory.ListMedia(media);
  EXPECT_TRUE(media.empty());
}

// The list follows insertion and removal: a removed medium's principal stays,
// not present; the same medium again makes it present without a new entry;
// another medium is appended; iButton media come before PKCS#11 media.
TEST(PrincipalsList, FollowsMediaAndOnlyGrows) {
  CFakeProvider iButton;
  CFakeProvider pkcs11;
  pkcs11.Insert(Medium("Token", 1, 0, "alice"));
  iButton.Insert(Medium("Button", 2, 0x21));
  CPrincipalFactory factory(&iButton, &pkcs11);
  EXPECT_TRUE(factory.HasProviders());
  CSecurityPrincipalsList list(&factory);
  CCountingObserver dialog;
  list.Register(&dialog);
  EXPECT_EQ(Names(list), (std::vector<std::string>{"Button N2" + Text(466), "Token (alice)"}));
  EXPECT_EQ(list.Principals()[0]->Type(), 1);
  EXPECT_EQ(list.Principals()[1]->Type(), 2);
  EXPECT_TRUE(list.Principals()[1]->IsReady());

  pkcs11.Remove({0, 0, 0, 1});
  EXPECT_EQ(dialog.calls, 2);
  ASSERT_EQ(list.Principals().size(), 2u);
  EXPECT_EQ(list.Principals()[1]->DisplayName(), "Token (alice)" + Text(465));
  EXPECT_FALSE(list.Principals()[1]->IsReady());

  pkcs11.Insert(Medium("Token", 1, 0, "bob"));
  EXPECT_EQ(Names(list), (std::vector<std::string>{"Button N2" + Text(466), "Token (bob)"}));
  EXPECT_TRUE(list.Principals()[1]->IsReady());
  pkcs11.Insert(Medium("Other", 3, 0));
  EXPECT_EQ(list.Principals().size(), 3u);
  EXPECT_TRUE(list.Principals()[2]->IsBlank());
  list.Unregister(&dialog);
}

// A token principal's label ends with the texts its factory was given, in each
// way a label is made (from a medium, from the stored form, on a refresh), and
// with the common module's texts when it was given none.
TEST(PrincipalsList, LabelsEndWithTheFactorysTexts) {
  const auto given = std::make_shared<TokenLabelTexts>(
      TokenLabelTexts{[] { return std::string(" <gone>"); }, [] { return std::string(" <blank>"); }});
  struct Row {
    std::shared_ptr<const TokenLabelTexts> texts;
    std::string absent, noUser;
  };
  const Row rows[] = {
      {given, " <gone>", " <blank>"},
      {nullptr, Text(465), Text(466)},
      {std::make_shared<TokenLabelTexts>(), Text(465), Text(466)},
  };
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    CFakeProvider pkcs11;
    CPrincipalFactory factory(nullptr, &pkcs11, rows[i].texts);
    const auto made = factory.MakeTokenPrincipal(std::make_shared<TokenMedium>(Medium("Token", 1, 0)));
    EXPECT_EQ(made->DisplayName(), "Token N1" + rows[i].noUser) << "row " << i;
    ob_asio::Bytes stored;
    made->Write(stored);
    const auto read = factory.ReadPrincipal(stored);
    ASSERT_TRUE(read) << "row " << i;
    EXPECT_EQ(read->DisplayName(), "Token N1" + rows[i].noUser) << "row " << i;
    MediaList none;
    read->Refresh(none);
    EXPECT_EQ(read->DisplayName(), "Token N1" + rows[i].absent) << "row " << i;
    MediaList present{std::make_shared<TokenMedium>(Medium("Token", 1, 0))};
    read->Refresh(present);
    EXPECT_EQ(read->DisplayName(), "Token N1" + rows[i].noUser) << "row " << i;
    const auto named = factory.MakeTokenPrincipal(std::make_shared<TokenMedium>(Medium("Token", 2, 0, "alice")));
    named->Refresh(none);
    EXPECT_EQ(named->DisplayName(), "Token (alice)" + rows[i].absent) << "row " << i;
  }
}

// The second constructor starts from the last active principal.
TEST(PrincipalsList, StartsFromTheLastActivePrincipal) {
  CFakeProvider pkcs11;
  CPrincipalFactory factory(nullptr, &pkcs11);
  {
    CSecurityPrincipalsList list(&factory, nullptr);
    ASSERT_EQ(list.Principals().size(), 1u);
    EXPECT_EQ(list.Principals()[0]->Type(), 0);
    EXPECT_EQ(list.Principals()[0]->DisplayName(), "");
  }
  auto token = factory.MakeTokenPrincipal(std::make_shared<TokenMedium>(Medium("Token", 1, 0, "alice")));
  CSecurityPrincipalsList list(&factory, token);
  const auto principals = list.Principals();
  ASSERT_EQ(principals.size(), 2u);
  EXPECT_EQ(principals[0]->Type(), 0);
  EXPECT_EQ(principals[0]->DisplayName(), "alice");
  EXPECT_EQ(principals[1], token);
  EXPECT_FALSE(token->IsReady());  // its medium is absent
  pkcs11.Insert(Medium("Token", 1, 0));
  EXPECT_EQ(list.Principals().size(), 2u);
  EXPECT_TRUE(token->IsReady());
}

// Two providers raise events on two threads while the first event's refresh is
// listing the second provider's media: the second event waits for the first at
// the factory and both complete.
TEST(PrincipalsList, EventsOfTwoProvidersOnTwoThreads) {
  CFakeProvider iButton;
  CFakeProvider pkcs11;
  CPrincipalFactory factory(&iButton, &pkcs11);
  CSecurityPrincipalsList list(&factory);
  std::thread second;
  bool once = true;
  pkcs11.beforeList = [&] {
    if (!once || std::this_thread::get_id() == second.get_id()) return;
    once = false;
    second = std::thread([&] { pkcs11.Insert(Medium("Token", 1, 0, "alice")); });
    // Go on only once the second thread holds the PKCS#11 provider's event lock.
    while (pkcs11.EventLock().try_lock()) {
      pkcs11.EventLock().unlock();
      std::this_thread::yield();
    }
  };
  iButton.Insert(Medium("Button", 2, 0x21, "bob"));
  second.join();
  EXPECT_EQ(Names(list), (std::vector<std::string>{"Button (bob)", "Token (alice)"}));
}
