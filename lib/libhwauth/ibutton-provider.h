// CIButtonProvider: the token provider for iButton keys through the hardware
// library "MirelHwApi.dll" of the system folder. It subscribes to the library's
// notifications and enumerates the media again on each (and at every Poll),
// keeping those of an iButton type (low three bits 1) with the user name of
// their token file. The credentials are the token file's; no PIN is used.
//
// Enumerations may overlap (notification thread, Poll, construction): the list
// of the newest enumeration stands, whichever finishes last. Media objects are
// given back to the library when an operation is done with them.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "libhwauth/mirel-hwapi.h"
#include "libprincipal/credentials.h"
#include "libprincipal/provider.h"
#include "platform/base/types.h"

class CIButtonProvider : public IIButtonProvider {
 public:
  static constexpr const wchar_t* kLibrary = L"MirelHwApi.dll";

  // Throws CObError E_NOINTERFACE without the library or its interface.
  CIButtonProvider();
  ~CIButtonProvider() override;

  void Poll() override;
  void Write(const TokenMedium& medium, const Password& pin, const std::shared_ptr<CCredentials>& credentials) override;
  std::shared_ptr<CCredentials> Read(const TokenMedium& medium, const Password& pin) override;
  void ListMedia(MediaList& out) override;

  void EnumMedia();

 private:
  static std::uint32_t Notification(std::uint32_t event, void* context);

  HMODULE m_library = nullptr;
  mirel::GetInterfaceFn m_getInterface = nullptr;
  mirel::ReleaseInterfaceFn m_releaseInterface = nullptr;
  mirel::MirelHwSystem* m_system = nullptr;
  std::mutex m_mediaLock;  // the list and the enumeration numbers; held for no call out
  MediaList m_media;
  std::uint64_t m_started = 0;  // enumerations begun
  std::uint64_t m_applied = 0;  // the newest enumeration whose list stands
};
