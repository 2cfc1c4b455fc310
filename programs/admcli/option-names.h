// The names of the server's options table that the programs share, the on and off
// values, the operating mode values and the defaults defined with some names.
#pragma once

#include <map>
#include <string>

namespace admcli::option_names {

// The table, the names and the values are char arrays, so == between two of them compares
// addresses, not text; make one side a std::string first. Being inline, each is one object for the
// whole program, and several sources can include the header without a duplicate definition.
inline constexpr char kTable[] = "options";
// Flags are kept as text, not as numbers or bool. Defaults() writes the same strings for its
// switches, for example "0" under "IsSyslogEnabled".
inline constexpr char kOn[] = "1";
inline constexpr char kOff[] = "0";

// The string is the key, while the identifier serves the source alone. Defaults() spells its keys
// out again instead of using these constants, so a changed string has to be changed there too;
// otherwise a lookup by the constant finds no default, and the compiler stays silent.
inline constexpr char kAddRouteToProtectedNetwork[] = "AddRouteToProtectedNetwork";
inline constexpr char kInstallDate[] = "InstallDate";
// This name and the next differ in one letter and have opposite defaults: "0" for SmcAcctrl, "1"
// for SmcAlctrl. A mix-up compiles and picks the wrong one.
inline constexpr char kSmcAcctrl[] = "SmcAcctrl";
inline constexpr char kSmcAlctrl[] = "SmcAlctrl";
inline constexpr char kRepBigLogo[] = "RepBigLogo";
inline constexpr char kRepSmallLogo[] = "RepSmallLogo";
inline constexpr char kCompanyName[] = "CompanyName";
inline constexpr char kCompanyDesc[] = "CompanyDesc";
inline constexpr char kRepSelectedThemeId[] = "RepSelectedThemeId";
inline constexpr char kIsLogoSquare[] = "IsLogoSquare";
inline constexpr char kRepServerUrl[] = "RepServerUrl";
inline constexpr char kStatsErrorsCount[] = "StatsErrorsCount";
inline constexpr char kPredefinedRuleTemplates[] = "PredefinedRuleTemplates";
inline constexpr char kPredefinedRuleHvTemplates[] = "PredefinedRuleHvTemplates";
inline constexpr char kBigValPartSize[] = "BigValPartSize";
// Numeric options are text as well: the default here is "3", which a caller has to convert before
// it counts or compares.
inline constexpr char kMaxFailLogonCount[] = "MaxFailLogonCount";
inline constexpr char kVmxAttrs[] = "VmxAttrs";
inline constexpr char kVmdkAttrs[] = "VmdkAttrs";
inline constexpr char kSlaveGrelt[] = "SlaveGrelt";
inline constexpr char kMasterGrelt[] = "MasterGrelt";
inline constexpr char kSleeperGrelt[] = "SleeperGrelt";
inline constexpr char kSharedGrelt[] = "SharedGrelt";
inline constexpr char kProtectedNetworks[] = "ProtectedNetworks";
inline constexpr char kProtectedNetworkCount[] = "ProtectedNetworkCount";
inline constexpr char kOskelIdentity[] = "OskelIdentity";
inline constexpr char kLanguage[] = "Language";
inline constexpr char kSvcAccountId[] = "SvcAccountId";
inline constexpr char kKnownDomains[] = "KnownDomains";
inline constexpr char kIsNatEnabled[] = "IsNatEnabled";
inline constexpr char kQuickStartWizard[] = "QuickStartWizard";
inline constexpr char kSessionLevelsControl[] = "SessionLevelsControl";
inline constexpr char kSMarkerTrumps[] = "SMarkerTrumps";
// The default is a word and not a flag: "SoftMode", the same text as kSoftMode below.
inline constexpr char kKelvoMode[] = "KelvoMode";
inline constexpr char kDeferredVerityVms[] = "DeferredVerityVms";
inline constexpr char kAuditAutorefreshInterval[] = "AuditAutorefreshInterval";
inline constexpr char kAuditFullrefreshFrequency[] = "AuditFullrefreshFrequency";
inline constexpr char kTrustLoadingGroupFilters[] = "TrustLoadingGroupFilters";
inline constexpr char kSSLThumbprint[] = "SSLThumbprint";
inline constexpr char kLumethSslCert[] = "LumethSslCert";
inline constexpr char kLumethSslKey[] = "LumethSslKey";
inline constexpr char kLumethPorts[] = "LumethPorts";
inline constexpr char kNetworkMode[] = "NetworkMode";
inline constexpr char kMonitoringDashboardSettings[] = "MonitoringDashboardSettings";
// No default goes with this name or with IsEmailEnabled, though IsSyslogEnabled and
// IsMonitoringEnabled both default to "0". Code that falls back on Defaults() must handle the
// absent entry for these two itself.
inline constexpr char kIsSnmpEnabled[] = "IsSnmpEnabled";
inline constexpr char kSnmpHost[] = "SnmpHost";
// Defaults to "162", the standard port for SNMP traps; likewise SmtpPort defaults to "25" and
// SyslogPort to "514", the standard ports of those protocols.
inline constexpr char kSnmpPort[] = "SnmpPort";
inline constexpr char kSnmpCommunity[] = "SnmpCommunity";
inline constexpr char kSnmpKelvoOID[] = "SnmpKelvoOID";
inline constexpr char kSnmpKelvoTrapID[] = "SnmpKelvoTrapID";
inline constexpr char kIsEmailEnabled[] = "IsEmailEnabled";
inline constexpr char kSmtpServer[] = "SmtpServer";
inline constexpr char kSmtpPort[] = "SmtpPort";
inline constexpr char kEmailTo[] = "EmailTo";
inline constexpr char kEmailFrom[] = "EmailFrom";
inline constexpr char kEmailWithAuth[] = "EmailWithAuth";
inline constexpr char kEmailUser[] = "EmailUser";
inline constexpr char kEmailSec[] = "EmailSec";
// The stored name has underscores, unlike the other option names, and the identifier does not show
// them. The map compares keys exactly, so "SmtpSecurityType" would miss the entry.
inline constexpr char kSmtpsecuritytype[] = "Smtp_security_type";
inline constexpr char kEmailSubject[] = "EmailSubject";
// The default text has seven numbered places, %1% to %7%, for timestamp, severity, computer, code,
// component, category and description. Values must be supplied in that order, since the number
// alone ties a value to its label.
inline constexpr char kEmailBodyTemplate[] = "EmailBodyTemplate";
inline constexpr char kIsSyslogEnabled[] = "IsSyslogEnabled";
inline constexpr char kSyslogHost[] = "SyslogHost";
inline constexpr char kSyslogPort[] = "SyslogPort";
inline constexpr char kSyslogTimeout[] = "SyslogTimeout";
inline constexpr char kIsMonitoringEnabled[] = "IsMonitoringEnabled";
inline constexpr char kMonitoringHost[] = "MonitoringHost";
inline constexpr char kMonitoringPort[] = "MonitoringPort";
inline constexpr char kMonitoringPortHv[] = "MonitoringPortHv";
inline constexpr char kMonitoringHvTimepoints[] = "MonitoringHvTimepoints";
inline constexpr char kMonitoringHvEventEnumSettings[] = "MonitoringHvEventEnumSettings";
inline constexpr char kMonitoringHvEventEnumDelaySec[] = "MonitoringHvEventEnumDelaySec";
inline constexpr char kMonitoringHvEventEnumRPCTimeoutSec[] = "MonitoringHvEventEnumRPCTimeoutSec";
inline constexpr char kNeedUpdateFrom[] = "NeedUpdateFrom";
inline constexpr char kAuditDbBackupOn[] = "AuditDbBackupOn";
inline constexpr char kAuditDbMaxSize[] = "AuditDbMaxSize";
inline constexpr char kAuditDbUnloadPercent[] = "AuditDbUnloadPercent";
inline constexpr char kAuditDbMaxAge[] = "AuditDbMaxAge";
inline constexpr char kAuditDbBackupPath[] = "AuditDbBackupPath";
inline constexpr char kFiredOnceEvents[] = "FiredOnceEvents";
inline constexpr char kFmPort[] = "FmPort";
inline constexpr char kFmServices[] = "FmServices";
inline constexpr char kFmRequestTimeout[] = "FmRequestTimeout";
inline constexpr char kFmPollingInterval[] = "FmPollingInterval";
inline constexpr char kFmConfigUpdateInterval[] = "FmConfigUpdateInterval";
inline constexpr char kFmFailedAttemptsBeforeFailover[] = "FmFailedAttemptsBeforeFailover";
inline constexpr char kFmSwitchRolesCounter[] = "FmSwitchRolesCounter";
inline constexpr char kFmForceSwitchRoles[] = "FmForceSwitchRoles";
inline constexpr char kEnableAutoFailover[] = "EnableAutoFailover";
inline constexpr char kEnableAutoEnslave[] = "EnableAutoEnslave";

// These three are values, not option names, and none of them is a key in Defaults().
inline constexpr char kNormalMode[] = "NormalMode";
inline constexpr char kSoftMode[] = "SoftMode";
inline constexpr char kDisasterMode[] = "DisasterMode";

// The defaults defined with the names (option name -> value).
inline const std::map<std::string, std::string>& Defaults() {
  // A local static is built on the first call, by one thread only, so static initialisers in other
  // sources can use the map without depending on initialisation order. Names without a default are
  // simply absent: find("CompanyName") returns end(), and at() would throw std::out_of_range.
  static const std::map<std::string, std::string> defaults = {
      {"AddRouteToProtectedNetwork", "0"},
      {"SmcAcctrl", "0"},
      {"SmcAlctrl", "1"},
      {"RepSelectedThemeId", "0"},
      {"MaxFailLogonCount", "3"},
      {"SessionLevelsControl", "0"},
      {"KelvoMode", "SoftMode"},
      {"AuditAutorefreshInterval", "60"},
      {"AuditFullrefreshFrequency", "360"},
      {"SnmpPort", "162"},
      {"SmtpPort", "25"},
      {"Smtp_security_type", "0"},
      {"EmailBodyTemplate", "Timestamp:\t\t %1%\nSeverity:\t\t %2%\nComputer:\t %3%\nCode:\t\t %4%\nComponent:\t %5%\nCategory:\t %6%\n\nDescription:\n%7%"},
      {"IsSyslogEnabled", "0"},
      {"SyslogPort", "514"},
      {"SyslogTimeout", "5"},
      {"IsMonitoringEnabled", "0"},
      {"MonitoringHost", ""},
      {"MonitoringPort", "5140"},
      {"MonitoringPortHv", "5141"},
      {"AuditDbBackupOn", "0"},
      {"AuditDbMaxSize", "1000"},
      {"AuditDbUnloadPercent", "10"},
      {"AuditDbMaxAge", "360"},
      {"EnableAutoFailover", "0"},
      {"EnableAutoEnslave", "0"},
  };
  // The reference stays good until static objects are destroyed at exit. The map is const, so
  // callers share one copy and can read it from several threads without a lock.
  return defaults;
}

}  // namespace admcli::option_names
