/*
 * Stores generic credentials as one file per target in a folder of the calling user. Writing,
 * reading and deleting all pass through FileOf, which turns the target into a file name and checks
 * the folder before a credential file is touched. A write builds the record in memory, puts it
 * into a temporary file and renames that over the target's file; a read checks the file, parses
 * the same layout and returns one heap block that has to go back through CredFree. These calls
 * report failure as FALSE with the code in SetLastError, while the user name parser returns its
 * code directly and uses no file.
 */
#include "platform/credentials/credentials.h"

#include <boost/algorithm/hex.hpp>
#include <iterator>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/errors.h"
#include "platform/base/replace-file.h"
#include "platform/base/system.h"
#include "platform/base/utf16.h"
#include "platform/base/unique-fd.h"

namespace {

// Stays below the 255 bytes Linux file systems commonly allow for a file name.
constexpr std::size_t kMaxFileName = 240;
constexpr std::uint32_t kFileMagic = 0x3152434Bu;  // "KCR1"

using CFd = platform::CUniqueFd;

BOOL Fail(DWORD code) {
  SetLastError(code);
  return FALSE;
}

// To be called before anything else can change errno. In a return statement it runs before the
// local descriptors are closed.
BOOL FailErrno() { return Fail(platform::Win32FromErrno(errno)); }

// The file name of a target: safe characters kept, every other UTF-16 unit as
// "%XXXX", so no name can reach outside the folder or collide with another.
std::optional<std::string> FileNameOf(LPCWSTR target) {
  if (target == nullptr || *target == 0) return std::nullopt;
  const std::wstring name(target);
  if (name.size() > CRED_MAX_GENERIC_TARGET_NAME_LENGTH) return std::nullopt;
  // With this prefix no target gives ".", ".." or a name starting with ".new-", which UserFolder
  // would remove as a leftover.
  std::string out = "g-";
  for (char16_t unit : platform::utf16::Encode(name)) {
    // The percent sign is not in the list and is escaped itself, which keeps names distinct: "/"
    // becomes "%002F" and "%" becomes "%0025".
    const bool plain = (unit >= u'a' && unit <= u'z') || (unit >= u'A' && unit <= u'Z') ||
                       (unit >= u'0' && unit <= u'9') || unit == u'.' || unit == u'-' || unit == u'_';
    if (plain) {
      out += static_cast<char>(unit);
    } else {
      out += '%';
      const unsigned char bytes[2] = {static_cast<unsigned char>(unit >> 8), static_cast<unsigned char>(unit & 0xFF)};
      boost::algorithm::hex(bytes, bytes + 2, std::back_inserter(out));
    }
    // An escaped unit takes five bytes, so 47 of them fit behind the prefix (2 + 235 = 237) and a
    // 48th makes 242, which is refused. Cutting the name short instead could make two targets
    // share a file.
    if (out.size() > kMaxFileName) return std::nullopt;
  }
  return out;
}

// The calling user's folder, made on first use with mode 0700. A folder that is
// not a plain directory owned by the caller, or that others may enter, is refused:
// the store must not put a credential where someone else can read or swap it.
std::optional<std::string> UserFolder(DWORD* error) {
  std::string folder;
  try {
    folder = (platform::MachineFolder("credentials") / std::to_string(::geteuid())).native();
  } catch (...) {
    *error = ERROR_PATH_NOT_FOUND;
    return std::nullopt;
  }
  // EEXIST is the normal case after the first use; the checks below decide whether what exists is
  // acceptable.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    *error = platform::Win32FromErrno(errno);
    return std::nullopt;
  }
  struct stat st {};
  // lstat looks at the entry itself, so a symbolic link is seen as a link and fails the directory
  // test.
  if (::lstat(folder.c_str(), &st) != 0) {
    *error = platform::Win32FromErrno(errno);
    return std::nullopt;
  }
  // The mask 077 covers all group and other bits: mode 0750 leaves 050 and is refused, 0700 leaves
  // 0.
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
    *error = ERROR_ACCESS_DENIED;
    return std::nullopt;
  }
  // The first use in a process clears what killed writers left: each such file
  // holds a whole credential with its secret, so it is wiped, then removed.
  static std::mutex lock;
  // Allocated and never deleted, so the set still exists if a destructor running at process exit
  // uses the store.
  static std::set<std::string>* cleaned = new std::set<std::string>();
  std::lock_guard guard(lock);
  // insert reports true only the first time a folder is seen, so the cleanup runs once per folder
  // and process. Other threads wait at the lock until it is done. The prefix must match the
  // temporary name in CredWriteW.
  if (cleaned->insert(folder).second) {
    platform::RemoveLeftoverTemps(folder, [](const std::string& name) { return name.rfind(".new-", 0) == 0; }, true);
  }
  return folder;
}

