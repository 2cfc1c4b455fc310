// The way to PKCS#11 libraries. The lower layer (pkcswrap) loads each library
// once per process however often it is opened, initialises it for the operating
// system's locking, counts its users and remembers the sessions opened through
// each handle so that releasing the handle closes them; every other call goes to
// the library's function list. CPkcsWrapperBase is the interface the token
// provider calls; CPkcsWrapper implements it on the lower layer.
//
// A name is an absolute path, or a file of the system folder (GetSystemDirectoryW);
// nothing is looked up on a search path. Results are Cryptoki return values;
// CKR_GENERAL_ERROR when the file does not load or has no C_GetFunctionList.
// Any thread may call any operation; slot-event queries are serialised per library.
#pragma once

#include "libhwauth/cryptoki.h"

#include <cstdint>
#include <mutex>
#include <string>

struct pkcswrap_library_s;
struct pkcswrap_session_s;

struct pkcswrap_slot_s {
  CK_SLOT_ID slot = 0;
  pkcswrap_session_s* sessions = nullptr;
  pkcswrap_slot_s* next = nullptr;
};

struct pkcswrap_module_s {
  std::mutex lock;
  pkcswrap_slot_s* slots = nullptr;
  pkcswrap_library_s* library = nullptr;
};

struct pkcswrap_session_s {
  pkcswrap_module_s* module = nullptr;
  CK_SESSION_HANDLE handle = 0;
  void (*callback)(pkcswrap_session_s*, CK_NOTIFICATION, void*) = nullptr;
  void* user = nullptr;
  pkcswrap_session_s* previous = nullptr;
  pkcswrap_session_s* next = nullptr;
};

// The number of users of the library a handle stands on (for tests).
std::uint32_t pkcswrap_users(const pkcswrap_module_s* module);

class CPkcsWrapperBase {
 public:
  virtual ~CPkcsWrapperBase() = default;
  virtual void Initialize() = 0;
  virtual CK_RV LoadModule(pkcswrap_module_s** out, const std::string& name) = 0;
  virtual void UnloadModule(pkcswrap_module_s* module) = 0;
  virtual CK_RV GetSlotList(pkcswrap_module_s* module, CK_BBOOL tokenPresent, CK_SLOT_ID* list, CK_ULONG* count) = 0;
  virtual CK_RV WaitForSlotEvent(pkcswrap_module_s* module, CK_FLAGS flags, CK_SLOT_ID* slot, void* reserved) = 0;
  virtual CK_RV GetSlotInfo(pkcswrap_module_s* module, CK_SLOT_ID slot, CK_SLOT_INFO* info) = 0;
  virtual CK_RV GetTokenInfo(pkcswrap_module_s* module, CK_SLOT_ID slot, CK_TOKEN_INFO* info) = 0;
  virtual CK_RV OpenSession(pkcswrap_module_s* module, CK_SLOT_ID slot, CK_FLAGS flags, void* application,
                            CK_NOTIFY notify, pkcswrap_session_s** out) = 0;
  virtual CK_RV CloseSession(pkcswrap_session_s* session) = 0;
  virtual CK_RV CreateObject(pkcswrap_session_s* session, CK_ATTRIBUTE* templ, CK_ULONG count,
                             CK_OBJECT_HANDLE* object) = 0;
  virtual CK_RV FindObjectsInit(pkcswrap_session_s* session, CK_ATTRIBUTE* templ, CK_ULONG count) = 0;
  virtual CK_RV FindObjects(pkcswrap_session_s* session, CK_OBJECT_HANDLE* objects, CK_ULONG maximum,
                            CK_ULONG* found) = 0;
  virtual CK_RV FindObjectsFinal(pkcswrap_session_s* session) = 0;
  virtual CK_RV GetAttributeValue(pkcswrap_session_s* session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE* templ,
                                  CK_ULONG count) = 0;
  virtual CK_RV SetAttributeValue(pkcswrap_session_s* session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE* templ,
                                  CK_ULONG count) = 0;
  virtual CK_RV Login(pkcswrap_session_s* session, CK_USER_TYPE user, const CK_UTF8CHAR* pin, CK_ULONG length) = 0;
  virtual CK_RV Logout(pkcswrap_session_s* session) = 0;
  // Tokens whose data objects keep their value for life (SoftHSM2 among them)
  // take a new value only by a new object.
  virtual CK_RV DestroyObject(pkcswrap_session_s* session, CK_OBJECT_HANDLE object) = 0;
};

class CPkcsWrapper : public CPkcsWrapperBase {
 public:
  void Initialize() override;
  CK_RV LoadModule(pkcswrap_module_s** out, const std::string& name) override;
  void UnloadModule(pkcswrap_module_s* module) override;
  CK_RV GetSlotList(pkcswrap_module_s* module, CK_BBOOL tokenPresent, CK_SLOT_ID* list, CK_ULONG* count) override;
  CK_RV WaitForSlotEvent(pkcswrap_module_s* module, CK_FLAGS flags, CK_SLOT_ID* slot, void* reserved) override;
  CK_RV GetSlotInfo(pkcswrap_module_s* module, CK_SLOT_ID slot, CK_SLOT_INFO* info) override;
  CK_RV GetTokenInfo(pkcswrap_module_s* module, CK_SLOT_ID slot, CK_TOKEN_INFO* info) override;
  CK_RV OpenSession(pkcswrap_module_s* module, CK_SLOT_ID slot, CK_FLAGS flags, void* application, CK_NOTIFY notify,
                    pkcswrap_session_s** out) override;
  CK_RV CloseSession(pkcswrap_session_s* session) override;
  CK_RV CreateObject(pkcswrap_session_s* session, CK_ATTRIBUTE* templ, CK_ULONG count,
                     CK_OBJECT_HANDLE* object) override;
  CK_RV FindObjectsInit(pkcswrap_session_s* session, CK_ATTRIBUTE* templ, CK_ULONG count) override;
  CK_RV FindObjects(pkcswrap_session_s* session, CK_OBJECT_HANDLE* objects, CK_ULONG maximum,
                    CK_ULONG* found) override;
  CK_RV FindObjectsFinal(pkcswrap_session_s* session) override;
  CK_RV GetAttributeValue(pkcswrap_session_s* session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE* templ,
                          CK_ULONG count) override;
  CK_RV SetAttributeValue(pkcswrap_session_s* session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE* templ,
                          CK_ULONG count) override;
  CK_RV Login(pkcswrap_session_s* session, CK_USER_TYPE user, const CK_UTF8CHAR* pin, CK_ULONG length) override;
  CK_RV Logout(pkcswrap_session_s* session) override;
  CK_RV DestroyObject(pkcswrap_session_s* session, CK_OBJECT_HANDLE object) override;
};
