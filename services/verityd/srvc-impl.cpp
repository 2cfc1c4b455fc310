/*
 * Init makes the working object, DoMain blocks in its Start until DoStop ends it from another
 * thread, and standard exceptions from either call are logged here instead of reaching the service
 * host.
 */
#include "verityd/srvc-impl.h"

#include "commonlib/log/error-line.h"
#include "commonlib/log/logger.h"
#include "verityd/reporter.h"
#include "verityd/settings.h"

namespace verityd {

CVeritySrvcImpl::CVeritySrvcImpl() : ob::CSrvcBase<CVeritySrvcImpl>(kServiceName, kEventSource) {}

void CVeritySrvcImpl::Init(DWORD, LPWSTR*) {
  ob_log::Info("Initialization integrity checking server...");
  CVeritydSettings::Instance();
  m_verityd = std::make_unique<CVerityd>();
  ob_log::Info("Initialization completed.");
}

void CVeritySrvcImpl::DoMain() {
  ob_log::Info("Starting integrity checking server...");
  try {
    m_verityd->Start();
  } catch (const std::exception& e) {
    ob_log::LogError(e);
    return;
  }
  ob_log::Info("Server stopped successfully.");
}

void CVeritySrvcImpl::DoStop() {
  ob_log::Info("Stopping integrity checking server...");
  try {
    // A stop that comes before Init has made the object finds none and does nothing.
    if (m_verityd) m_verityd->Stop();
  } catch (const std::exception& e) {
    ob_log::LogError(e);
  }
}

}  // namespace verityd
