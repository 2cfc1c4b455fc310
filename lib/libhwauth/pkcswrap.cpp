/*
 * Loads PKCS#11 libraries and passes calls on to their function lists. LoadModule gives each
 * caller its own handle on a library record shared through the process-wide registry; OpenSession
 * hangs sessions on the handle, sorted by slot, and UnloadModule closes those still open before it
 * gives up its use of the record. The registry lock guards the list of libraries and their user
 * counts, a handle's lock guards its slots and sessions, and a library's lock serialises
 * slot-event queries.
 */
#include "libhwauth/pkcswrap.h"

#include <new>
#include <string>

#include "commonlib/str.h"
#include "platform/base/system.h"
#include "platform/module/module.h"

// One loaded library, shared by the handles opened under the same name. It lives while users is
// above zero; next, previous and users change only under RegistryLock.
struct pkcswrap_library_s {
  std::string name;
  HMODULE module = nullptr;
  // True only if C_Initialize succeeded here. It decides whether the last user calls C_Finalize,
  // so a library that somebody else initialised stays initialised.
  bool initialised = false;
  std::mutex lock;  // slot-event queries
  CK_FUNCTION_LIST* functions = nullptr;
  std::uint32_t users = 0;
  pkcswrap_library_s* next = nullptr;
  pkcswrap_library_s* previous = nullptr;
};

namespace {

// The longest path accepted, without its terminating zero; buffers therefore hold one more. With a
// system folder of 20 characters, a name of 238 still fits (20 + 1 + 238 = 259), one of 239 gives
// an empty path.
constexpr std::size_t kMaxPath = 259;

// The process-wide registry of loaded libraries, newest first.
std::mutex& RegistryLock() {
  static std::mutex lock;
  return lock;
}
pkcswrap_library_s* g_libraries = nullptr;

// The file a name stands for: an absolute path as it is, anything else in the
// system folder. Empty when the path does not fit.
std::wstring ResolveFile(const std::string& name) {
  std::wstring wide = ob_str::ToWide(name, CP_UTF8);
  // A leading slash or backslash alone marks a path as absolute.
  if (!wide.empty() && (wide[0] == L'/' || wide[0] == L'\\')) return wide.size() <= kMaxPath ? wide : L"";
  wchar_t folder[kMaxPath + 1] = {};
  const UINT length = GetSystemDirectoryW(folder, kMaxPath + 1);
  // GetSystemDirectoryW returns 0 on failure and the size it needs when the buffer is too small,
  // so both cases end here.
  if (length == 0 || length > kMaxPath) return L"";
  std::wstring path = std::wstring(folder, length) + L"\\" + wide;
  return path.size() <= kMaxPath ? path : L"";
}

// Registered with the library for each session opened here; the application pointer is the session
// record. Without a callback the event is dropped, and the library is told to carry on either way.
CK_RV Notify(CK_SESSION_HANDLE, CK_NOTIFICATION event, void* application) {
  auto* session = static_cast<pkcswrap_session_s*>(application);
  if (session && session->callback) session->callback(session, event, session->user);
  return CKR_OK;
}

// Takes a session out of its slot's list; the caller holds the module's lock. The session does not
// record its slot, so the heads of all slots are compared. A slot left without sessions stays in
// place for the next OpenSession.
void UnlinkSession(pkcswrap_session_s* session) {
  pkcswrap_module_s* module = session->module;
  for (pkcswrap_slot_s* slot = module->slots; slot; slot = slot->next) {
    if (slot->sessions == session) slot->sessions = session->next;
  }
  if (session->previous) session->previous->next = session->next;
  if (session->next) session->next->previous = session->previous;
}

}  // namespace

std::uint32_t pkcswrap_users(const pkcswrap_module_s* module) {
  std::lock_guard<std::mutex> guard(RegistryLock());
  return module->library->users;
}

// Builds the registry lock ahead of the first load. LoadModule does not depend on it, since the
// lock is also built at first use.
void CPkcsWrapper::Initialize() { (void)RegistryLock(); }

