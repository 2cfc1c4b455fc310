// The program "KelvoForest": copies the security settings of one authentication
// server to others, as a wizard or silently from the command line.
#include <string>
#include <vector>

#include "KelvoForest/options.h"
#include "KelvoForest/run.h"
#include "commonlib/utf8.h"

int main(int argc, char** argv) {
  std::vector<std::wstring> words;
  for (int i = 1; i < argc; ++i) words.push_back(FromUtf8(argv[i]));
  // Other users can read a process's arguments: the passwords go at once.
  forest::WipePasswordArguments(argc, argv);
  forest::CRunServices services = forest::ProcessServices();
  return forest::Run(std::move(words), services);
}