// Overwrites what a failed write put into its temporary file before it goes.
void WipeAndRemove(int fd, const std::string& path, std::size_t written) {
  // written is the count of bytes that reached the file. pwrite starts at offset 0 whatever the
  // file position is, and its result is dropped because the file is removed either way.
  const std::vector<char> zeros(written, '\0');
  if (written != 0) (void)!::pwrite(fd, zeros.data(), zeros.size(), 0);
  ::unlink(path.c_str());
}

// The file that holds a target's credential, and the folder it lives in;
// ERROR_SUCCESS or the error the calling function fails with.
DWORD FileOf(LPCWSTR target, std::string* folder, std::string* path) {
  // The name is checked first, so an unusable target does not create the folder. The two outputs
  // are set only on success.
  const auto file = FileNameOf(target);
  if (!file) return ERROR_INVALID_PARAMETER;
  DWORD error = 0;
  const auto user = UserFolder(&error);
  if (!user) return error;
  *folder = *user;
  *path = *user + "/" + *file;
  return ERROR_SUCCESS;
}

// Lowest byte first on any machine, as TakeU32 expects: 5 is stored as 05 00 00 00.
void PutU32(std::vector<BYTE>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<BYTE>(v >> (8 * i)));
}

// pos must not be past the end, or the subtraction would wrap. When fewer than four bytes are
// left, pos and v stay as they were.
bool TakeU32(const std::vector<BYTE>& in, std::size_t& pos, std::uint32_t& v) {
  if (in.size() - pos < 4) return false;
  v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(in[pos + i]) << (8 * i);
  pos += 4;
  return true;
}

// Wipes a byte vector's contents before it goes away.
struct CWipe {
  // A reference, so the guard must be declared after its vector: it is then destroyed first, while
  // the bytes still exist. It covers the size at that moment, on every way out of the function.
  std::vector<BYTE>& bytes;
  ~CWipe() {
    if (!bytes.empty()) explicit_bzero(bytes.data(), bytes.size());
  }
};

// One block handed out by CredReadW: a header with the block's size (for the
// wipe in CredFree), then the record, the strings and the blob.
struct alignas(std::max_align_t) CBlockHeader {
  // Counts the whole block, this header included. The alignment of the struct makes its size a
  // multiple of the strictest one, so the record right behind it is aligned too.
  std::size_t size;
};

}  // namespace

