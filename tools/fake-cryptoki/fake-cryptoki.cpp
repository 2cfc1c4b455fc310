// A Cryptoki module with slots that a test fills: FakeCryptokiInsert puts a token
// with a label and a serial number in a slot, FakeCryptokiRemove takes it out;
// each change queues a slot event, which C_WaitForSlotEvent hands out without
// blocking. Sessions open on present tokens; every user PIN logs in; the tokens
// hold no objects. Calls the tests do not need answer CKR_FUNCTION_NOT_SUPPORTED.
#include <p11-kit/pkcs11.h>

#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct Token {
  std::string label;
  std::string serial;
};

// Guards all the state below. It is not recursive, so a function that holds it must not call
// Session, which takes it again.
std::mutex g_lock;
bool g_initialised = false;
std::map<CK_SLOT_ID, Token> g_tokens;
// Entries are not erased, so a slot whose token was taken out is still listed as an empty one.
std::map<CK_SLOT_ID, bool> g_slots;  // every slot ever used
std::deque<CK_SLOT_ID> g_events;
std::map<CK_SESSION_HANDLE, CK_SLOT_ID> g_sessions;
// Starts at 1 because 0 is Cryptoki's invalid handle; Finalize does not reset it, so old handles
// are not given out again.
CK_SESSION_HANDLE g_nextSession = 1;

// Cryptoki text fields have a fixed width, are filled with blanks and carry no terminating zero:
// "Fake" in a 16-byte field becomes 4 letters and 12 blanks. Longer text is cut to the field.
void Pad(unsigned char* out, std::size_t size, const std::string& text) {
  std::memset(out, ' ', size);
  std::memcpy(out, text.data(), std::min(size, text.size()));
}

CK_RV Initialize(void*) {
  std::lock_guard<std::mutex> guard(g_lock);
  if (g_initialised) return CKR_CRYPTOKI_ALREADY_INITIALIZED;
  g_initialised = true;
  return CKR_OK;
}

// Ends all sessions but keeps tokens, slots and queued events, so what a test inserted is still
// there after the next Initialize.
CK_RV Finalize(void*) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_initialised = false;
  g_sessions.clear();
  return CKR_OK;
}

// With a null list only the count is returned, so a caller can size its buffer and call again. If
// slots 1 and 2 were used and only 2 holds a token, the count is 1 with present set and 2 without.
CK_RV GetSlotList(CK_BBOOL present, CK_SLOT_ID* list, CK_ULONG* count) {
  std::lock_guard<std::mutex> guard(g_lock);
  CK_ULONG n = 0;
  for (const auto& [slot, used] : g_slots) {
    if (present && !g_tokens.count(slot)) continue;
    if (list) {
      if (n >= *count) return CKR_BUFFER_TOO_SMALL;
      list[n] = slot;
    }
    ++n;
  }
  *count = n;
  return CKR_OK;
}

CK_RV GetSlotInfo(CK_SLOT_ID slot, CK_SLOT_INFO* info) {
  std::lock_guard<std::mutex> guard(g_lock);
  if (!g_slots.count(slot)) return CKR_SLOT_ID_INVALID;
  std::memset(info, 0, sizeof *info);
  Pad(info->slotDescription, sizeof info->slotDescription, "Fake slot");
  Pad(info->manufacturerID, sizeof info->manufacturerID, "Kelvo tests");
  info->flags = CKF_REMOVABLE_DEVICE | CKF_HW_SLOT | (g_tokens.count(slot) ? CKF_TOKEN_PRESENT : 0);
  return CKR_OK;
}

CK_RV GetTokenInfo(CK_SLOT_ID slot, CK_TOKEN_INFO* info) {
  std::lock_guard<std::mutex> guard(g_lock);
  const auto it = g_tokens.find(slot);
  // An empty slot and one never used get the same answer here, unlike in GetSlotInfo.
  if (it == g_tokens.end()) return CKR_TOKEN_NOT_PRESENT;
  std::memset(info, 0, sizeof *info);
  Pad(info->label, sizeof info->label, it->second.label);
  Pad(info->manufacturerID, sizeof info->manufacturerID, "Kelvo tests");
  Pad(info->model, sizeof info->model, "Fake");
  Pad(info->serialNumber, sizeof info->serialNumber, it->second.serial);
  info->flags = CKF_TOKEN_INITIALIZED | CKF_USER_PIN_INITIALIZED | CKF_LOGIN_REQUIRED;
  return CKR_OK;
}

CK_RV WaitForSlotEvent(CK_FLAGS flags, CK_SLOT_ID* slot, void*) {
  std::lock_guard<std::mutex> guard(g_lock);
  // A wait at this point would hold g_lock, which FakeCryptokiInsert and FakeCryptokiRemove need
  // to queue the event waited for.
  if (!(flags & CKF_DONT_BLOCK)) return CKR_FUNCTION_NOT_SUPPORTED;
  if (g_events.empty()) return CKR_NO_EVENT;
  *slot = g_events.front();
  // Each change is handed out once, oldest first. The event names only the slot, so the caller
  // must query it to learn whether a token came or went.
  g_events.pop_front();
  return CKR_OK;
}

