// The registry collector (id 3): the product key and the driver's service key,
// each with all its subkeys, as text in the output folder. Values that hold
// secrets are written masked.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "logsnap/factory.h"
#include "platform/registry/registry.h"

namespace logsnap {

class IConfiguration;
class CTextFile;

struct KeyToDump {
  std::wstring path;  // ends with "\"
  HKEY root;
  REGSAM access;
};

class CRegistryCollector : public ICollector {
 public:
  CRegistryCollector();
  void Initialize() override;
  void CollectInformation() override;

  void CollectSubkeys(CTextFile& stream, const KeyToDump& key);
  void FormatKeyInfo(CTextFile& stream, const std::wstring& path, HKEY root);
  // True for the value names whose data is a secret and is written masked.
  static bool IsSecretValue(const std::wstring& name);

 private:
  struct Dump;
  void DumpKey(const Dump& dump);

  std::shared_ptr<IConfiguration> m_configuration;
  std::filesystem::path m_outputFolder;
};

}  // namespace logsnap