BOOL CredWriteW(const CREDENTIALW* credential, DWORD flags) {
  if (flags != 0) return Fail(ERROR_INVALID_FLAGS);
  if (credential == nullptr || credential->Type != CRED_TYPE_GENERIC) return Fail(ERROR_INVALID_PARAMETER);
  if (credential->Persist < CRED_PERSIST_SESSION || credential->Persist > CRED_PERSIST_ENTERPRISE)
    return Fail(ERROR_INVALID_PARAMETER);
  // The record has no place for attributes, so a credential with some is refused instead of being
  // stored without them.
  if (credential->CredentialBlobSize > CRED_MAX_CREDENTIAL_BLOB_SIZE ||
      (credential->CredentialBlobSize != 0 && credential->CredentialBlob == nullptr) ||
      credential->AttributeCount != 0)
    return Fail(ERROR_INVALID_PARAMETER);
  std::string folder, path;
  if (DWORD e = FileOf(credential->TargetName, &folder, &path); e != ERROR_SUCCESS) return Fail(e);

  std::vector<BYTE> data;
  CWipe wipe{data};
  // The five fixed fields take 20 bytes, which leaves room for six units of user name. A longer
  // name can move the buffer, but at the latest when the blob is inserted, so no discarded buffer
  // holds blob bytes. Keep the blob last for that reason.
  data.reserve(32 + credential->CredentialBlobSize);
  PutU32(data, kFileMagic);
  PutU32(data, credential->Flags);
  PutU32(data, credential->Persist);
  // A null user name is stored as an empty one and comes back from CredReadW as an empty string,
  // not as null.
  const std::u16string user = credential->UserName ? platform::utf16::Encode(credential->UserName) : u"";
  // Counts UTF-16 units, not bytes: "ab" stores 2 and then four bytes.
  PutU32(data, static_cast<std::uint32_t>(user.size()));
  for (char16_t c : user) {
    data.push_back(static_cast<BYTE>(c));
    data.push_back(static_cast<BYTE>(c >> 8));
  }
  PutU32(data, credential->CredentialBlobSize);
  data.insert(data.end(), credential->CredentialBlob, credential->CredentialBlob + credential->CredentialBlobSize);

  // A new file beside the old one, owner-only from its creation, then renamed
  // over it: no moment where the credential is readable by others or half written.
  std::string temp = folder + "/.new-XXXXXX";
  // Writes the chosen name into temp, which the cleanup and the rename use. The file is in the
  // target's own folder because rename cannot cross file systems.
  const int raw = ::mkostemp(temp.data(), O_CLOEXEC);
  if (raw < 0) return FailErrno();
  {
    CFd fd(raw);
    // Held while written: a file of a writer killed midway is told by its lock.
    platform::MarkTempFileInUse(fd.Get());
    std::size_t done = 0;
    bool ok = ::fchmod(fd.Get(), 0600) == 0;
    // write may take only part of the data, so done moves on by what was accepted; a call
    // interrupted by a signal is repeated.
    while (ok && done < data.size()) {
      const ssize_t n = ::write(fd.Get(), data.data() + done, data.size() - done);
      if (n < 0 && errno == EINTR) continue;
      ok = n > 0;
      if (ok) done += static_cast<std::size_t>(n);
    }
    // The data is flushed before the rename, so that a crash does not leave the target's name on a
    // file whose contents never reached the disk.
    ok = ok && ::fsync(fd.Get()) == 0;
    if (!ok) {
      // Kept because the calls in WipeAndRemove can change errno.
      const int saved = errno;
      WipeAndRemove(fd.Get(), temp, done);
      return Fail(platform::Win32FromErrno(saved));
    }
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int saved = errno;
    ::unlink(temp.c_str());
    return Fail(platform::Win32FromErrno(saved));
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL CredReadW(LPCWSTR target_name, DWORD type, DWORD flags, PCREDENTIALW* credential) {
  // Once the out pointer is known to be there it is set to null, so each later failure leaves the
  // caller with null.
  if (credential == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  *credential = nullptr;
  if (flags != 0) return Fail(ERROR_INVALID_FLAGS);
  // CredWriteW accepts no other type, so one cannot exist here and the answer is "not found".
  if (type != CRED_TYPE_GENERIC) return Fail(ERROR_NOT_FOUND);
  std::string folder, path;
  if (DWORD e = FileOf(target_name, &folder, &path); e != ERROR_SUCCESS) return Fail(e);

  // O_NOFOLLOW makes the open fail when the file name itself is a symbolic link.
  CFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.Get() < 0) return errno == ENOENT ? Fail(ERROR_NOT_FOUND) : FailErrno();
  struct stat st {};
  // Asks the open descriptor and not the path, so the owner and mode tested belong to the very
  // file that is read.
  if (::fstat(fd.Get(), &st) != 0) return FailErrno();
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
    return Fail(ERROR_ACCESS_DENIED);
  // Limits the allocation below, whose size comes from the file.
  if (st.st_size > static_cast<off_t>(64 * 1024)) return Fail(ERROR_INVALID_DATA);
  std::vector<BYTE> data(static_cast<std::size_t>(st.st_size));
  CWipe wipe{data};
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::read(fd.Get(), data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // An end of file before st_size bytes means the file became shorter after fstat; the part read
    // so far is not used.
    if (n <= 0) return n < 0 ? FailErrno() : Fail(ERROR_INVALID_DATA);
    done += static_cast<std::size_t>(n);
  }

  std::size_t pos = 0;
  std::uint32_t magic = 0, cred_flags = 0, persist = 0, user_units = 0, blob_size = 0;
  // Fields are taken in the order CredWriteW puts them. The remaining bytes are halved instead of
  // doubling user_units, which could wrap in 32 bits for a damaged count.
  if (!TakeU32(data, pos, magic) || magic != kFileMagic || !TakeU32(data, pos, cred_flags) ||
      !TakeU32(data, pos, persist) || !TakeU32(data, pos, user_units) || (data.size() - pos) / 2 < user_units)
    return Fail(ERROR_INVALID_DATA);
  std::u16string user_utf16;
  for (std::uint32_t i = 0; i < user_units; ++i, pos += 2)
    user_utf16 += static_cast<char16_t>(data[pos] | (data[pos + 1] << 8));
  // The blob must fill the rest exactly, so both a cut-off file and one with extra bytes are
  // refused.
  if (!TakeU32(data, pos, blob_size) || data.size() - pos != blob_size) return Fail(ERROR_INVALID_DATA);

  const std::wstring target(target_name);
  const std::wstring user = platform::utf16::Decode(user_utf16);
  // Layout: header, record, target, user name, blob. Each string has room for its terminator: "ab"
  // and "c" take 3 + 2 characters. The blob comes last because bytes need no alignment, while a
  // blob of odd length before the strings would misalign them.
  const std::size_t size = sizeof(CBlockHeader) + sizeof(CREDENTIALW) +
                           (target.size() + 1 + user.size() + 1) * sizeof(wchar_t) + blob_size;
  // Zeroed memory leaves the record's fields that are not set below at zero or null.
  auto* base = static_cast<BYTE*>(std::calloc(1, size));
  if (base == nullptr) return Fail(ERROR_NOT_ENOUGH_MEMORY);
  reinterpret_cast<CBlockHeader*>(base)->size = size;
  // The caller gets this address, not the start of the block, so it must not be passed to free
  // directly.
  auto* cred = reinterpret_cast<CREDENTIALW*>(base + sizeof(CBlockHeader));
  auto* text = reinterpret_cast<wchar_t*>(cred + 1);
  cred->Flags = cred_flags;
  cred->Type = CRED_TYPE_GENERIC;
  cred->Persist = persist;
  cred->TargetName = text;
  std::wmemcpy(text, target.c_str(), target.size() + 1);
  text += target.size() + 1;
  cred->UserName = text;
  std::wmemcpy(text, user.c_str(), user.size() + 1);
  text += user.size() + 1;
  cred->CredentialBlobSize = blob_size;
  cred->CredentialBlob = blob_size ? reinterpret_cast<BYTE*>(text) : nullptr;
  if (blob_size) std::memcpy(cred->CredentialBlob, data.data() + pos, blob_size);
  *credential = cred;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL CredDeleteW(LPCWSTR target_name, DWORD type, DWORD flags) {
  if (flags != 0) return Fail(ERROR_INVALID_FLAGS);
  if (type != CRED_TYPE_GENERIC) return Fail(ERROR_NOT_FOUND);
  std::string folder, path;
  if (DWORD e = FileOf(target_name, &folder, &path); e != ERROR_SUCCESS) return Fail(e);
  // Removes the name itself, so a symbolic link there would go without its target being touched.
  if (::unlink(path.c_str()) != 0) return errno == ENOENT ? Fail(ERROR_NOT_FOUND) : FailErrno();
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

void CredFree(PVOID buffer) {
  if (buffer == nullptr) return;
  // Steps back to the header that CredReadW put in front, so only a pointer from CredReadW may be
  // passed. The size is read before the wipe clears it along with the rest.
  auto* base = static_cast<BYTE*>(buffer) - sizeof(CBlockHeader);
  explicit_bzero(base, reinterpret_cast<CBlockHeader*>(base)->size);
  std::free(base);
}

DWORD CredUIParseUserNameW(LPCWSTR userName, LPWSTR user, ULONG userBufferSize, LPWSTR domain,
                           ULONG domainBufferSize) {
  if (userName == nullptr || user == nullptr || domain == nullptr || userBufferSize == 0 || domainBufferSize == 0) {
    return ERROR_INVALID_PARAMETER;
  }
  const std::wstring_view name(userName);
  if (name.size() > CREDUI_MAX_USERNAME_LENGTH) return ERROR_INVALID_ACCOUNT_NAME;
  std::wstring_view userPart, domainPart;
  if (const auto slash = name.find(L'\\'); slash != std::wstring_view::npos) {
    domainPart = name.substr(0, slash);
    userPart = name.substr(slash + 1);
    // Neither side may be empty, and a second backslash, as in "a\b\c", is refused.
    if (domainPart.empty() || userPart.empty() || userPart.find(L'\\') != std::wstring_view::npos ||
        domainPart.size() > CREDUI_MAX_DOMAIN_TARGET_LENGTH) {
      return ERROR_INVALID_ACCOUNT_NAME;
    }
  } else if (const auto at = name.find(L'@'); at != std::wstring_view::npos && at > 0 && at + 1 < name.size()) {
    userPart = name;
  } else {
    return ERROR_INVALID_ACCOUNT_NAME;
  }
  // The extra 1 is the terminator: a user part of five characters needs a buffer of six, and an
  // empty domain still needs one.
  if (userPart.size() + 1 > userBufferSize || domainPart.size() + 1 > domainBufferSize) {
    return ERROR_INSUFFICIENT_BUFFER;
  }
  // wstring_view::copy writes no terminator, so each one is added by hand.
  userPart.copy(user, userPart.size());
  user[userPart.size()] = L'\0';
  domainPart.copy(domain, domainPart.size());
  domain[domainPart.size()] = L'\0';
  return ERROR_SUCCESS;
}
