// The stand-in of the virtual-disk library: the nine entry points over image files
// of a host sandbox under the machine root.
//
// A host is the folder <machine root>/vdisk-hosts/<server>/. Its file "host.conf"
// holds lines "key=value": user, password, thumbprint and port (902 when absent)
// that a connection must match, and optionally fail_write=N, which makes the N-th
// write of the process fail with an I/O error (for tests). A disk path
// "[datastore] folder/disk.vmdk" names <host>/datastores/<datastore>/folder/disk.vmdk.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/base/system.h"
#include "vixdisk-api/vix-disk-lib.h"
#include "vmdk.h"

// What a connect handle points at. Connect fills it after all checks, Open builds disk paths from
// host, and Write compares failWrite with the process-wide write count; 0 there lets all writes
// through.
struct VixDiskConnection {
  std::filesystem::path host;
  std::uint64_t failWrite = 0;
};

struct VixDiskDisk {
  std::unique_ptr<vdisk::CImage> image;
  // Borrowed, not owned: Write reads failWrite through this pointer, so the connection has to stay
  // connected for as long as the disk is written to.
  VixDiskConnection* connection = nullptr;
  VixDiskLibInfo info{};
};

namespace {

// Guards the two globals below. Connections and disks have no lock of their own, so calls on one
// disk must not overlap.
std::mutex g_lock;
bool g_initialised = false;
std::uint64_t g_writes = 0;

// Runs an entry point's work and turns a failure into its error value; the detail
// goes to standard error, as the library's own log would have it.
template <typename F>
VixError Guarded(F&& work) {
  // No exception may pass through the C entry points to the caller, so each kind ends here as a
  // value. std::bad_alloc derives from std::exception and has to be caught before it.
  try {
    work();
    return VIX_OK;
  } catch (const vdisk::Failure& f) {
    std::fprintf(stderr, "vdisk-standin: %s\n", f.detail.c_str());
    return f.value;
  } catch (const std::bad_alloc&) {
    return vdisk::kFailed;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vdisk-standin: %s\n", e.what());
    return vdisk::kFailed;
  }
}

// Accepts one path component only, since the callers append the name to a folder: "host-a" passes,
// while "../host-a" fails on its slash.
bool IsPlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\\') == std::string::npos;
}

std::map<std::string, std::string> ReadHostConf(const std::filesystem::path& file) {
  std::ifstream in(file);
  // A server without a folder, or with a folder but no readable host.conf, is reported as an
  // unknown host.
  if (!in) vdisk::Fail(vdisk::kUnknownHost, "no host configuration " + file.string());
  std::map<std::string, std::string> values;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto eq = line.find('=');
    if (line.empty() || line[0] == '#' || eq == std::string::npos) continue;
    // The split is at the first '=', so "password=a=b" gives the value "a=b". Spaces are kept on
    // both sides, and a repeated key takes its last value.
    values[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return values;
}

// Null reads as empty, which lets an omitted parameter match a key the host leaves out.
std::string Text(const char* s) { return s ? s : ""; }

// "[datastore] folder/disk.vmdk" below the host's datastores; nothing may climb out.
std::filesystem::path DiskPath(const std::filesystem::path& host, const std::string& path) {
  if (path.size() < 3 || path[0] != '[') vdisk::Fail(vdisk::kInvalidArgument, "disk path \"" + path + "\" has no datastore");
  const auto close = path.find(']');
  if (close == std::string::npos) vdisk::Fail(vdisk::kInvalidArgument, "disk path \"" + path + "\" has no datastore");
  const std::string store = path.substr(1, close - 1);
  std::string rest = path.substr(close + 1);
  while (!rest.empty() && rest.front() == ' ') rest.erase(0, 1);
  // A rest that begins with '/' has to be refused here, because appending a root component to a
  // path replaces everything before it.
  if (!IsPlainName(store) || rest.empty() || rest.front() == '/')
    vdisk::Fail(vdisk::kPathRefused, "disk path \"" + path + "\" is not allowed");
  std::filesystem::path out = host / "datastores" / store;
  // For "[ds1] vm/a.vmdk" the store is "ds1" and the parts "vm" and "a.vmdk" are appended in turn.
  // Any ".." is refused, even in "vm/../a.vmdk", which would stay inside the datastore.
  for (const auto& part : std::filesystem::path(rest)) {
    const std::string p = part.string();
    if (p.empty() || p == ".") continue;
    if (p == "..") vdisk::Fail(vdisk::kPathRefused, "disk path \"" + path + "\" leaves its datastore");
    out /= part;
  }
  return out;
}

}  // namespace

