/*
 * Runs a deployment action from its start to a verdict: success is a plain return, failure an
 * exception. Both Perform functions take the same path: start() gives an action id, WaitAction
 * polls that id and prints changes of the agent's state, then the last result is fetched by host
 * and printed, and a fresh status query decides. The result text only informs; the verdict rests
 * on the queried state. Status queries turn their own exceptions into nullopt, which the polling
 * tolerates and the final check does not.
 */
#include "admcli/deploy.h"

#include <chrono>
#include <cstdlib>
#include <iomanip>
#include <sstream>
#include <thread>

#include "admcli/console.h"
#include "cmid/cmid.h"
#include "commonlib/error.h"
#include "commonlib/format.h"
#include "commonlib/log/logger.h"

namespace admcli {

void PrintMessage(const std::string& utf8) {
  // Passed as an argument to "%s", so a percent sign in the text is not read as a format
  // directive.
  ob_log::Print(3, "%s", utf8.c_str());
  CConsoleModeGuard mode(kWideTextMode);
  Out() << utf8 << Endl;
}

void PrintWideMessage(const std::wstring& text) {
  ob_log::Print(3, "%s", Utf8(text).c_str());
  CConsoleModeGuard mode(kWideTextMode);
  Out() << text << Endl;
}

std::wstring StripUrlScheme(const std::wstring& text) {
  const auto scheme = text.find(L"://");
  return scheme == std::wstring::npos ? text : text.substr(scheme + 3);
}

std::wstring HostFromUrl(const std::wstring& text) {
  const std::wstring rest = StripUrlScheme(text);
  const auto colon = rest.rfind(L':');
  return colon == std::wstring::npos ? rest : rest.substr(0, colon);
}

std::wstring PortFromUrl(const std::wstring& text, const std::wstring& fallback) {
  const std::wstring rest = StripUrlScheme(text);
  const auto colon = rest.rfind(L':');
  if (colon == std::wstring::npos) return fallback;
  const std::wstring port = rest.substr(colon + 1);
  return port.substr(0, port.find(L'/'));
}

// Pieces are compared exactly, without trimming or case folding, and unknown or empty ones add
// nothing: "lumeth;drv" gives 1 | 2 = 3, "lumeth, drv" gives 1.
std::int32_t ParseFeatures(const std::string& text) {
  std::int32_t mask = 0;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find_first_of(",;", start);
    const std::string piece = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (piece == "lumeth") mask |= kFeatureLumeth;
    if (piece == "drv") mask |= kFeatureDriver;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return mask;
}

namespace {

std::string Hex(std::uint32_t value) {
  std::ostringstream text;
  text << std::uppercase << std::hex << value;
  return text.str();
}

std::wstring StatusText(const wchar_t* const* table, std::size_t size, std::int32_t code) {
  // The sign is tested before the cast, since a negative code would become a huge index.
  if (code >= 0 && static_cast<std::size_t>(code) < size && table[code] != nullptr) return table[code];
  return L"Unexpected status: " + std::to_wstring(code);
}

}  // namespace

// Joins up to three parts with ". ": code 3, message "Access denied" and number 5 give "An error
// occurred. Access denied. Error code 0x5". Code 1 adds no words, so with no message and number 0
// the text is empty and the callers print nothing.
std::string FormatActionResult(const rarod::deployment_action_result_t& result) {
  std::string text;
  switch (result.code) {
    case 0: text = "Result type unspecified"; break;
    case 1: break;
    case 2: text = "Warning"; break;
    case 3: text = "An error occurred"; break;
    default: text = "Unknown action result type"; break;
  }
  if (!result.message.empty()) {
    if (!text.empty()) text += ". ";
    text += Utf8(result.message);
  }
  if (result.number != 0) {
    if (!text.empty()) text += ". ";
    text += "Error code 0x" + Hex(static_cast<std::uint32_t>(result.number));
  }
  return text;
}

std::wstring VpxAgentStatusText(std::int32_t code) {
  static const wchar_t* const kTexts[] = {L"VPX agent status is unknown", L"VPX agent is absent",
                                          L"VPX agent setup is running",  L"VPX agent is installed",
                                          L"Querying VPX agent status",   L"VPX agent is not running",
                                          L"VPX agent upgrade is required"};
  return StatusText(kTexts, std::size(kTexts), code);
}

std::wstring VpxAgentDriverStatusText(std::int32_t code) {
  static const wchar_t* const kTexts[] = {L"VPX agent driver status is unknown", L"VPX agent driver is absent",
                                          L"VPX agent driver is installed", L"Querying VPX agent driver status"};
  return StatusText(kTexts, std::size(kTexts), code);
}

// The code is the position in the table, so the order of entries is fixed. Code 4 is a service
// that is not running here but a query in progress in the VPX agent table.
std::wstring WebClientAgentStatusText(std::int32_t code) {
  static const wchar_t* const kTexts[] = {L"Kelvo client status is unknown", L"Kelvo client is absent",
                                          L"Kelvo client setup is running",  L"Kelvo client is installed",
                                          L"Kelvo client service is not running", L"Kelvo client is running"};
  return StatusText(kTexts, std::size(kTexts), code);
}

namespace {

std::wstring ErrorLine(const wchar_t* prefix, const std::wstring& message, std::int32_t code) {
  return prefix + message + L". Error code 0x" + Wide(Hex(static_cast<std::uint32_t>(code)));
}

// Asks about one host; if several agent entries come back, the last one wins, and with none the
// result stays nullopt. Per-host errors are printed but do not change the result. An exception is
// only logged, so one failed query does not end the wait in WaitAction.
std::optional<std::int32_t> VpxQuery(const std::wstring& host, bool driver) {
  try {
    rarod::vpx_agent_info_composite_response_t info;
    cmidGetVpxAgentsInfo({host}, &info);
    std::optional<std::int32_t> result;
    for (const auto& agent : info.agents) result = driver ? agent.number_b : agent.number_a;
    for (const auto& error : info.hosts) {
      PrintWideMessage(ErrorLine(driver ? L"Failed to get VPX agent driver status. " : L"Failed to get VPX agent status. ",
                                 error.text_b, error.number));
    }
    return result;
  } catch (const std::exception& e) {
    ob_log::Print(2, driver ? "Failed to get VPX agent %s driver status. %s" : "Failed to get VPX agent %s status. %s",
                  Utf8(host).c_str(), ob::GetExceptionText(e));
    return std::nullopt;
  }
}

}  // namespace

std::optional<std::int32_t> GetVpxAgentStatus(const std::wstring& host) { return VpxQuery(host, false); }
std::optional<std::int32_t> GetVpxAgentDriverStatus(const std::wstring& host) { return VpxQuery(host, true); }

// Works like VpxQuery, but in this response the agent entries arrive in `errors` and the failed
// hosts in `hosts`.
std::optional<std::int32_t> GetWebClientAgentStatus(const std::wstring& host) {
  try {
    rarod::web_client_agent_info_composite_response_t info;
    cmidGetWebClientAgentsInfo({host}, &info);
    std::optional<std::int32_t> result;
    // The agent entries: host, status, version.
    for (const auto& agent : info.errors) result = agent.code;
    for (const auto& error : info.hosts) {
      PrintWideMessage(ErrorLine(L"Failed to get Kelvo web client agent status. ", error.text_b, error.number));
    }
    return result;
  } catch (const std::exception& e) {
    ob_log::Print(2, "Failed to get Kelvo web client agent %s status. %s", Utf8(host).c_str(),
                  ob::GetExceptionText(e));
    return std::nullopt;
  }
}

unsigned int DeployWaitLimit() {
  const char* text = std::getenv("KELVO_ADMCLI_DEPLOY_WAIT");
  if (text != nullptr) {
    char* end = nullptr;
    const unsigned long value = std::strtoul(text, &end, 10);
    // The whole text must be a number, so "60s" is refused. The upper bound is a week, 604800
    // seconds; it also refuses "-5", which strtoul wraps to a huge value. A refused value is not
    // clipped: 604801 gives the default 3600.
    if (*text != '\0' && *end == '\0' && value > 0 && value <= 86400 * 7) return static_cast<unsigned int>(value);
  }
  return 3600;
}

namespace {

[[noreturn]] void Fail(const char* message) { ob::ThrowMessage(message, OB_WHERE); }

// One status request; failures cost the budget, the fifth in a row is thrown.
std::int32_t GetActionStatus(std::int32_t id, int& budget) {
  // Starts at zero, so a request that throws before filling it counts as not finished in
  // WaitAction, which waits for 1.
  rarod::deploy_action_status_t status{};
  try {
    cmidGetDeployActionStatus(id, &status);
    // A success restores the full budget: four failures, one success and four more failures do not
    // end the wait.
    budget = 5;
  } catch (const std::exception& e) {
    ob_log::Print(2, "Failed to get action %d status. %s", id, ob::GetExceptionText(e));
    if (--budget <= 0) throw;
  }
  return static_cast<std::int32_t>(status);
}

// Polls once a second until the action has finished, printing each new agent
// state; gives up after the wait limit.
void WaitAction(std::int32_t id, const std::function<std::optional<std::int32_t>()>& query,
                std::wstring (*text)(std::int32_t)) {
  int budget = 5;
  std::int32_t last = 0;
  const unsigned int limit = DeployWaitLimit();
  unsigned int polls = 0;
  while (GetActionStatus(id, budget) != 1) {
    // The limit counts polls with a one-second sleep each, and time spent in requests comes on
    // top. With 3600, the error is thrown when the 3601st status request still finds the action
    // unfinished.
    if (polls++ >= limit) {
      ob::ThrowMessage(ob_str::Format("Deployment action %d did not finish within %d seconds", id, limit), OB_WHERE);
    }
    const std::int32_t status = query().value_or(0);
    if (status != last) {
      PrintWideMessage(text(status));
      last = status;
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  // The state may change between the last poll and the end, and an action finished at the first
  // request never enters the loop, so the state is read once more.
  const std::int32_t status = query().value_or(0);
  if (status != last) PrintWideMessage(text(status));
}

}  // namespace

void PerformVpxAgentDeployAction(const std::function<std::int32_t()>& start, const std::set<std::int32_t>& accepted,
                                 const std::wstring& host, std::int32_t expectedDriver) {
  const std::int32_t id = start();
  WaitAction(id, [&] { return GetVpxAgentStatus(host); }, &VpxAgentStatusText);
  rarod::deployment_action_result_t result;
  cmidGetLastVpxAgentDeployActionResult(host, &result);
  const std::string text = FormatActionResult(result);
  if (!text.empty()) PrintMessage(text);
  const auto status = GetVpxAgentStatus(host);
  if (!status) Fail("Unable to get VPX agent status. Deployment action result is undefined");
  std::int32_t driver = 0;
  // With expectedDriver 0 the driver is not queried; driver stays 0 and the comparison below
  // passes by itself.
  if (expectedDriver != 0) {
    const auto driverStatus = GetVpxAgentDriverStatus(host);
    if (!driverStatus) Fail("Unable to get VPX agent driver status. Deployment action result is undefined");
    driver = *driverStatus;
  }
  if (accepted.count(*status) == 0 || driver != expectedDriver) Fail("Deployment action failed");
}

void PerformWebClientAgentDeployAction(const std::function<std::int32_t()>& start,
                                       const std::function<bool(std::int32_t)>& isSuccess, const std::wstring& host) {
  const std::int32_t id = start();
  WaitAction(id, [&] { return GetWebClientAgentStatus(host); }, &WebClientAgentStatusText);
  rarod::deployment_action_result_t result;
  cmidGetLastWebClientAgentDeployActionResult(host, &result);
  const std::string text = FormatActionResult(result);
  if (!text.empty()) PrintMessage(text);
  const auto status = GetWebClientAgentStatus(host);
  if (!status) Fail("Unable to get Kelvo web client agent status. Deployment action result is undefined");
  if (!isSuccess(*status)) Fail("Deployment action failed");
}

}  // namespace admcli
