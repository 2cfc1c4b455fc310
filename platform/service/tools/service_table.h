// The service table of the supervisor: one record per installed service with the
// values Windows keeps under SYSTEM\CurrentControlSet\Services\<name> (ImagePath,
// Type, Start, ErrorControl, DisplayName, DependOnService, Description,
// FailureActions). Only the supervisor reads and writes it, from one thread at a
// time (its state lock). Each change is written at once and atomically.
// It lives in the registry of the machine root, HKEY_LOCAL_MACHINE, as Windows
// keeps it.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/service/protocol.h"

namespace platform::svc {

struct CServiceConfig {
  std::wstring name, displayName, imagePath, description;
  DWORD type = SERVICE_WIN32_OWN_PROCESS, start = SERVICE_DEMAND_START, errorControl = SERVICE_ERROR_NORMAL;
  std::vector<std::wstring> dependencies;
  DWORD resetPeriod = 0;
  std::wstring rebootMessage, command;
  std::vector<CAction> actions;
  template <typename Io>
  void Fields(Io& io) {
    io(name), io(displayName), io(imagePath), io(description), io(type), io(start), io(errorControl),
        io(dependencies), io(resetPeriod), io(rebootMessage), io(command), io(actions);
  }
};

// A failure to read or write the table, with the registry's code (ERROR_DISK_FULL
// for a full disk, ERROR_REGISTRY_CORRUPT for a damaged store).
class CServiceTableError : public std::runtime_error {
 public:
  CServiceTableError(const std::string& what, DWORD status) : std::runtime_error(what), status(status) {}
  const DWORD status;
};

class IServiceTable {
 public:
  virtual ~IServiceTable() = default;
  virtual std::vector<CServiceConfig> Load() = 0;
  // Adds or replaces the entry of config.name, all its values at once or none;
  // Remove deletes an entry. Load, Put and Remove throw CServiceTableError when
  // the table cannot be read or written.
  virtual void Put(const CServiceConfig& config) = 0;
  virtual void Remove(const std::wstring& name) = 0;
};

std::unique_ptr<IServiceTable> OpenServiceTable();

}  // namespace platform::svc
