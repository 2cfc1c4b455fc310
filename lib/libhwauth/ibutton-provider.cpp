/*
 * Keeps a list of the iButton media present and reads or writes credentials on one of them.
 * Construction loads the library, subscribes and fills the list; later notifications, Poll calls
 * and construction itself all go through EnumMedia, which builds a new list without the lock and
 * swaps it in under m_mediaLock. Read and Write reach the key by the medium's kind and id bytes,
 * not through the list. Observers are told after the lock is released.
 */
#include "libhwauth/ibutton-provider.h"

#include <functional>
#include <memory>

#include "commonlib/error.h"
#include "commonlib/format.h"
#include "commonlib/str.h"
#include "commonlib/utf8.h"
#include "platform/base/utf16.h"
#include "kerberos/log.h"
#include "libhwauth/token-file.h"
#include "platform/base/errors.h"
#include "platform/base/system.h"
#include "platform/module/module.h"

namespace {

std::string Utf8(const char16_t* text) {
  if (!text) return {};
  return ToUtf8(platform::utf16::Decode(std::u16string_view(text)));
}

// A media object, given back to the library when it goes.
struct CMediaRelease {
  void operator()(mirel::MirelHwMedia* media) const {
    if (media) media->Release();
  }
};
using CMediaObject = std::unique_ptr<mirel::MirelHwMedia, CMediaRelease>;

}  // namespace

CIButtonProvider::CIButtonProvider() {
  wchar_t folder[300] = {};
  const UINT length = GetSystemDirectoryW(folder, 300);
  // The call returns 0 on failure and the needed size when the buffer is too small, so both ends
  // are checked. The full path keeps the loader from searching other folders for the library.
  if (length > 0 && length < 300) {
    m_library = LoadLibraryW((std::wstring(folder, length) + L"\\" + kLibrary).c_str());
  }
  if (m_library) {
    m_getInterface = reinterpret_cast<mirel::GetInterfaceFn>(GetProcAddress(m_library, "MirelHwGetInterface"));
    m_releaseInterface =
        reinterpret_cast<mirel::ReleaseInterfaceFn>(GetProcAddress(m_library, "MirelHwReleaseInterface"));
  }
  if (m_getInterface) m_system = m_getInterface(&CIButtonProvider::Notification);
  krb_log::Write(krb_log::Info, ob_str::Format("** [IBUTTON_SUPPORT] [GetInterface: 0x%p] [ReleaseInterface: 0x%p] "
                                               "[MirelHwSystem: 0x%p]",
                                               reinterpret_cast<const void*>(m_getInterface),
                                               reinterpret_cast<const void*>(m_releaseInterface),
                                               static_cast<const void*>(m_system)));
  krb_log::InfoFormat("** [IBUTTON_SUPPORT] [%s]",
                      std::string(m_getInterface && m_releaseInterface && m_system ? "YES" : "NO"));
  if (!m_system) {
    // The destructor does not run when a constructor throws, so the module is released here.
    if (m_library) FreeLibrary(m_library);
    ob::ThrowCode(E_NOINTERFACE, OB_WHERE);
  }
  // Subscribing comes before the first enumeration, so a key inserted in between is still
  // reported. The two enumerations may then overlap, which the tickets in EnumMedia settle.
  m_system->Subscribe(1, this);
  m_system->Subscribe(2, this);
  EnumMedia();
}

CIButtonProvider::~CIButtonProvider() {
  // Not under the provider's lock: releasing the interface waits for a
  // notification in progress, which takes that lock to raise its event.
  if (m_system && m_releaseInterface) m_releaseInterface(m_system);
  // Comes after the interface is released, because m_releaseInterface points into this module.
  if (m_library) FreeLibrary(m_library);
}

// The context is the provider given to Subscribe. The event number is ignored, since either event
// leads to a full enumeration.
std::uint32_t CIButtonProvider::Notification(std::uint32_t, void* context) {
  krb_log::CScopeTrace scope("[TOKENS_ENUMERATOR] [CALLBACK]");
  static_cast<CIButtonProvider*>(context)->EnumMedia();
  return 0;
}

