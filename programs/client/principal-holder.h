// app::principal_holder: the principals a person may log in with, for the life
// of the process: the PKCS#11 token provider (polled by a pool of two threads,
// every second by default) and the iButton provider (told by its hardware
// library), the principal factory over both, the stored last active principal
// and the list offered to the person, which this object observes: each change
// of the list is logged and handed to `changed` (which posts to the window
// thread). A provider whose library is missing is left out. A token's label
// ends with the client's texts "NOT_PRESENT" and "TOKEN_IS_EMPTY" in the
// language the window framework was set to when the holder was built.
//
// Built in this order: pool, providers, polling, factory, storage, last active
// principal, list; taken down in reverse, the polling task cancelled and the
// pool's workers joined last, so no event reaches a part already gone.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "libhwauth/etoken-provider.h"
#include "libhwauth/ibutton-provider.h"
#include "libprincipal/factory.h"
#include "libprincipal/principal-storage.h"
#include "libprincipal/task-pool.h"

namespace app {

class principal_holder final : public IObserver {
 public:
  struct options {
    unsigned poll_ms = 1000;
    std::function<void()> changed;
  };
  explicit principal_holder(options o);
  ~principal_holder() override;
  principal_holder(const principal_holder&) = delete;
  principal_holder& operator=(const principal_holder&) = delete;

  void HandleEvent() override;
  std::vector<std::shared_ptr<CSecurityPrincipal>> principals();
  // The tokens a person may pick in a user list: PKCS#11 tokens and iButton
  // media, ready or blank, that have an identity. A token without a serial
  // (a library's free slot holding a token never initialised, as SoftHSM2
  // offers one) cannot be told apart from another and is left out.
  std::vector<std::shared_ptr<CSecurityPrincipal>> offered();
  // The list's changes seen so far (its first, at registration, included).
  std::uint64_t changes() const { return m_changes.load(); }
  bool has_pkcs11() const { return static_cast<bool>(m_etoken); }
  bool has_ibutton() const { return static_cast<bool>(m_ibutton); }

 private:
  struct io_source : IIoServiceProvider {
    boost::asio::io_context& IoService() override { return io; }
    boost::asio::io_context io;
  };
  struct thread_source : IThreadFactory {
    std::shared_ptr<boost::thread> CreateThread(std::function<void()> body) override {
      return std::make_shared<boost::thread>(std::move(body));
    }
  };

  options m_options;
  io_source m_io;
  thread_source m_threads;
  CAsyncPool m_pool;
  CPkcsWrapper m_pkcs;
  std::shared_ptr<CETokenProvider> m_etoken;
  std::shared_ptr<CIButtonProvider> m_ibutton;
  std::shared_ptr<CTaskHandle> m_polling;
  std::shared_ptr<CPrincipalFactory> m_factory;
  std::shared_ptr<IPrincipalStorage> m_storage;
  std::shared_ptr<CLastActivePrincipal> m_lastActive;
  std::unique_ptr<CSecurityPrincipalsList> m_list;
  std::atomic<std::uint64_t> m_changes{0};
};

}  // namespace app
