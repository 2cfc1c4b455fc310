/*
 * Checks the command line parser through its public results: a table of argument lists with the
 * options each must yield, then the exact usage text and the output paths derived from parsed
 * arguments. Each table row builds a fresh Arguments, so no option carries over from one row to
 * the next.
 */
#include "KelvoReportViewer/arguments.h"

#include <gtest/gtest.h>

namespace rview {
namespace {

// A row checks just the options it lists; others may be present unnoticed. Since "-" marks
// absence, a row cannot expect that text as a value.
struct Case {
  std::vector<std::string> args;
  std::map<std::string, std::string> expected;  // option -> value; "-" absent
  std::string format;
  bool getParams;
};

TEST(ArgumentsTest, CommandLinesParseAsTheTableSays) {
  // In the row with "a=o" the word splits into two pieces, so the second, o, becomes the pending
  // name and takes "file", while a is never stored.
  const std::vector<Case> cases = {
      {{"-r", "audit"}, {{"r", "audit"}, {"o", "-"}}, "PDF", false},
      {{"-R", "audit"}, {{"r", "audit"}}, "PDF", false},
      {{"--r=audit"}, {{"r", "audit"}}, "PDF", false},
      {{"/r", "'audit'"}, {{"r", "audit"}}, "PDF", false},
      {{"-r='a=b'"}, {{"r", "a=b"}}, "PDF", false},
      {{"-r"}, {{"r", "true"}}, "PDF", false},
      {{"-r", "one", "-r", "two"}, {{"r", "one"}}, "PDF", false},
      {{"-g", "false", "-r", "x", "-f", "XLS"}, {{"g", "false"}, {"f", "json"}}, "json", true},
      {{"-g", "-r", "x"}, {{"g", "true"}, {"r", "x"}}, "json", true},
      {{"stray", "-o", "-r", "x"}, {{"o", "true"}, {"r", "x"}}, "PDF", false},
      {{"a=o", "file"}, {{"o", "file"}, {"a", "-"}}, "PDF", false},
      {{"-f", ""}, {{"f", ""}}, "PDF", false},
      {{"-i", "-r"}, {{"i", "true"}, {"r", "true"}}, "PDF", false},
      {{"-r", "''"}, {{"r", ""}}, "PDF", false},
      {{"/R=x", "/o", "/tmp/out.pdf"}, {{"r", "x"}, {"o", "/tmp/out.pdf"}}, "PDF", false},
      {{"-o", "-x"}, {{"o", "true"}, {"x", "true"}}, "PDF", false},
  };
  for (const Case& c : cases) {
    const Arguments a(c.args);
    // The joined words identify the failing row in the message.
    std::string line;
    for (const auto& s : c.args) line += s + " ";
    for (const auto& [name, value] : c.expected) {
      if (value == "-") {
        EXPECT_FALSE(a.Get(name)) << line << name;
      } else {
        // The placeholder keeps a missing option apart from one stored empty, which the rows with
        // "" and "''" expect.
        EXPECT_EQ(a.Get(name).value_or("<none>"), value) << line << name;
      }
    }
    EXPECT_EQ(a.ReportFormat(), c.format) << line;
    EXPECT_EQ(a.GetParams(), c.getParams) << line;
  }
}

TEST(ArgumentsTest, UsageBytesAndDefaultOutputNames) {
  // Compares every byte, including the line break order, line feed before carriage return.
  EXPECT_EQ(Arguments::HelpStr(),
            "Usage:\n\r"
            "  -h\tprints help\n\r"
            "  -r\treport name\n\r"
            "  -i\tinstance id\n\r"
            "  -f\treport format (PDF by default)\n\r"
            "  -o\tout file name (same as report name by default)\n\r"
            "  -g\tputs report parameters into output file in json format (does not generate report)\n\r"
            "  -p\tparameters file name. generates report using specified report parameters\n\r"
            "\n\r"
            "To generate report with default parameters - run KelvoReportViewer.exe -r <report_name> -o <out_file>\n\r"
            "To get report parameters - run KelvoReportViewer.exe -g -r <report_name> -o <parameters_file>\n\r"
            "To generate report with specific parameters - run KelvoReportViewer.exe -r <report_name> -o <out_file> "
            "-p <parameters_file>\n\r");
  // No format is given, so the default PDF supplies the extension, in lower case.
  EXPECT_EQ(DefaultOutputFile(Arguments({"-r", "audit"}), "/opt/kelvo"), "/opt/kelvo/audit.pdf");
  EXPECT_EQ(DefaultOutputFile(Arguments({"-r", "audit", "-f", "EXCEL"}), "/opt/kelvo"), "/opt/kelvo/audit.excel");
  // The explicit PDF loses to -g, so the extension is json.
  EXPECT_EQ(DefaultOutputFile(Arguments({"-g", "-r", "audit", "-f", "PDF"}), "/opt/kelvo"), "/opt/kelvo/audit.json");
  EXPECT_EQ(DefaultOutputFile(Arguments({"-r", "audit", "-o", "/tmp/x.pdf"}), "/opt/kelvo"), "/tmp/x.pdf");
}

}  // namespace
}  // namespace rview
