// The report databases on the shared PostgreSQL test server: "tvdb" with the
// options (Language 1), the reports split into Base64 pieces stored out of
// order, their texts in two languages, and an update_partakers that records its
// arguments; "velmordb" with the log collector's audit events.
#pragma once

#include <string>

#include "bidet/testing/pg_server.h"
#include "commonlib/shredder.h"

namespace rview_test {

struct CReportDb {
  ob_test::CPgServer& server;
  // The report definition stored under a key (the file's text).
  std::string definition;
};

// Made once per process.
CReportDb& ReportDb();

}  // namespace rview_test
