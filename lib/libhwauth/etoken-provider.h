// CETokenProvider: the token provider for PKCS#11 tokens. It loads the eToken
// library ("eTPKCS11.dll" from the system folder) and, when the registry names
// its folder (JacartaInstallLocation), the JaCarta library; keeps one medium per
// (library, slot) that holds a token; learns of insertions and removals from a
// non-blocking slot-event query per library at each Poll; and keeps a user's
// credentials in two data objects of the product on the token: a public one with
// the user name and a private one (PIN needed) with the credentials record.
//
// Slots and media are keyed by library too: two libraries may number their slots
// alike, and serials that are not hexadecimal all give the id bytes 00 00 00 00.
// A medium the provider listed names its library, so reads and writes reach that
// library; a medium rebuilt from storage (no library) is looked up by id bytes.
//
// Failing Cryptoki calls are logged and thrown as CObError in pkcs11_error. The
// wrapper is not owned and must outlive the provider.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "libhwauth/pkcswrap.h"
#include "libprincipal/credentials.h"
#include "libprincipal/provider.h"

class CETokenProvider : public IETokenProvider {
 public:
  static constexpr const char* kETokenLibrary = "eTPKCS11.dll";
  static constexpr const char* kJaCartaLibrary = "jcPKCS11.dll";

  // Throws CObError E_NOINTERFACE when neither library loads.
  explicit CETokenProvider(CPkcsWrapperBase* wrapper);
  ~CETokenProvider() override;

  void Poll() override;
  void Write(const TokenMedium& medium, const Password& pin, const std::shared_ptr<CCredentials>& credentials) override;
  std::shared_ptr<CCredentials> Read(const TokenMedium& medium, const Password& pin) override;
  void ListMedia(MediaList& out) override;

 private:
  struct Library {
    std::string name;
    pkcswrap_module_s* module = nullptr;
  };
  // Media in ascending slot order; libraries in load order within one slot.
  using SlotKey = std::pair<CK_SLOT_ID, std::size_t>;

  void ProcessSlot(std::size_t library, CK_SLOT_ID slot);
  const Library& LibraryOf(const TokenMedium& medium);

  CPkcsWrapperBase* m_wrapper;
  std::vector<Library> m_libraries;
  std::mutex m_mediaLock;  // the two maps; held for no call out
  std::map<std::vector<std::uint8_t>, std::size_t> m_libraryByMedium;
  std::map<SlotKey, std::shared_ptr<TokenMedium>> m_mediumBySlot;
};

// The medium's id text and id bytes from a token's serial number.
std::string MediumIdText(const std::string& serial);
std::vector<std::uint8_t> MediumIdBytes(const std::string& serial);