CK_RV CPkcsWrapper::LoadModule(pkcswrap_module_s** out, const std::string& name) {
  auto* handle = new (std::nothrow) pkcswrap_module_s;
  if (!handle) return CKR_HOST_MEMORY;
  // Held through loading and C_Initialize, so two threads asking for the same new name cannot both
  // load it: the second waits and then finds the record.
  std::lock_guard<std::mutex> guard(RegistryLock());
  for (pkcswrap_library_s* library = g_libraries; library; library = library->next) {
    // The key is the name as the caller wrote it, before ResolveFile.
    if (library->name == name) {
      ++library->users;
      handle->library = library;
      *out = handle;
      return CKR_OK;
    }
  }
  const std::wstring path = ResolveFile(name);
  HMODULE module = path.empty() ? nullptr : LoadLibraryW(path.c_str());
  auto getList = module ? reinterpret_cast<CK_C_GetFunctionList>(GetProcAddress(module, "C_GetFunctionList")) : nullptr;
  // An unusable path, a file that does not load and a missing export all end here; out is left
  // untouched, as on every failure.
  if (!getList) {
    if (module) FreeLibrary(module);
    delete handle;
    return CKR_GENERAL_ERROR;
  }
  CK_FUNCTION_LIST* functions = nullptr;
  if (const CK_RV rv = getList(&functions); rv != CKR_OK) {
    FreeLibrary(module);
    delete handle;
    return rv;
  }
  auto* library = new (std::nothrow) pkcswrap_library_s;
  if (!library) {
    FreeLibrary(module);
    delete handle;
    return CKR_HOST_MEMORY;
  }
  library->name = name;
  library->module = module;
  library->functions = functions;
  library->users = 1;
  CK_C_INITIALIZE_ARGS args{};
  args.flags = CKF_OS_LOCKING_OK;
  const CK_RV rv = functions->C_Initialize(&args);
  if (rv == CKR_OK) {
    library->initialised = true;
  } else if (rv != CKR_CRYPTOKI_ALREADY_INITIALIZED) {
    delete library;
    FreeLibrary(module);
    delete handle;
    return rv;
  }
  // Linked only after everything has succeeded, so the registry never shows a half-built record.
  library->next = g_libraries;
  if (g_libraries) g_libraries->previous = library;
  g_libraries = library;
  handle->library = library;
  *out = handle;
  return CKR_OK;
}

// Ends a handle and its sessions, which must not be used afterwards. Two loads of one name give
// users = 2: the first release leaves the library running, the second finalises and frees it.
void CPkcsWrapper::UnloadModule(pkcswrap_module_s* module) {
  if (!module) return;
  pkcswrap_library_s* library = module->library;
  {
    // Sessions are closed before C_Finalize can run. The inner block also lets go of the lock
    // before the module that contains it is deleted.
    std::lock_guard<std::mutex> guard(module->lock);
    while (pkcswrap_slot_s* slot = module->slots) {
      while (pkcswrap_session_s* session = slot->sessions) {
        (void)library->functions->C_CloseSession(session->handle);
        slot->sessions = session->next;
        delete session;
      }
      module->slots = slot->next;
      delete slot;
    }
  }
  {
    // Counting down and unlinking happen under one lock, so LoadModule cannot pick up a record
    // that is about to be deleted.
    std::lock_guard<std::mutex> guard(RegistryLock());
    if (--library->users == 0) {
      if (library->initialised) (void)library->functions->C_Finalize(nullptr);
      FreeLibrary(library->module);
      if (library->previous) library->previous->next = library->next;
      if (library->next) library->next->previous = library->previous;
      if (g_libraries == library) g_libraries = library->next;
      delete library;
    }
  }
  delete module;
}

// Takes no lock of this layer, like the other plain forwards; parallel calls rely on the library's
// own locking, requested with CKF_OS_LOCKING_OK.
CK_RV CPkcsWrapper::GetSlotList(pkcswrap_module_s* module, CK_BBOOL tokenPresent, CK_SLOT_ID* list, CK_ULONG* count) {
  return module->library->functions->C_GetSlotList(tokenPresent, list, count);
}

CK_RV CPkcsWrapper::WaitForSlotEvent(pkcswrap_module_s* module, CK_FLAGS flags, CK_SLOT_ID* slot, void* reserved) {
  // The library's lock, not the handle's, so queries through different handles also take turns. A
  // query that blocks keeps the others waiting until it returns.
  std::lock_guard<std::mutex> guard(module->library->lock);
  return module->library->functions->C_WaitForSlotEvent(flags, slot, reserved);
}

CK_RV CPkcsWrapper::GetSlotInfo(pkcswrap_module_s* module, CK_SLOT_ID slot, CK_SLOT_INFO* info) {
  return module->library->functions->C_GetSlotInfo(slot, info);
}

CK_RV CPkcsWrapper::GetTokenInfo(pkcswrap_module_s* module, CK_SLOT_ID slot, CK_TOKEN_INFO* info) {
  return module->library->functions->C_GetTokenInfo(slot, info);
}

