// Runs a program as a child process for a test: its arguments, the text it gets
// on standard input, and what it printed on standard output and standard error
// with its exit status. The child inherits the test's environment (its machine
// root included).
#pragma once

#include <string>
#include <vector>

namespace ob_test {

struct ProgramRun {
  int status = -1;  // exit status, or 128 + signal number
  std::string out;
  std::string err;
};

ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::string& input = {});

}  // namespace ob_test
