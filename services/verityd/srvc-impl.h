// The service body of verityd on the common service host: it makes the
// settings and the working object at start, runs the check loop and stops it.
#pragma once

#include <memory>

#include "commonlib/sys/srvc-base.h"
#include "verityd/verityd.h"

namespace verityd {

inline constexpr const wchar_t* kServiceName = L"verityd";

class CVeritySrvcImpl : public ob::CSrvcBase<CVeritySrvcImpl> {
 public:
  CVeritySrvcImpl();

 protected:
  void Init(DWORD argc, LPWSTR* argv) override;
  void DoMain() override;
  void DoStop() override;

 private:
  std::unique_ptr<CVerityd> m_verityd;
};

}  // namespace verityd
