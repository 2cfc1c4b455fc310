/*
 * Finds smart-card tokens through PKCS#11 libraries and stores a user's credentials on them. The
 * constructor loads the libraries and scans the slots that hold a token; after that, Poll picks up
 * slot events, and both feed ProcessSlot, which records what a slot now holds and raises an event.
 * A token carries two data objects told apart by their private flag: a public one with the user
 * name, readable without a PIN, and a private one with the credentials record. Write and Read open
 * a session and log in for the length of one call. The media lock guards the two maps that
 * polling, listing and writing share.
 */
#include "libhwauth/etoken-provider.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "commonlib/error.h"
#include "commonlib/registry.h"
#include "commonlib/str.h"
#include "kerberos/log.h"
#include "libhwauth/pkcs11-error.h"
#include "platform/base/errors.h"

namespace {

const char kFile[] = "libhwauth/etoken-provider";

// Upper limit for an object value read from a token: ReadValue offers this much room in a single
// call, and Cryptoki reports an error for a longer value.
constexpr std::size_t kValueBuffer = 512;
// The closing zero is part of the attribute: sizeof gives 6, and a search matches the whole value,
// so changing it would hide objects already on tokens.
const CK_BYTE kApplication[] = {'K', 'e', 'l', 'v', 'o', 0};

// Cryptoki pads its text fields with blanks and does not end them with a zero, hence the explicit
// size. A field of blanks gives an empty string.
std::string Trim(const char* text, std::size_t size) {
  std::string s(text, size);
  const auto first = s.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

std::string Upper(std::string s) {
  // The cast to unsigned char is needed because toupper is undefined for negative values, which a
  // plain char above 0x7F can have.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The product's object template: private flag, application, data class, token.
struct CTemplate {
  // The attributes point at this object's own members, so the template has to stay alive and in
  // place while a call uses them. A copy would still point into the original.
  explicit CTemplate(bool isPrivate) : privateFlag(isPrivate ? CK_TRUE : CK_FALSE) {
    attributes = {{
        {CKA_PRIVATE, &privateFlag, sizeof privateFlag},
        {CKA_APPLICATION, const_cast<CK_BYTE*>(kApplication), sizeof kApplication},
        {CKA_CLASS, &objectClass, sizeof objectClass},
        {CKA_TOKEN, &token, sizeof token},
    }};
  }
  CK_BBOOL privateFlag;
  CK_OBJECT_CLASS objectClass = CKO_DATA;
  CK_BBOOL token = CK_TRUE;
  std::array<CK_ATTRIBUTE, 4> attributes{};
};

// A session on a slot, closed when it goes.
class CSession {
 public:
  // If opening fails, the check throws out of the constructor and the destructor does not run, so
  // there is nothing to close. Cryptoki requires the serial flag; the read-write flag is what lets
  // StoreValue change token objects.
  CSession(CPkcsWrapperBase& wrapper, pkcswrap_module_s* module, CK_SLOT_ID slot) : m_wrapper(wrapper) {
    krb_log::CScopeTrace scope(ob_str::Format("[CETokenProvider::CreateSession] Slot: %d", slot));
    OB_PKCS_CHECK(m_wrapper.OpenSession(module, slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &m_session));
  }
  ~CSession() {
    if (m_session) (void)m_wrapper.CloseSession(m_session);
  }
  CSession(const CSession&) = delete;
  CSession& operator=(const CSession&) = delete;
  pkcswrap_session_s* Get() const { return m_session; }

 private:
  CPkcsWrapperBase& m_wrapper;
  pkcswrap_session_s* m_session = nullptr;
};

// A login as the user, logged out when it goes.
class CLogin {
 public:
  CLogin(CPkcsWrapperBase& wrapper, pkcswrap_session_s* session, const Password& pin)
      : m_wrapper(wrapper), m_session(session) {
    krb_log::CScopeTrace scope("[CETokenProvider::Login]");
    OB_PKCS_CHECK(m_wrapper.Login(session, CKU_USER, reinterpret_cast<const CK_UTF8CHAR*>(pin.data()),
                                  static_cast<CK_ULONG>(pin.size())));
  }
  // Needs the session still open, so a CLogin must be declared after its CSession: locals go in
  // reverse order, logout first and close second.
  ~CLogin() { (void)m_wrapper.Logout(m_session); }
  CLogin(const CLogin&) = delete;
  CLogin& operator=(const CLogin&) = delete;

 private:
  CPkcsWrapperBase& m_wrapper;
  pkcswrap_session_s* m_session;
};

// Returns the handle of the first object that matches the template, or 0 when there is none, which
// callers use as the sign for a missing object.
CK_OBJECT_HANDLE GetObject(CPkcsWrapperBase& wrapper, pkcswrap_session_s* session, bool isPrivate) {
  krb_log::CScopeTrace scope(ob_str::Format("[CETokenProvider::GetObject] Private: %s", isPrivate ? "YES" : "NO"));
  CTemplate templ(isPrivate);
  OB_PKCS_CHECK(wrapper.FindObjectsInit(session, templ.attributes.data(), templ.attributes.size()));
  CK_OBJECT_HANDLE object = 0;
  CK_ULONG found = 0;
  // The result is kept and checked only after the search is ended; throwing here would leave the
  // search active, and a session allows one at a time.
  const CK_RV rv = wrapper.FindObjects(session, &object, 1, &found);
  (void)wrapper.FindObjectsFinal(session);
  OB_PKCS_CHECK(rv);
  return found ? object : 0;
}

CK_OBJECT_HANDLE CreateObject(CPkcsWrapperBase& wrapper, pkcswrap_session_s* session, bool isPrivate,
                              std::vector<std::uint8_t>* value = nullptr) {
  krb_log::CScopeTrace scope(ob_str::Format("[CETokenProvider::CreateObject] Private: %s", isPrivate ? "YES" : "NO"));
  CTemplate templ(isPrivate);
  std::vector<CK_ATTRIBUTE> attributes(templ.attributes.begin(), templ.attributes.end());
  // The copied attributes still point into the local template, which lives until the call is done.
  // The value is added only on request; without it the object is made first and filled later.
  if (value) attributes.push_back({CKA_VALUE, value->data(), value->size()});
  CK_OBJECT_HANDLE object = 0;
  OB_PKCS_CHECK(wrapper.CreateObject(session, attributes.data(), attributes.size(), &object));
  return object;
}

std::vector<std::uint8_t> ReadValue(CPkcsWrapperBase& wrapper, pkcswrap_session_s* session, CK_OBJECT_HANDLE object) {
  std::vector<std::uint8_t> buffer(kValueBuffer, 0);
  CK_ATTRIBUTE value = {CKA_VALUE, buffer.data(), buffer.size()};
  OB_PKCS_CHECK(wrapper.GetAttributeValue(session, object, &value, 1));
  // The call replaces the offered size with the real one, so the buffer shrinks from 512 to the
  // value's length.
  buffer.resize(std::min<std::size_t>(value.ulValueLen, kValueBuffer));
  return buffer;
}

// Finds the object and sets its value, or creates it when missing. A token that
// keeps a data object's value for life refuses the change (read only): the
// object is then replaced by one made with the new value.
void StoreValue(CPkcsWrapperBase& wrapper, pkcswrap_session_s* session, bool isPrivate,
                std::vector<std::uint8_t> bytes) {
  CK_OBJECT_HANDLE object = GetObject(wrapper, session, isPrivate);
  if (object == 0) object = CreateObject(wrapper, session, isPrivate);
  CK_ATTRIBUTE value = {CKA_VALUE, bytes.data(), bytes.size()};
  const CK_RV rv = wrapper.SetAttributeValue(session, object, &value, 1);
  // Only this code leads to a replacement. The new object gets its value at creation, because
  // setting it afterwards would be refused again; other failures fall through to the check below.
  if (rv == CKR_ATTRIBUTE_READ_ONLY) {
    OB_PKCS_CHECK(wrapper.DestroyObject(session, object));
    (void)CreateObject(wrapper, session, isPrivate, &bytes);
    return;
  }
  OB_PKCS_CHECK(rv);
}

}  // namespace

// Splits the serial in the middle for display: "0000ABCD" becomes "0000-ABCD". With an odd length
// the second half is the longer one, and an empty serial gives just "-".
std::string MediumIdText(const std::string& serial) {
  const std::size_t half = serial.size() / 2;
  return serial.substr(0, half) + "-" + serial.substr(half);
}

// Reads the leading hex digits as a 32-bit number and returns it low byte first: "0000ABCD" gives
// CD AB 00 00. An optional 0x is skipped and the first other character ends the number. No digits,
// or a number above 32 bits, gives four zero bytes.
std::vector<std::uint8_t> MediumIdBytes(const std::string& serial) {
  std::string text = serial;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text = text.substr(2);
  std::uint64_t value = 0;
  std::size_t digits = 0;
  for (char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) break;
    // Clearing bit 0x20 turns a lower-case letter into upper case, so 'b' and 'B' both yield 11.
    value = value * 16 + static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (c & ~0x20) - 'A' + 10);
    if (value > 0xFFFFFFFFull) {
      value = 0;
      break;
    }
    ++digits;
  }
  if (digits == 0) value = 0;
  return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value >> 16),
          static_cast<std::uint8_t>(value >> 24)};
}

