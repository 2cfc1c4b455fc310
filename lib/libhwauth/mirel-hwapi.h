// The iButton hardware library "MirelHwApi" as this system calls it: two exports
// and interfaces whose first word points to a table of operations, called as
// member functions at fixed positions of that table (counted from 0). Texts are
// UTF-16; operations on files return 0 or an error code of the library. The
// positions not listed are the library's own (placeholders here keep the places).
//
// A media object given by CreateMediaObject belongs to its caller, who gives it
// back with Release.
#pragma once

#include <cstdint>

namespace mirel {

class MirelHwFile {
 public:
  virtual void Reserved0() = 0;
  virtual std::uint32_t GetSize() = 0;  // 1
  virtual void Reserved2() = 0;
  virtual void Reserved3() = 0;
  virtual void Release() = 0;  // 4
};

class MirelHwMedia {
 public:
  virtual void Reserved0() = 0;
  virtual void Reserved1() = 0;
  virtual void Release() = 0;  // 2
  virtual void Reserved3() = 0;
  virtual void Reserved4() = 0;
  virtual void Reserved5() = 0;
  virtual std::uint32_t CreateDataFile(const char16_t* name, std::uint32_t size, std::uint32_t one) = 0;  // 6
  virtual std::uint32_t ReadDataFile(const char16_t* name, std::uint32_t offset, std::uint32_t length,
                                     std::uint8_t* buffer, std::uint32_t* count) = 0;  // 7
  virtual std::uint32_t WriteDataFile(const char16_t* name, std::uint32_t offset, std::uint32_t length,
                                      const std::uint8_t* data, std::uint32_t* count) = 0;  // 8
  virtual void Reserved9() = 0;
  virtual void Reserved10() = 0;
  virtual std::uint32_t OpenDataFile(const char16_t* name, MirelHwFile** file) = 0;  // 11
};

class MirelHwMediaInfo {
 public:
  virtual std::uint32_t GetType() = 0;  // 0
  virtual void Reserved1() = 0;
  virtual void Reserved2() = 0;
  virtual const std::uint8_t* GetMediaID() = 0;      // 3
  virtual std::uint32_t GetMediaIDSize() = 0;        // 4
  virtual const char16_t* GetMediaName() = 0;        // 5
  virtual const char16_t* GetMediaIDString() = 0;    // 6
};

class MirelHwSystem {
 public:
  virtual void Reserved0() = 0;
  virtual MirelHwMediaInfo** EnumerateMedia(std::uint32_t* count, std::uint32_t zero) = 0;  // 1
  virtual void Reserved2() = 0;
  // The media object of a medium: its type and identifier bytes (8 bytes).
  virtual MirelHwMedia* CreateMediaObject(std::uint32_t type, const std::uint8_t* id) = 0;  // 3
  virtual void Reserved4() = 0;
  virtual void Reserved5() = 0;
  virtual void Reserved6() = 0;
  virtual void Reserved7() = 0;
  virtual void Reserved8() = 0;
  virtual void Reserved9() = 0;
  virtual void Reserved10() = 0;
  virtual void Reserved11() = 0;
  virtual void Reserved12() = 0;
  virtual void Reserved13() = 0;
  virtual void Reserved14() = 0;
  virtual void FreeMediaList(MirelHwMediaInfo** list) = 0;  // 15
  virtual void Reserved16() = 0;
  virtual void Subscribe(std::uint32_t kind, void* context) = 0;  // 17
};

// The notification routine: an event value and the context given to Subscribe.
using Notify = std::uint32_t (*)(std::uint32_t event, void* context);
using GetInterfaceFn = MirelHwSystem* (*)(Notify notify);
using ReleaseInterfaceFn = void (*)(MirelHwSystem* system);

}  // namespace mirel
