// The driver-message subscriber over the machine's registry (its change
// notifications drive it) and a recording stand-in for the service's
// procedures 1 and 2.
#include "ctrl/subscriber.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <set>

#include "commonlib/registry.h"
#include "platform/base/errors.h"
#include "platform/base/testing/machine-root.h"
#include "platform/registry/registry.h"

namespace {

constexpr const wchar_t* kKey = L"SOFTWARE\\Orbeline\\Kelvo\\authsvc\\";

// Subscriptions block until the instance is unsubscribed (unless held) or the
// test ends them; a name in `failures` fails that many times first.
class fake_service {
 public:
  void subscribe(const std::string& name) {
    std::unique_lock guard(m_lock);
    m_calls.push_back("subscribe:" + name);
    m_changed.notify_all();
    if (m_failures[name] > 0) {
      --m_failures[name];
      throw std::runtime_error("instance " + name + " cannot be reached");
    }
    const int generation = ++m_open[name];
    m_changed.wait(guard, [&] { return m_released[name] >= generation; });
  }
  void unsubscribe(const std::string& name) {
    std::lock_guard guard(m_lock);
    m_calls.push_back("unsubscribe:" + name);
    if (!m_held.count(name)) m_released[name] = m_open[name];
    m_changed.notify_all();
  }
  // The service ends the open call of `name`.
  void end(const std::string& name) {
    std::lock_guard guard(m_lock);
    m_held.erase(name);
    m_released[name] = m_open[name];
    m_changed.notify_all();
  }
  void hold(const std::string& name) {
    std::lock_guard guard(m_lock);
    m_held.insert(name);
  }
  void fail(const std::string& name, int times) {
    std::lock_guard guard(m_lock);
    m_failures[name] = times;
  }
  // Waits (bounded) for the calls to be exactly these.
  bool calls_are(const std::vector<std::string>& expected) {
    std::unique_lock guard(m_lock);
    return m_changed.wait_for(guard, std::chrono::seconds(20), [&] { return m_calls == expected; });
  }
  std::vector<std::string> calls() {
    std::lock_guard guard(m_lock);
    return m_calls;
  }
  ctrl::CSubscriberImpl::Hooks hooks(std::chrono::milliseconds retry = std::chrono::seconds(10)) {
    ctrl::CSubscriberImpl::Hooks h;
    h.subscribe = [this](const std::string& n) { subscribe(n); };
    h.unsubscribe = [this](const std::string& n) { unsubscribe(n); };
    h.retry = retry;
    h.endBound = std::chrono::seconds(5);
    return h;
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::vector<std::string> m_calls;
  std::map<std::string, int> m_open, m_released, m_failures;
  std::set<std::string> m_held;
};

class Subscriber : public ::testing::Test {
 protected:
  // A machine of its own: instances the program's other tests registered on
  // its shared machine would show in the subscriber's lists.
  ob_test::CMachineRoot m_root;
  void SetUp() override {
    CRegistryKey(kKey, HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS | KEY_WOW64_32KEY, true);
  }
  void TearDown() override {
    const CRegistryKey parent(L"SOFTWARE\\Orbeline\\Kelvo\\", HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS | KEY_WOW64_32KEY,
                              false);
    parent.DeleteKey(std::wstring(L"authsvc"));
  }
  static void Register(const std::string& id, bool running, const std::wstring& server = L"srv.example") {
    const CRegistryKey key((std::wstring(kKey) + std::wstring(id.begin(), id.end())).c_str(), HKEY_LOCAL_MACHINE,
                           KEY_ALL_ACCESS | KEY_WOW64_32KEY, true);
    key.SetValue(std::wstring(L"AuthsvcInfoServer"), server);
    key.SetValue(std::wstring(L"KelvoRealm"), std::wstring(L"EXAMPLE"));
    key.SetValue(std::wstring(L"Running"), static_cast<DWORD>(running ? 1 : 0));
  }
  static void SetOther(const std::string& id, DWORD value) {
    const CRegistryKey key((std::wstring(kKey) + std::wstring(id.begin(), id.end())).c_str(), HKEY_LOCAL_MACHINE,
                           KEY_ALL_ACCESS | KEY_WOW64_32KEY, false);
    key.SetValue(std::wstring(L"Other"), value);
  }
  // The lists the callback received.
  std::function<void(const ctrl::CSubscriberImpl::Instances&)> Record() {
    return [this](const ctrl::CSubscriberImpl::Instances& list) {
      std::string text, whole;
      for (const auto& i : list) {
        text += i.name + (i.running ? "+" : "-");
        whole += i.name + "|" + i.server + "|" + i.realm + "|" + std::to_string(i.realms.size()) + (i.running ? "+" : "-") + ";";
      }
      std::lock_guard guard(m_lock);
      m_lists.push_back(text);
      m_whole.push_back(whole);
      m_changed.notify_all();
    };
  }
  // Waits (bounded) for the last list the callback had to be `last`. A
  // registration is written value by value, so lists between may show; no list
  // is ever given twice in a row (one callback per change).
  bool LastListIs(const std::string& last) {
    std::unique_lock guard(m_lock);
    const bool seen =
        m_changed.wait_for(guard, std::chrono::seconds(20), [&] { return !m_lists.empty() && m_lists.back() == last; });
    // Every field counts: the server and realm values land one after the other.
    for (std::size_t i = 1; i < m_whole.size(); ++i) EXPECT_NE(m_whole[i], m_whole[i - 1]) << "a callback without a change";
    return seen;
  }