// The wrapper is borrowed, not owned, and is used again in the destructor, so it must outlive the
// provider.
CETokenProvider::CETokenProvider(CPkcsWrapperBase* wrapper) : m_wrapper(wrapper) {
  m_wrapper->Initialize();
  std::vector<std::pair<std::string, const char*>> wanted = {
      {kETokenLibrary, "** [ETOKEN_PROVIDER] [ETOKEN_SUPPORT_FOUND]"}};
  // The second library is optional: a missing key or value leaves the folder empty, and only the
  // first library is tried.
  std::wstring folder;
  try {
    CRegistryKey key(L"SOFTWARE\\Orbeline\\Kelvo\\", HKEY_LOCAL_MACHINE, KEY_QUERY_VALUE, false);
    (void)key.GetValue(L"JacartaInstallLocation", folder);
  } catch (const std::exception&) {
    folder.clear();
  }
  if (!folder.empty()) {
    // Folder and library name are joined as they are, so the separator must come from one of them.
    wanted.emplace_back(ob_str::ToNarrow(folder, CP_UTF8) + kJaCartaLibrary,
                        "** [ETOKEN_PROVIDER] [JACARTA_SUPPORT_FOUND]");
  }
  for (const auto& [name, line] : wanted) {
    pkcswrap_module_s* module = nullptr;
    (void)m_wrapper->LoadModule(&module, name);
    // A library that does not load is passed over; construction fails only when none is left.
    if (!module) continue;
    m_libraries.push_back({name, module});
    krb_log::Write(krb_log::Info, line);
  }
  if (m_libraries.empty()) {
    ob::ThrowCode(E_NOINTERFACE, OB_WHERE);
  }
  try {
    for (std::size_t i = 0; i < m_libraries.size(); ++i) {
      CK_ULONG count = 0;
      // The usual two calls: the first asks for the number of slots with a token, the second fills
      // the list. The second may report fewer, so the list is cut to what was really written.
      OB_PKCS_CHECK(m_wrapper->GetSlotList(m_libraries[i].module, CK_TRUE, nullptr, &count));
      if (count == 0) continue;
      std::vector<CK_SLOT_ID> slots(count);
      OB_PKCS_CHECK(m_wrapper->GetSlotList(m_libraries[i].module, CK_TRUE, slots.data(), &count));
      slots.resize(std::min<std::size_t>(count, slots.size()));
      for (CK_SLOT_ID slot : slots) ProcessSlot(i, slot);
    }
  } catch (...) {
    // A constructor that throws gets no destructor call, so the modules have to be unloaded here
    // before the error goes on.
    for (const Library& library : m_libraries) m_wrapper->UnloadModule(library.module);
    throw;
  }
}

