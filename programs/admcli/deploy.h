// The deployment actions of the "deploy" mode: starting one, following it to its
// end, and the agent states that decide whether it succeeded.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "rarod/records.h"

namespace admcli {

// A console line that is also logged (INFO).
void PrintMessage(const std::string& utf8);
void PrintWideMessage(const std::wstring& text);

std::wstring StripUrlScheme(const std::wstring& text);
std::wstring HostFromUrl(const std::wstring& text);
std::wstring PortFromUrl(const std::wstring& text, const std::wstring& fallback);

// Feature keywords separated by "," or ";": "lumeth" 1, "drv" 2.
std::int32_t ParseFeatures(const std::string& text);
inline constexpr std::int32_t kFeatureLumeth = 1;
inline constexpr std::int32_t kFeatureDriver = 2;

std::string FormatActionResult(const rarod::deployment_action_result_t& result);

// The status lines of the three tables.
std::wstring VpxAgentStatusText(std::int32_t code);
std::wstring VpxAgentDriverStatusText(std::int32_t code);
std::wstring WebClientAgentStatusText(std::int32_t code);

// The agent states the daemon reports; nullopt when it could not tell (a failed
// query, or no entry for the host): unknown is never taken for a state.
std::optional<std::int32_t> GetVpxAgentStatus(const std::wstring& host);
std::optional<std::int32_t> GetVpxAgentDriverStatus(const std::wstring& host);
std::optional<std::int32_t> GetWebClientAgentStatus(const std::wstring& host);

// Follows a VPX agent action to its end, prints its result and checks the agent's
// state against the accepted ones and, when expectedDriver is not 0, the driver's.
// The wait is bounded (DeployWaitLimit seconds).
void PerformVpxAgentDeployAction(const std::function<std::int32_t()>& start, const std::set<std::int32_t>& accepted,
                                 const std::wstring& host, std::int32_t expectedDriver);
void PerformWebClientAgentDeployAction(const std::function<std::int32_t()>& start,
                                       const std::function<bool(std::int32_t)>& isSuccess, const std::wstring& host);

// Seconds a deployment action may take before the tool gives up following it:
// KELVO_ADMCLI_DEPLOY_WAIT when set to a positive number, else an hour.
unsigned int DeployWaitLimit();

}  // namespace admcli
