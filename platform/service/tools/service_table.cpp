#include "platform/service/tools/service_table.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <fcntl.h>
#include <unistd.h>

namespace platform::svc {
namespace {

constexpr DWORD kTableVersion = 1;

struct CTableFile {
  DWORD version = kTableVersion;
  std::vector<CServiceConfig> services;
  template <typename Io>
  void Fields(Io& io) {
    io(version), io(services);
  }
};

class CFileServiceTable final : public IServiceTable {
 public:
  std::vector<CServiceConfig> Load() override {
    std::ifstream in(Path(), std::ios::binary);
    if (!in) return {};
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    CTableFile file;
    try {
      CWireReader reader(bytes);
      reader(file);
      reader.End();
    } catch (const CWireError&) {
      // A table that does not read whole is kept aside, never overwritten blindly.
      std::rename(Path().c_str(), (Path() + ".bad").c_str());
      return {};
    }
    return file.services;
  }

  void Put(const CServiceConfig& config) override {
    std::vector<CServiceConfig> all = Load();
    std::erase_if(all, [&](const CServiceConfig& c) { return FoldCase(c.name) == FoldCase(config.name); });
    all.push_back(config);
    Save(all);
  }

  void Remove(const std::wstring& name) override {
    std::vector<CServiceConfig> all = Load();
    std::erase_if(all, [&](const CServiceConfig& c) { return FoldCase(c.name) == FoldCase(name); });
    Save(all);
  }

 private:
  void Save(const std::vector<CServiceConfig>& services) {
    CTableFile file;
    file.services = services;
    CWireWriter writer;
    writer(file);
    const std::string tmp = Path() + ".tmp";
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("cannot write the service table");
    const std::string& bytes = writer.Bytes();
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    const bool ok = done == bytes.size() && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok || std::rename(tmp.c_str(), Path().c_str()) != 0) {
      ::unlink(tmp.c_str());
      throw std::runtime_error("cannot write the service table");
    }
  }

  static std::string Path() { return SupervisorFolder() + "/table.bin"; }
};

}  // namespace

std::unique_ptr<IServiceTable> OpenServiceTable() { return std::make_unique<CFileServiceTable>(); }

}  // namespace platform::svc