void CIButtonProvider::EnumMedia() {
  krb_log::CScopeTrace scope("[IBUTTON] [ENUM_MEDIA]");
  std::uint64_t ticket = 0;
  {
    std::lock_guard<std::mutex> guard(m_mediaLock);
    // Taken before the library is asked, so numbers follow the order of starting, not of
    // finishing.
    ticket = ++m_started;
  }
  MediaList fresh;
  std::uint32_t count = 0;
  mirel::MirelHwMediaInfo** list = m_system->EnumerateMedia(&count, 0);
  // Gives the list back on every way out, including an exception.
  std::unique_ptr<mirel::MirelHwMediaInfo*, std::function<void(mirel::MirelHwMediaInfo**)>> listOwner(
      list, [this](mirel::MirelHwMediaInfo** l) {
        if (l) m_system->FreeMediaList(l);
      });
  for (std::uint32_t i = 0; list && i < count; ++i) {
    krb_log::CScopeTrace media("[MEDIA]");
    mirel::MirelHwMediaInfo* info = list[i];
    const char* step = "GetType";
    try {
      const std::uint32_t type = info->GetType();
      krb_log::DebugFormat("** [MEDIA] [TYPE: 0x%x]", type);
      // Type 0x21 gives 1 and is kept; 0x22 gives 2 and is skipped.
      if ((type & 7) != 1) {
        krb_log::Write(krb_log::Debug, "** [MEDIA] Skipped, only IButton supported");
        continue;
      }
      auto medium = std::make_shared<TokenMedium>();
      medium->kind = static_cast<std::int32_t>(type);
      // Listed before its details are read, so a key that fails at a later step stays in the list
      // with the fields filled so far.
      fresh.push_back(medium);
      step = "GetMediaName";
      medium->name = Utf8(info->GetMediaName());
      krb_log::DebugFormat("** [MEDIA] [NAME: %s]", medium->name);
      step = "GetMediaIDString";
      medium->idText = Utf8(info->GetMediaIDString());
      krb_log::DebugFormat("** [MEDIA] [ID_STRING: %s]", medium->idText);
      step = "GetMediaID";
      const std::uint8_t* id = info->GetMediaID();
      medium->idBytes.assign(id, id + info->GetMediaIDSize());
      step = "CreateMediaObject";
      CMediaObject object(m_system->CreateMediaObject(type, id));
      if (!object) ob::ThrowCode(E_FAIL, OB_WHERE);
      step = "ReadUser";
      medium->userName = CTokenFile(object.get()).Read()->Name();
      krb_log::DebugFormat("** [READ_USER] [USERNAME: %s]", medium->userName);
    } catch (const std::exception& e) {
      krb_log::DebugFormat("** [MEDIA] [FAILED_AT: %s] 0x%x %s", std::string(step),
                           static_cast<std::uint32_t>(ob::GetExceptionCode(e)), std::string(ob::GetExceptionText(e)));
    }
  }
  bool replaced = false;
  {
    std::lock_guard<std::mutex> guard(m_mediaLock);
    // If enumeration 3 has been applied while 2 was still running, 2 > 3 fails and the older list
    // is dropped. When the old and new lists are both empty nothing is replaced, so polling
    // without keys raises no event.
    if (ticket > m_applied && !(m_media.empty() && fresh.empty())) {
      m_media = std::move(fresh);
      replaced = true;
    }
    // Moves on even when both lists were empty, so an older enumeration cannot bring back a
    // removed key.
    if (ticket > m_applied) m_applied = ticket;
  }
  // Raised outside the lock: an observer that calls ListMedia takes the same non-recursive mutex.
  if (replaced) RaiseEvent();
}

void CIButtonProvider::Poll() {
  if (m_system) EnumMedia();
}

void CIButtonProvider::Write(const TokenMedium& medium, const Password&,
                             const std::shared_ptr<CCredentials>& credentials) {
  CMediaObject object(m_system->CreateMediaObject(static_cast<std::uint32_t>(medium.kind), medium.idBytes.data()));
  if (!object) ob::ThrowCode(E_FAIL, OB_WHERE);
  CTokenFile(object.get()).Write(credentials);
  // The media object goes back to the library before observers run, not at the end of the
  // function.
  object.reset();
  {
    std::lock_guard<std::mutex> guard(m_mediaLock);
    // Shows the new user name without another enumeration. If the key has left the list meanwhile,
    // nothing matches, yet the event is still raised.
    for (auto& held : m_media) {
      if (held->idBytes == medium.idBytes) {
        auto updated = std::make_shared<TokenMedium>(*held);
        updated->userName = credentials->Name();
        held = updated;
      }
    }
  }
  RaiseEvent();
}

std::shared_ptr<CCredentials> CIButtonProvider::Read(const TokenMedium& medium, const Password&) {
  CMediaObject object(m_system->CreateMediaObject(static_cast<std::uint32_t>(medium.kind), medium.idBytes.data()));
  if (!object) ob::ThrowCode(E_FAIL, OB_WHERE);
  return CTokenFile(object.get()).Read();
}

void CIButtonProvider::ListMedia(MediaList& out) {
  std::lock_guard<std::mutex> guard(m_mediaLock);
  out.clear();
  // Callers get copies, so they can keep or change them without the lock and without touching the
  // provider's list.
  for (const auto& medium : m_media) out.push_back(std::make_shared<TokenMedium>(*medium));
}
