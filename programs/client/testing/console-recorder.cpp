// The console as the client's tests see it: a program with a version block, as
// the client looks for one, that writes the arguments it was started with, one
// a line, into "<its own path>.args" and ends.
#include <fstream>
#include <string>

int main(int argc, char** argv) {
  std::ofstream out(std::string(argv[0]) + ".args");
  for (int i = 1; i < argc; ++i) out << argv[i] << "\n";
  return 0;
}