extern "C" {

VixError VixDiskLib_InitEx(uint32_t majorVersion, uint32_t, VixDiskLibLogFunc, VixDiskLibLogFunc, VixDiskLibLogFunc,
                           const char*, const char*) {
  // Only the major version decides; the minor version, the log functions and the folders are
  // ignored. A repeated call just sets the flag again.
  if (majorVersion != 1) return vdisk::kInvalidArgument;
  std::lock_guard lock(g_lock);
  g_initialised = true;
  return VIX_OK;
}

VixError VixDiskLib_Connect(const VixDiskLibConnectParams* params, VixDiskLibConnection* connection) {
  return Guarded([&] {
    {
      // The inner scope releases the lock before the host's files are read.
      std::lock_guard lock(g_lock);
      if (!g_initialised) vdisk::Fail(vdisk::kNotInitialized, "connect before initialisation");
    }
    if (!params || !connection) vdisk::Fail(vdisk::kInvalidArgument, "no parameters");
    *connection = nullptr;
    const std::string server = Text(params->serverName);
    if (!IsPlainName(server)) vdisk::Fail(vdisk::kUnknownHost, "host \"" + server + "\" is not known");
    const std::filesystem::path host = platform::MachineRoot() / "vdisk-hosts" / server;
    auto conf = ReadHostConf(host / "host.conf");
    const std::uint32_t port = params->port ? params->port : 902;
    // The ports are compared as text, so host.conf must give plain decimal digits: "0902" would
    // not match 902.
    const std::string wantPort = conf.count("port") ? conf["port"] : "902";
    if (std::to_string(port) != wantPort)
      vdisk::Fail(vdisk::kConnectionRefused, "host \"" + server + "\" does not listen on port " + std::to_string(port));
    if (Text(params->thumbprint) != conf["thumbprint"])
      vdisk::Fail(vdisk::kThumbprintMismatch, "thumbprint mismatch for \"" + server + "\"");
    if (params->credentialType != VIXDISKLIB_CRED_USER_PASSWORD || Text(params->userName) != conf["user"] ||
        Text(params->password) != conf["password"])
      vdisk::Fail(vdisk::kLoginFailed, "login to \"" + server + "\" refused");
    auto c = std::make_unique<VixDiskConnection>();
    c->host = host;
    // Text that does not begin with a number parses as 0, which means that no write fails.
    if (conf.count("fail_write")) c->failWrite = std::strtoull(conf["fail_write"].c_str(), nullptr, 10);
    *connection = c.release();
  });
}

VixError VixDiskLib_Disconnect(VixDiskLibConnection connection) {
  if (!connection) return vdisk::kInvalidHandle;
  delete connection;
  return VIX_OK;
}

VixError VixDiskLib_Open(VixDiskLibConnection connection, const char* path, uint32_t flags, VixDiskLibHandle* disk) {
  return Guarded([&] {
    // From here until success the caller's handle is null, and a failure in OpenImage or DiskPath
    // frees the half-built disk through its unique_ptr.
    if (!connection || !path || !disk) vdisk::Fail(vdisk::kInvalidArgument, "open without connection or path");
    *disk = nullptr;
    if (flags != 0) vdisk::Fail(vdisk::kInvalidArgument, "only writable opens (flags 0) are supported");
    auto d = std::make_unique<VixDiskDisk>();
    d->image = vdisk::OpenImage(DiskPath(connection->host, path));
    d->connection = connection;
    *disk = d.release();
  });
}

VixError VixDiskLib_GetInfo(VixDiskLibHandle disk, VixDiskLibInfo** info) {
  return Guarded([&] {
    if (!disk || !info) vdisk::Fail(vdisk::kInvalidHandle, "no disk");
    // The zeroed block leaves the fields not set below at zero or null. It has to come from the C
    // allocator, because VixDiskLib_FreeInfo releases it with free.
    auto* out = static_cast<VixDiskLibInfo*>(std::calloc(1, sizeof(VixDiskLibInfo)));
    if (!out) vdisk::Fail(vdisk::kFailed, "out of memory");
    out->capacity = disk->image->Capacity();
    out->extentCount = disk->image->ExtentCount();
    *info = out;
  });
}

VixError VixDiskLib_Write(VixDiskLibHandle disk, uint64_t startSector, uint64_t sectorCount, const uint8_t* buffer) {
  return Guarded([&] {
    if (!disk || (!buffer && sectorCount)) vdisk::Fail(vdisk::kInvalidArgument, "write without disk or buffer");
    const std::uint64_t capacity = disk->image->Capacity();
    // Comparing with the remaining room avoids a sum that could wrap around. With capacity 100, a
    // write of 20 sectors at 90 is refused, as 20 is more than 10.
    if (startSector > capacity || sectorCount > capacity - startSector)
      vdisk::Fail(vdisk::kOutOfRange, "write of " + std::to_string(sectorCount) + " sectors at " +
                                          std::to_string(startSector) + " passes the capacity " +
                                          std::to_string(capacity));
    std::uint64_t n;
    {
      std::lock_guard lock(g_lock);
      // Counted only after the checks above, so a refused write takes no number. The first
      // accepted write of the process is number 1, whichever disk it goes to.
      n = ++g_writes;
    }
    // Equality makes one write fail, not all later ones: with fail_write=3 the third fails before
    // it reaches the image and the fourth is carried out.
    if (disk->connection->failWrite != 0 && n == disk->connection->failWrite)
      vdisk::Fail(vdisk::kIoError, "write " + std::to_string(n) + " fails as the host asks", EIO);
    disk->image->Write(startSector, sectorCount, buffer);
  });
}

void VixDiskLib_FreeInfo(VixDiskLibInfo* info) { std::free(info); }

VixError VixDiskLib_Close(VixDiskLibHandle disk) {
  if (!disk) return vdisk::kInvalidHandle;
  // Ownership is taken before the flush, so the handle is gone even when Flush fails and that
  // error is returned; the caller must not close it again.
  std::unique_ptr<VixDiskDisk> owned(disk);
  return Guarded([&] { owned->image->Flush(); });
}

char* VixDiskLib_GetErrorText(VixError error, const char*) {
  // The cast drops the upper half of the value, where vdisk::Fail keeps the system's error number.
  // The copy belongs to the caller until VixDiskLib_FreeErrorText.
  return ::strdup(vdisk::ErrorText(static_cast<std::uint32_t>(error)));
}

void VixDiskLib_FreeErrorText(char* text) { std::free(text); }

}  // extern "C"