CK_RV CPkcsWrapper::OpenSession(pkcswrap_module_s* module, CK_SLOT_ID slot, CK_FLAGS flags, void*, CK_NOTIFY,
                                pkcswrap_session_s** out) {
  auto* session = new (std::nothrow) pkcswrap_session_s;
  if (!session) return CKR_HOST_MEMORY;
  CK_SESSION_HANDLE handle = 0;
  // The record is allocated first because its address goes to the library as the context for
  // Notify.
  if (const CK_RV rv = module->library->functions->C_OpenSession(slot, flags, session, &Notify, &handle);
      rv != CKR_OK) {
    delete session;
    return rv;
  }
  session->module = module;
  session->handle = handle;
  std::lock_guard<std::mutex> guard(module->lock);
  pkcswrap_slot_s* entry = module->slots;
  while (entry && entry->slot != slot) entry = entry->next;
  if (!entry) {
    entry = new (std::nothrow) pkcswrap_slot_s;
    // Without a slot entry UnloadModule could not find the session, so it is closed again at once.
    if (!entry) {
      (void)module->library->functions->C_CloseSession(handle);
      delete session;
      return CKR_HOST_MEMORY;
    }
    entry->slot = slot;
    entry->next = module->slots;
    module->slots = entry;
  }
  session->next = entry->sessions;
  if (entry->sessions) entry->sessions->previous = session;
  entry->sessions = session;
  *out = session;
  return CKR_OK;
}

// The record is unlinked and deleted even when the library reports an error, so the caller must
// drop the pointer whatever the result.
CK_RV CPkcsWrapper::CloseSession(pkcswrap_session_s* session) {
  pkcswrap_module_s* module = session->module;
  std::lock_guard<std::mutex> guard(module->lock);
  const CK_RV rv = module->library->functions->C_CloseSession(session->handle);
  UnlinkSession(session);
  *session = pkcswrap_session_s{};
  delete session;
  return rv;
}

CK_RV CPkcsWrapper::CreateObject(pkcswrap_session_s* session, CK_ATTRIBUTE* templ, CK_ULONG count,
                                 CK_OBJECT_HANDLE* object) {
  return session->module->library->functions->C_CreateObject(session->handle, templ, count, object);
}

// Starts a search whose state the library keeps in the session: FindObjects continues it, and
// FindObjectsFinal must end it before another can start there.
CK_RV CPkcsWrapper::FindObjectsInit(pkcswrap_session_s* session, CK_ATTRIBUTE* templ, CK_ULONG count) {
  return session->module->library->functions->C_FindObjectsInit(session->handle, templ, count);
}

CK_RV CPkcsWrapper::FindObjects(pkcswrap_session_s* session, CK_OBJECT_HANDLE* objects, CK_ULONG maximum,
                                CK_ULONG* found) {
  return session->module->library->functions->C_FindObjects(session->handle, objects, maximum, found);
}

CK_RV CPkcsWrapper::FindObjectsFinal(pkcswrap_session_s* session) {
  return session->module->library->functions->C_FindObjectsFinal(session->handle);
}

CK_RV CPkcsWrapper::GetAttributeValue(pkcswrap_session_s* session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE* templ,
                                      CK_ULONG count) {
  return session->module->library->functions->C_GetAttributeValue(session->handle, object, templ, count);
}

CK_RV CPkcsWrapper::SetAttributeValue(pkcswrap_session_s* session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE* templ,
                                      CK_ULONG count) {
  return session->module->library->functions->C_SetAttributeValue(session->handle, object, templ, count);
}

CK_RV CPkcsWrapper::Login(pkcswrap_session_s* session, CK_USER_TYPE user, const CK_UTF8CHAR* pin, CK_ULONG length) {
  // The cast only meets the signature of C_Login, which takes a pointer to non-const.
  return session->module->library->functions->C_Login(session->handle, user, const_cast<CK_UTF8CHAR*>(pin), length);
}

// Login state is shared by the process's sessions with the same token, so this logs the others out
// as well.
CK_RV CPkcsWrapper::Logout(pkcswrap_session_s* session) {
  return session->module->library->functions->C_Logout(session->handle);
}

CK_RV CPkcsWrapper::DestroyObject(pkcswrap_session_s* session, CK_OBJECT_HANDLE object) {
  return session->module->library->functions->C_DestroyObject(session->handle, object);
}