CETokenProvider::~CETokenProvider() {
  for (const Library& library : m_libraries) m_wrapper->UnloadModule(library.module);
}

void CETokenProvider::Poll() {
  for (std::size_t i = 0; i < m_libraries.size(); ++i) {
    CK_SLOT_ID slot = 0;
    // The flag makes the call return at once, so one library without news does not hold up the
    // next. At most one event per library is taken in each call; further ones wait for the next
    // poll.
    if (m_wrapper->WaitForSlotEvent(m_libraries[i].module, CKF_DONT_BLOCK, &slot, nullptr) == CKR_OK) {
      ProcessSlot(i, slot);
    }
  }
}

void CETokenProvider::ProcessSlot(std::size_t library, CK_SLOT_ID slot) {
  krb_log::CScopeTrace scope(ob_str::Format("[CETokenProvider::ProcessSlot] %d", slot));
  pkcswrap_module_s* module = m_libraries[library].module;
  // Stays null when the slot is empty or the token information cannot be read, and storing null
  // below is what marks the slot as having no medium.
  std::shared_ptr<TokenMedium> medium;
  // Names the step under way, so the single handler below can log where it failed.
  const char* step = "GetSlotInfo";
  try {
    CK_SLOT_INFO slotInfo{};
    OB_PKCS_CHECK(m_wrapper->GetSlotInfo(module, slot, &slotInfo));
    const bool present = (slotInfo.flags & CKF_TOKEN_PRESENT) != 0;
    krb_log::DebugFormat("** [CETokenProvider::ProcessSlot] Token %s at slot %d", present ? "inserted" : "removed", slot);
    if (present) {
      step = "GetTokenInfo";
      CK_TOKEN_INFO tokenInfo{};
      OB_PKCS_CHECK(m_wrapper->GetTokenInfo(module, slot, &tokenInfo));
      {
        krb_log::CScopeTrace media("[MEDIA]");
        auto built = std::make_shared<TokenMedium>();
        built->name = Trim(reinterpret_cast<const char*>(tokenInfo.label), sizeof tokenInfo.label);
        const std::string serial =
            Upper(Trim(reinterpret_cast<const char*>(tokenInfo.serialNumber), sizeof tokenInfo.serialNumber));
        built->idText = MediumIdText(serial);
        built->idBytes = MediumIdBytes(serial);
        built->kind = 0;
        built->slot = static_cast<std::uint32_t>(slot);
        built->library = m_libraries[library].name;
        krb_log::DebugFormat("** [MEDIA] [NAME: %s]", built->name);
        {
          std::lock_guard<std::mutex> guard(m_mediaLock);
          m_libraryByMedium[built->idBytes] = library;
        }
        krb_log::DebugFormat("** [MEDIA] [ID_STRING: %s]", built->idText);
        // Set before the session is opened: if a later step fails, the token is still listed, just
        // without a user name.
        medium = built;
      }
      step = "CreateSession";
      CSession session(*m_wrapper, module, slot);
      step = "GetObject";
      // The public object is used because no PIN is known at this point. A token without it simply
      // has no user name yet.
      const CK_OBJECT_HANDLE object = GetObject(*m_wrapper, session.Get(), false);
      if (object != 0) {
        step = "GetUserName";
        const std::vector<std::uint8_t> name = ReadValue(*m_wrapper, session.Get(), object);
        medium->userName.assign(name.begin(), name.end());
        krb_log::DebugFormat("** [MEDIA] [USERNAME: %s]", medium->userName);
      }
    }
  } catch (const std::exception& e) {
    krb_log::DebugFormat("** [CETokenProvider::ProcessSlot] [FAILED_AT: %s] 0x%x %s", std::string(step),
                         static_cast<std::uint32_t>(ob::GetExceptionCode(e)), std::string(ob::GetExceptionText(e)));
  }
  {
    std::lock_guard<std::mutex> guard(m_mediaLock);
    // The key includes the library index because two libraries may use the same slot number for
    // different readers.
    m_mediumBySlot[{slot, library}] = medium;
  }
  // Raised after the lock is released, since an observer that answers by calling ListMedia takes
  // the same lock. It is raised after a failure as well.
  RaiseEvent();
}