  fake_service m_service;
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::vector<std::string> m_lists;  // name and running state of each instance
  std::vector<std::string> m_whole;  // every field of each instance
};

TEST_F(Subscriber, FollowsTheRunningInstanceAndUnsubscribesTheOneItLeaves) {
  ctrl::CSubscriberImpl subscriber(m_service.hooks());
  ASSERT_TRUE(subscriber.Run(Record()));
  Register("1", false);
  ASSERT_TRUE(LastListIs("1-"));
  Register("2", true);
  EXPECT_TRUE(m_service.calls_are({"subscribe:2"}));
  // A value outside the five fields changes nothing.
  SetOther("2", 5);
  Register("1", true);  // both run: the selection stays
  EXPECT_TRUE(LastListIs("1+2+"));
  Register("2", false);
  EXPECT_TRUE(m_service.calls_are({"subscribe:2", "unsubscribe:2", "subscribe:1"}));
  EXPECT_EQ(subscriber.Selected(), "1");
  subscriber.Stop();
  EXPECT_TRUE(m_service.calls_are({"subscribe:2", "unsubscribe:2", "subscribe:1", "unsubscribe:1"}));
  EXPECT_TRUE(LastListIs("1+2-"));
}

TEST_F(Subscriber, AFailedSubscriptionIsTriedAgain) {
  m_service.fail("1", 2);
  ctrl::CSubscriberImpl subscriber(m_service.hooks(std::chrono::milliseconds(20)));
  ASSERT_TRUE(subscriber.Run(Record()));
  Register("1", true);
  EXPECT_TRUE(m_service.calls_are({"subscribe:1", "subscribe:1", "subscribe:1"}));
  EXPECT_EQ(subscriber.Selected(), "1");
  subscriber.Stop();
  EXPECT_TRUE(m_service.calls_are({"subscribe:1", "subscribe:1", "subscribe:1", "unsubscribe:1"}));
}

TEST_F(Subscriber, OnlyTheCurrentWorkersEndClearsTheSelection) {
  ctrl::CSubscriberImpl subscriber(m_service.hooks());
  ASSERT_TRUE(subscriber.Run(Record()));
  m_service.hold("2");  // its call outlives the unsubscription
  Register("2", true);
  ASSERT_TRUE(m_service.calls_are({"subscribe:2"}));
  Register("1", true);
  Register("2", false);
  ASSERT_TRUE(m_service.calls_are({"subscribe:2", "unsubscribe:2", "subscribe:1"}));
  m_service.end("2");  // the old worker ends late
  ASSERT_TRUE(LastListIs("1+2-"));
  // The late end left the selection; the service ending the current call clears it.
  SetOther("1", 1);
  EXPECT_EQ(subscriber.Selected(), "1");
  m_service.end("1");
  for (int i = 0; i < 2000 && !subscriber.Selected().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(subscriber.Selected(), "");
  subscriber.Stop();
  // Nothing open any longer: nothing to unsubscribe.
  EXPECT_EQ(m_service.calls(), (std::vector<std::string>{"subscribe:2", "unsubscribe:2", "subscribe:1"}));
}

TEST_F(Subscriber, OneSubscriberPerLogonSession) {
  ctrl::CSubscriberImpl first(m_service.hooks());
  ctrl::CSubscriberImpl second(m_service.hooks());
  ASSERT_TRUE(first.Run(Record()));
  EXPECT_FALSE(second.Run(Record()));
  second.Stop();  // nothing started: returns at once
  Register("3", true);
  EXPECT_TRUE(m_service.calls_are({"subscribe:3"}));
  first.Stop();
  EXPECT_TRUE(m_service.calls_are({"subscribe:3", "unsubscribe:3"}));
  EXPECT_TRUE(LastListIs("3+"));
}

}  // namespace
