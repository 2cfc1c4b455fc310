#include "instact/instact.h"
#include "platform/base/program-info.h"

int main(int argc, char** argv) {
  // Answered before the action's log or anything else is touched.
  if (const auto status = platform::AnswerHelpOrVersion(argc, argv, "instact", instact::Usage())) return *status;
  return instact::Main(argc, argv);
}
