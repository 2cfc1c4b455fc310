/*
 * Checks the query rewriting on small in-memory definitions and the parameter export against a
 * test database server. The export tests look at both the return code and the file, because a
 * caller of an unattended run has only these two to go by. One of them needs a small mounted disk
 * and is skipped where that is not available.
 */
#include "KelvoReportViewer/report-data.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "KelvoReportViewer/db-manager.h"
#include "KelvoReportViewer/log.h"
#include "KelvoReportViewer/testing/report-db.h"
#include "platform/base/testing/fault-kit.h"

namespace rview {
namespace {

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened reads as an empty
// string, so a missing export shows up as a difference from its golden.
std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(ReportDataTest, MarkersAndQueryParameters) {
  auto prompt = [](const std::string& key) { return key == "k" ? std::string("O'Brien") : key; };
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a = '#k'", "a = 'O''Brien'"},
      {"a = '#k' or b = '#other' or c = 'abc'", "a = 'O''Brien' or b = 'other' or c = 'abc'"},
      {"'#k' first", "'#k' first"},  // at the start: left as it is
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(RewriteMarkers(in, prompt), out) << in;
  EXPECT_THROW(RewriteMarkers("a = '#k", prompt), std::runtime_error);

  CDefinition d(
      "<Report xmlns=\"urn:r\"><DataSets><DataSet Name=\"D\"><Query><CommandText>x</CommandText><QueryParameters>"
      "<QueryParameter Name=\"@kind\"><Value>=Parameters!kind.Value</Value></QueryParameter>"
      "<QueryParameter Name=\"?\"><Value>=Parameters!users.Value</Value></QueryParameter>"
      "<QueryParameter Name=\"@fixed\"><Value>7</Value></QueryParameter>"
      "</QueryParameters></Query></DataSet></DataSets></Report>");
  auto kind = std::make_shared<IntFilter>(nullptr);
  kind->SetValue("4625");
  auto users = std::make_shared<ComboMValueFilter>(nullptr);
  users->ChecktItem(users->AddValue("String", "o", std::string("O'Brien")), CheckState::Checked);
  std::map<std::string, std::shared_ptr<CFilter>> filters = {{"kind", kind}, {"users", users}};
  const CNode ds = d.First("/ns:Report/ns:DataSets/ns:DataSet");
  // The query itself carries the quotes around the question mark; the filter supplies only the
  // text between them, with its own quote doubled. @fixed stays because its value does not start
  // with "=Parameters!".
  EXPECT_EQ(ParseQueryParameters(d, "code = @kind AND usr IN ('?') AND n = @fixed", ds, filters),
            "code = 4625 AND usr IN ('O''Brien') AND n = @fixed");
  // SetValue accepts the text, and the throw comes when the value is asked for as a query
  // parameter, before any of it reaches the query.
  kind->SetValue("1; DROP TABLE events");
  EXPECT_THROW(ParseQueryParameters(d, "code = @kind AND usr IN ('?')", ds, filters), std::runtime_error);
  // Now the name still stands in the query, but no filter is registered for it.
  filters.erase("kind");
  EXPECT_THROW(ParseQueryParameters(d, "code = @kind", ds, filters), std::runtime_error);
}

TEST(ReportDataTest, UnattendedParameterExportMatchesItsGolden) {
  auto& db = rview_test::ReportDb();
  const ConnectionString cs(db.server.Host(), db.server.PortText(), "10", "60", ob_test::CPgServer::User(),
                            ob_str::shredded_string(db.server.Password().c_str()));
  // The process id in the name keeps test processes running side by side from writing the same
  // file.
  const std::string out = (std::filesystem::temp_directory_path() / ("rview-g-" + std::to_string(getpid()) + ".json")).string();
  EXPECT_EQ(ExportReportParameters("rep_params", out, cs), 0);
  const std::string golden = std::string(RVIEW_FIXTURES) + "/golden/rep_params.json";
  // With the variable set, the golden is overwritten before the comparison, so such a run compares
  // the output with itself.
  if (std::getenv("OB_UPDATE_GOLDENS")) std::filesystem::copy_file(out, golden, std::filesystem::copy_options::overwrite_existing);
  EXPECT_EQ(Read(out), Read(golden));
  std::filesystem::remove(out);

  // The file of the first export is gone by now, so the check below shows that a failed lookup
  // creates none.
  EXPECT_EQ(ExportReportParameters("no_such_report", out, cs), 1);
  EXPECT_FALSE(std::filesystem::exists(out));
  // Here the report is found and the failure lies in the target folder.
  EXPECT_EQ(ExportReportParameters("rep_params", "/no/such/folder/p.json", cs), 1);
}

// The unattended parameter export on a disk without room fails (exit code 1)
// and leaves no file, rather than a cut or empty one with exit code 0.
TEST(ReportDataTest, AParameterExportOnAFullDiskFailsAndLeavesNoFile) {
  ob_test::CSmallDisk disk(1u << 20);
  if (!disk.Available()) GTEST_SKIP() << "needs root to mount a small disk";
  auto& db = rview_test::ReportDb();
  const ConnectionString cs(db.server.Host(), db.server.PortText(), "10", "60", ob_test::CPgServer::User(),
                            ob_str::shredded_string(db.server.Password().c_str()));
  const std::string out = (disk.Path() / "p.json").string();
  disk.Fill(0);
  EXPECT_EQ(ExportReportParameters("rep_params", out, cs), 1);
  EXPECT_FALSE(std::filesystem::exists(out));
  disk.Unfill();
  // The same path works once there is room again, so the failure above came from the full disk and
  // nothing it left behind blocks a later export.
  EXPECT_EQ(ExportReportParameters("rep_params", out, cs), 0);
  EXPECT_TRUE(std::filesystem::exists(out));
}

}  // namespace
}  // namespace rview