CK_RV OpenSession(CK_SLOT_ID slot, CK_FLAGS, void*, CK_NOTIFY, CK_SESSION_HANDLE* session) {
  std::lock_guard<std::mutex> guard(g_lock);
  if (!g_tokens.count(slot)) return CKR_TOKEN_NOT_PRESENT;
  *session = g_nextSession++;
  g_sessions[*session] = slot;
  return CKR_OK;
}

CK_RV CloseSession(CK_SESSION_HANDLE session) {
  std::lock_guard<std::mutex> guard(g_lock);
  return g_sessions.erase(session) ? CKR_OK : CKR_SESSION_HANDLE_INVALID;
}

// Shared handle check of the calls below. It looks only at the handle, so a session outlives the
// removal of its token.
CK_RV Session(CK_SESSION_HANDLE session) {
  std::lock_guard<std::mutex> guard(g_lock);
  return g_sessions.count(session) ? CKR_OK : CKR_SESSION_HANDLE_INVALID;
}

// The PIN is ignored and no login state is kept, so repeated logins on an open session succeed
// too.
CK_RV Login(CK_SESSION_HANDLE session, CK_USER_TYPE, CK_UTF8CHAR*, CK_ULONG) { return Session(session); }
CK_RV Logout(CK_SESSION_HANDLE session) { return Session(session); }
CK_RV FindObjectsInit(CK_SESSION_HANDLE session, CK_ATTRIBUTE*, CK_ULONG) { return Session(session); }
CK_RV FindObjects(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE*, CK_ULONG, CK_ULONG* found) {
  *found = 0;
  return Session(session);
}
CK_RV FindObjectsFinal(CK_SESSION_HANDLE session) { return Session(session); }
CK_RV GetAttributeValue(CK_SESSION_HANDLE, CK_OBJECT_HANDLE, CK_ATTRIBUTE*, CK_ULONG) {
  return CKR_OBJECT_HANDLE_INVALID;
}
CK_RV NotSupported() { return CKR_FUNCTION_NOT_SUPPORTED; }

CK_FUNCTION_LIST MakeList() {
  CK_FUNCTION_LIST list{};
  list.version = {2, 20};
  // Every entry first answers "not supported"; the calls the module serves follow.
  auto** entries = reinterpret_cast<void**>(&list.C_Initialize);
  // Counts the pointers from C_Initialize to the end of the structure, leaving out the version and
  // its padding. This holds as long as only function pointers follow the version.
  const std::size_t count = (sizeof list - offsetof(CK_FUNCTION_LIST, C_Initialize)) / sizeof(void*);
  for (std::size_t i = 0; i < count; ++i) entries[i] = reinterpret_cast<void*>(&NotSupported);
  // These assignments must stay after the loop, which would otherwise overwrite them.
  list.C_Initialize = &Initialize;
  list.C_Finalize = &Finalize;
  list.C_GetSlotList = &GetSlotList;
  list.C_GetSlotInfo = &GetSlotInfo;
  list.C_GetTokenInfo = &GetTokenInfo;
  list.C_WaitForSlotEvent = &WaitForSlotEvent;
  list.C_OpenSession = &OpenSession;
  list.C_CloseSession = &CloseSession;
  list.C_Login = &Login;
  list.C_Logout = &Logout;
  list.C_FindObjectsInit = &FindObjectsInit;
  list.C_FindObjects = &FindObjects;
  list.C_FindObjectsFinal = &FindObjectsFinal;
  list.C_GetAttributeValue = &GetAttributeValue;
  return list;
}

CK_FUNCTION_LIST g_list = MakeList();

}  // namespace

FAKE_EXPORT CK_RV C_GetFunctionList(CK_FUNCTION_LIST** list) {
  if (!list) return CKR_ARGUMENTS_BAD;
  *list = &g_list;
  return CKR_OK;
}

// Inserting into an occupied slot replaces its token and queues one more event. Both strings must
// be non-null, since they are turned into std::string.
FAKE_EXPORT void FakeCryptokiInsert(CK_SLOT_ID slot, const char* label, const char* serial) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_slots[slot] = true;
  g_tokens[slot] = {label, serial};
  g_events.push_back(slot);
}

// Works on a slot never used before as well: it then appears as an empty slot, with an event. Open
// sessions are left in place.
FAKE_EXPORT void FakeCryptokiRemove(CK_SLOT_ID slot) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_slots[slot] = true;
  g_tokens.erase(slot);
  g_events.push_back(slot);
}

// Sessions open now, for tests that check what a caller leaves open.
FAKE_EXPORT int FakeCryptokiOpenSessions() {
  // Sessions whose token was removed still count until they are closed or Finalize clears them.
  std::lock_guard<std::mutex> guard(g_lock);
  return static_cast<int>(g_sessions.size());
}