// A medium that names its library is matched by name alone, with no fallback to its id. Without a
// name, the id recorded by ProcessSlot decides. The reference points into the library list, which
// Write relies on to work out the index.
const CETokenProvider::Library& CETokenProvider::LibraryOf(const TokenMedium& medium) {
  if (!medium.library.empty()) {
    for (const Library& library : m_libraries) {
      if (library.name == medium.library) return library;
    }
  } else {
    std::lock_guard<std::mutex> guard(m_mediaLock);
    if (const auto it = m_libraryByMedium.find(medium.idBytes); it != m_libraryByMedium.end()) {
      return m_libraries[it->second];
    }
  }
  ob::ThrowCode(CKR_TOKEN_NOT_PRESENT, OB_WHERE, pkcs11_error);
}

void CETokenProvider::Write(const TokenMedium& medium, const Password& pin,
                            const std::shared_ptr<CCredentials>& credentials) {
  krb_log::CScopeTrace scope(ob_str::Format("[CETokenProvider::Write] Slot %d", medium.slot));
  const Library& library = LibraryOf(medium);
  {
    CSession session(*m_wrapper, library.module, medium.slot);
    CLogin login(*m_wrapper, session.Get(), pin);
    // The name goes into the public object, where ProcessSlot finds it without a login; the full
    // record goes into the private one.
    StoreValue(*m_wrapper, session.Get(), false,
               std::vector<std::uint8_t>(credentials->Name().begin(), credentials->Name().end()));
    ob_asio::Bytes record;
    credentials->Write(record);
    StoreValue(*m_wrapper, session.Get(), true, std::move(record));
  }
  // The inner block has ended, so the user is logged out and the session closed before the map is
  // touched and observers are told. If storing threw, neither happens.
  const std::size_t index = static_cast<std::size_t>(&library - m_libraries.data());
  {
    std::lock_guard<std::mutex> guard(m_mediaLock);
    const auto it = m_mediumBySlot.find({medium.slot, index});
    // The token may have been pulled meanwhile, leaving a null entry or none. Otherwise a changed
    // copy replaces the entry, so the old object is never altered under another holder.
    if (it != m_mediumBySlot.end() && it->second) {
      auto updated = std::make_shared<TokenMedium>(*it->second);
      updated->userName = credentials->Name();
      it->second = updated;
    }
  }
  RaiseEvent();
}

std::shared_ptr<CCredentials> CETokenProvider::Read(const TokenMedium& medium, const Password& pin) {
  krb_log::CScopeTrace scope(ob_str::Format("[CETokenProvider::Read] Slot %d", medium.slot));
  const Library& library = LibraryOf(medium);
  CSession session(*m_wrapper, library.module, medium.slot);
  // The login has to come before the search, as Cryptoki shows private objects only to a logged-in
  // user.
  CLogin login(*m_wrapper, session.Get(), pin);
  const CK_OBJECT_HANDLE object = GetObject(*m_wrapper, session.Get(), true);
  ob_asio::Bytes record = ReadValue(*m_wrapper, session.Get(), object);
  return std::make_shared<CCredentials>(record);
}

void CETokenProvider::ListMedia(MediaList& out) {
  std::lock_guard<std::mutex> guard(m_mediaLock);
  out.clear();
  for (const auto& [key, medium] : m_mediumBySlot) {
    // Hands out copies, so callers can keep or change them without the lock and without touching
    // the map. Null entries, left by removed or unreadable tokens, are skipped.
    if (medium) out.push_back(std::make_shared<TokenMedium>(*medium));
  }
}
