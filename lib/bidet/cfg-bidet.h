// CCfgBidetImpl: typed server options over the options table (bytes as uppercase
// hexadecimal text, integers as unsigned decimal text, flags as "1"/"0", name
// sets as sorted comma-joined text) and the copy of the protected networks and
// the port-443 map into the driver's service key.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "bidet/options.h"

namespace bidet {

// The driver's service key under HKEY_LOCAL_MACHINE.
inline constexpr const char* kDriverKey = "SYSTEM\\CurrentControlSet\\Services\\KelvoNdisDriver";

std::string BytesToHex(const std::vector<std::uint8_t>& bytes);
// Resizes to text.size()/2 (for a non-empty text) and fills it from the hex
// digits of either case; other characters are skipped, unfilled bytes keep their
// content. An empty text leaves the array as it is.
void HexToBytes(const std::string& text, std::vector<std::uint8_t>& bytes);
// The value as an unsigned 32-bit decimal number (-1 as "4294967295").
std::string IntToText(std::int32_t value);
// The leading signed decimal integer; a number in the unsigned 32-bit range reads
// back as the 32-bit value it was written from; 0 when there is none or it is out
// of range.
std::int32_t TextToInt(const std::string& text);
std::string JoinNames(const std::set<std::string>& names);
std::set<std::string> SplitNames(const std::string& text);

}  // namespace bidet

class CCfgBidetImpl : public OptionsTable {
 public:
  explicit CCfgBidetImpl(CBidet* connection) : OptionsTable(connection) {}

  std::map<std::string, std::string>& GetOptionsWithDefaults(std::map<std::string, std::string>& options);
  void GetBinaryOption(const std::string& name, std::vector<std::uint8_t>& bytes,
                       const std::optional<std::string>& defaultValue = std::nullopt);
  void SetBinaryOption(const std::string& name, const std::vector<std::uint8_t>& bytes);
  void GetRepBigLogo(std::vector<std::uint8_t>& bytes) { GetBinaryOption("RepBigLogo", bytes); }
  void GetRepSmallLogo(std::vector<std::uint8_t>& bytes) { GetBinaryOption("RepSmallLogo", bytes); }
  void SetRepBigLogo(const std::vector<std::uint8_t>& bytes) { SetBinaryOption("RepBigLogo", bytes); }
  void SetRepSmallLogo(const std::vector<std::uint8_t>& bytes) { SetBinaryOption("RepSmallLogo", bytes); }
  std::int32_t GetNoActivityDisableAge();
  void SetNoActivityDisableAge(std::int32_t days);
  void SetProtectedNetworks(const std::vector<std::uint8_t>& bytes, std::int32_t count);
  std::int32_t GetProtectedNetOpt(std::vector<std::uint8_t>& bytes);
  void WriteProtectedNetworksToDriver();
  void SetMap443Ports(const std::vector<std::uint8_t>& bytes) { SetBinaryOption("Map443Ports", bytes); }
  void WriteMap443ToDriver();
  std::int32_t GetOskelIdentity();
  void SetOskelIdentity(std::int32_t value);
  std::string GetDuravPrincipal();
  std::string GetRarodPrincipal();
  std::set<std::string>& GetKnownDomains(std::set<std::string>& names);
  void AddKnownDomain(const std::string& name);
  void RemoveKnownDomain(const std::string& name);
  bool IsNatEnabled();
  bool IsQuickStartWizardOn();
  void SetQuickStartWizard(bool on);
  bool IsSessionLevelsControlOn();
  std::string GetKelvoMode();
  std::string GetSslThumbprint();
  std::set<std::string>& GetDeferredVerityVms(std::set<std::string>& names);

 private:
  bool GetMap443FromOpt(std::vector<std::uint8_t>& bytes);
};
