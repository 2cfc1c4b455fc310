// A console tool as the configuration page's tests see it: a program with a
// version block (the page looks for one) that writes the path it runs from and
// the arguments it was started with, one a line, into "<its own path>.args".
#include <filesystem>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
  const std::string record = self.string() + ".args";
  {
    std::ofstream out(record + ".part");
    out << self.string() << "\n";
    for (int i = 1; i < argc; ++i) out << argv[i] << "\n";
  }
  std::filesystem::rename(record + ".part", record);
  return 0;
}
