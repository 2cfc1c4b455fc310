// The whole token chain with both real providers: the PKCS#11 provider polled by
// the task pool ("EToken polling") over the fake Cryptoki module, the iButton
// provider told by the hardware library's stand-in on its own thread; the
// principal list follows both, its events coming from two threads at once.
#include <gtest/gtest.h>

#include <condition_variable>

#include "commonlib/testing/test-machine.h"
#include "libhwauth/etoken-provider.h"
#include "libhwauth/ibutton-provider.h"
#include "libhwauth/testing/token-standins.h"
#include "libprincipal/factory.h"
#include "libprincipal/testing/task-pool-doubles.h"
#include "commonlib/winres.h"
#include "libprincipal/task-pool.h"

namespace {

using ob_test::CIo;
using ob_test::CThreads;

// The dialog's part: waits until the list shows what the test expects.
class CListWatcher : public IObserver {
 public:
  explicit CListWatcher(IPrincipalsList& list) : m_list(list) {}
  // Called with the list's lock held: it only counts the event.
  void HandleEvent() override {
    std::lock_guard<std::mutex> guard(m_lock);
    ++m_events;
    m_changed.notify_all();
  }
  // Waits until the present principals' names are exactly `names` (any order);
  // the list is read without the watcher's lock held.
  void WaitFor(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    for (;;) {
      std::uint64_t seen = 0;
      {
        std::lock_guard<std::mutex> guard(m_lock);
        seen = m_events;
      }
      if (Present() == names) return;
      std::unique_lock<std::mutex> guard(m_lock);
      m_changed.wait(guard, [&] { return m_events != seen; });
    }
  }

 private:
  std::vector<std::string> Present() {
    std::vector<std::string> out;
    for (const auto& p : m_list.Principals()) {
      if (p->IsReady() || p->IsBlank()) out.push_back(p->DisplayName());
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  IPrincipalsList& m_list;
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::uint64_t m_events = 0;
};

const std::uint8_t kKey[8] = {0x01, 1, 2, 3, 4, 5, 6, 7};

}  // namespace

TEST(TokenChain, BothProvidersOnTheirOwnThreads) {
  ob_test::CMirelStandin standin;
  ASSERT_TRUE(standin.Place());
  ASSERT_TRUE(ob_test::CFakeCryptoki::Place(ob_test::SystemFolder().parent_path() / "jacarta"));
  // The provider keeps a pointer to the wrapper, and the pool's last hold on the
  // polling task (and with it the provider) may end on the pool's thread after
  // the handle is reset: the wrapper outlives the pool.
  CPkcsWrapper wrapper;
  CIo io;
  CThreads threads;
  CAsyncPool pool(1, &io, &threads);
  pool.Start();
  {
    auto pkcs11 = std::make_shared<CETokenProvider>(&wrapper);
    auto iButton = std::make_shared<CIButtonProvider>();
    std::shared_ptr<CTaskHandle> polling;
    pool.Submit(polling, [pkcs11] { pkcs11->Poll(); }, 0, "EToken polling");
    {
      CPrincipalFactory factory(iButton.get(), pkcs11.get());
      CSecurityPrincipalsList list(&factory);
      CListWatcher watcher(list);
      list.Register(&watcher);
      // Changes of both kinds, many times over, while the other provider's
      // events run on the other thread.
      for (int round = 0; round < 20; ++round) {
        ob_test::CFakeCryptoki::Insert(4, "Card", "0000ABCD");
        standin.Insert(0x21, kKey, "Key", "K");
        watcher.WaitFor({"Card 0000-ABCD" + ob_res::LoadStringUtf8(466), "Key K" + ob_res::LoadStringUtf8(466)});
        ob_test::CFakeCryptoki::Remove(4);
        standin.Remove(kKey);
        watcher.WaitFor({});
      }
      EXPECT_EQ(list.Principals().size(), 2u);
      list.Unregister(&watcher);
    }
    polling.reset();
  }
  io.IoService().stop();
  pool.Join();
}
