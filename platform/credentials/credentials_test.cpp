/*
 * Checks the credential calls against a store kept under a test machine root, then the user name
 * parser against a table of names. The fixture's Write and Read wrap CredWriteW and CredReadW, and
 * Read turns a failure into text, so a single string comparison covers both the blob and the error
 * code. The tests also look past the calls at the files themselves: their place, mode, length and
 * leftovers. The test of killed writers depends on its order, because the process that will clean
 * the store has to be forked before this one first uses it.
 */
#include "platform/credentials/credentials.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <array>
#include <set>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/base/errors.h"
#include "platform/base/replace-file.h"
#include "platform/base/testing/fault-kit.h"
#include "platform/base/testing/machine-root.h"

namespace {

namespace fs = std::filesystem;

class CredentialsTest : public ::testing::Test {
 protected:
  // The credential only borrows the strings' memory for the length of the call. The casts are
  // needed because CREDENTIALW has non-const pointers, although CredWriteW takes the structure as
  // const.
  BOOL Write(const std::wstring& name, const std::string& blob) {
    CREDENTIALW c{};
    c.Type = CRED_TYPE_GENERIC;
    c.TargetName = const_cast<wchar_t*>(name.c_str());
    c.Persist = CRED_PERSIST_LOCAL_MACHINE;
    c.CredentialBlobSize = static_cast<DWORD>(blob.size());
    c.CredentialBlob = reinterpret_cast<BYTE*>(const_cast<char*>(blob.data()));
    c.UserName = const_cast<wchar_t*>(L"");
    return CredWriteW(&c, 0);
  }
  // The blob, or "<error N>".
  std::string Read(const std::wstring& name) {
    PCREDENTIALW c = nullptr;
    if (!CredReadW(name.c_str(), CRED_TYPE_GENERIC, 0, &c)) return "<error " + std::to_string(GetLastError()) + ">";
    // Copied by length, so zero bytes inside the blob survive, and copied before CredFree, which
    // wipes the block.
    std::string blob(reinterpret_cast<char*>(c->CredentialBlob), c->CredentialBlobSize);
    // EXPECT rather than ASSERT: the function goes on after a mismatch and still reaches CredFree.
    EXPECT_EQ(std::wstring(c->TargetName), name);
    EXPECT_EQ(c->Persist, CRED_PERSIST_LOCAL_MACHINE);
    CredFree(c);
    return blob;
  }
  fs::path UserFolder() const { return m_root.Path() / "credentials" / std::to_string(::geteuid()); }

  ob_test::CMachineRoot m_root{{.prefix = "rpc", .reachable = true}};
};

TEST_F(CredentialsTest, WriteReadReplaceDelete) {
  // The explicit length 3 keeps the zero byte and the "b"; without it the string would end after
  // "a".
  ASSERT_TRUE(Write(L"Kelvo-VC-one", std::string("a\0b", 3)));
  EXPECT_EQ(Read(L"Kelvo-VC-one"), std::string("a\0b", 3));
  ASSERT_TRUE(Write(L"Kelvo-VC-one", "second"));
  EXPECT_EQ(Read(L"Kelvo-VC-one"), "second");
  // 1168 is ERROR_NOT_FOUND, the same code the second delete below must give.
  EXPECT_EQ(Read(L"Kelvo-VC-two"), "<error 1168>");
  ASSERT_TRUE(CredDeleteW(L"Kelvo-VC-one", CRED_TYPE_GENERIC, 0));
  EXPECT_EQ(Read(L"Kelvo-VC-one"), "<error 1168>");
  EXPECT_FALSE(CredDeleteW(L"Kelvo-VC-one", CRED_TYPE_GENERIC, 0));
  EXPECT_EQ(GetLastError(), ERROR_NOT_FOUND);
}

// Names that look like paths stay names: each gets its own file inside the
// user's folder and nothing is written anywhere else.
TEST_F(CredentialsTest, NamesNeverLeaveTheFolder) {
  // The rows are picked to collide or escape if names were used carelessly: "A" and "a" differ
  // only in case, and "%0041" reads like an escaped "A", whose code is U+0041.
  const auto names = std::to_array<std::wstring>({L"..", L"../x", L"a/b", L"A", L"a", L"%0041", L"\u0436\U0001F600", L"."});
  // All names are written before the first is read, so two names sharing a file would show: if "A"
  // (row 3) and "a" (row 4) did, row 3 would read back "blob4".
  for (std::size_t i = 0; i < names.size(); ++i)
    ASSERT_TRUE(Write(names[i], "blob" + std::to_string(i))) << "row " << i;
  for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(Read(names[i]), "blob" + std::to_string(i)) << "row " << i;
  std::size_t files = 0;
  // The walk is recursive so that a name such as "a/b" making a subfolder would be caught by the
  // parent check.
  for (const auto& entry : fs::recursive_directory_iterator(m_root.Path() / "credentials")) {
    if (!entry.is_regular_file()) continue;
    ++files;
    EXPECT_EQ(entry.path().parent_path(), UserFolder()) << entry.path();
  }
  EXPECT_EQ(files, names.size());
}

TEST_F(CredentialsTest, FolderAndFilesAreTheOwnersOnly) {
  ASSERT_TRUE(Write(L"Kelvo-HV-x", "secret"));
  struct stat st {};
  ASSERT_EQ(::stat(UserFolder().c_str(), &st), 0);
  // The mask keeps the nine permission bits and drops the file type, which st_mode also holds.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  std::size_t files = 0;
  for (const auto& entry : fs::directory_iterator(UserFolder())) {
    ++files;
    ASSERT_EQ(::stat(entry.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << entry.path();
    EXPECT_EQ(st.st_uid, ::geteuid());
  }
  EXPECT_EQ(files, 1u) << "no temporary copy stays behind";

  // A folder opened to others is refused rather than used.
  ASSERT_EQ(::chmod(UserFolder().c_str(), 0755), 0);
  // Reading must be refused as well as writing; error 5 below is ERROR_ACCESS_DENIED.
  EXPECT_FALSE(Write(L"Kelvo-HV-x", "other"));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(Read(L"Kelvo-HV-x"), "<error 5>");
}

TEST_F(CredentialsTest, BadArgumentsAreRefused) {
  struct Case {
    std::wstring name;
    DWORD type;
    DWORD flags;
    DWORD error;
  };
  // Letters take one character each in the file name, so 241 of them pass the limit of 240. The
  // flags column goes to the call's argument, not to the Flags field.
  const auto cases = std::to_array<Case>({
      {L"", CRED_TYPE_GENERIC, 0, ERROR_INVALID_PARAMETER},
      {std::wstring(241, L'x'), CRED_TYPE_GENERIC, 0, ERROR_INVALID_PARAMETER},
      {L"n", 2, 0, ERROR_INVALID_PARAMETER},
      {L"n", CRED_TYPE_GENERIC, 8, ERROR_INVALID_FLAGS},
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    CREDENTIALW c{};
    c.Type = cases[i].type;
    c.TargetName = const_cast<wchar_t*>(cases[i].name.c_str());
    c.Persist = CRED_PERSIST_LOCAL_MACHINE;
    EXPECT_FALSE(CredWriteW(&c, cases[i].flags)) << "row " << i;
    EXPECT_EQ(GetLastError(), cases[i].error) << "row " << i;
  }
  EXPECT_FALSE(CredWriteW(nullptr, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(CredentialsTest, DamagedFileIsInvalidData) {
  ASSERT_TRUE(Write(L"n", "secret"));
  // The file of a generic credential is "g-" followed by its encoded name; "n" needs no encoding.
  const fs::path file = UserFolder() / "g-n";
  ASSERT_TRUE(fs::exists(file));
  // A single missing byte must be noticed, not returned as a shorter blob; 13 is
  // ERROR_INVALID_DATA.
  fs::resize_file(file, fs::file_size(file) - 1);
  EXPECT_EQ(Read(L"n"), "<error 13>");
}

// Lists the temporary files in the folder, which are told from finished credentials by the prefix
// ".new-".
std::vector<fs::path> Leftovers(const fs::path& folder) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(folder)) {
    if (e.path().filename().string().rfind(".new-", 0) == 0) out.push_back(e.path());
  }
  return out;
}

// Writers killed at random moments leave their temporary files, each with a
// whole secret; the next process to use the store wipes and removes them, and
// keeps a file a live writer still holds. Every acknowledged write reads back.
TEST_F(CredentialsTest, TemporaryFilesOfKilledWritersAreWipedAndRemoved) {
  constexpr int kRounds = 100;
  // Leaves room for the counter added below: the blob limit is 5 * 512 = 2560 bytes, so 512 remain
  // for its digits.
  const std::string secret(2048, 's');
  // The next program to open the store, made before this one uses it (a store
  // is cleaned at its first use in a process); it opens it when told.
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  const pid_t opener = ::fork();
  // The child sleeps in read until the parent sends a byte. It leaves through _exit, so the
  // fixture's destructors and the test reporting do not run a second time in the copy.
  if (opener == 0) {
    char c = 0;
    ::close(go[1]);
    (void)!::read(go[0], &c, 1);
    ::_exit(Read(L"Kelvo-VC-kept") == secret ? 0 : 1);
  }
  ::close(go[0]);
  // Makes the folder; a name no round writes, so the opener reads it as written.
  ASSERT_TRUE(Write(L"Kelvo-VC-kept", secret));
  for (int round = 0; round < kRounds; ++round) {
    const auto run = ob_test::RunAndKill(
        [&](const auto& ack) {
          for (std::uint64_t i = 0;; ++i) {
            // The counter is acknowledged only after Write has succeeded, so an acknowledged
            // number stands for a finished write.
            if (Write(L"Kelvo-VC-" + std::to_wstring(round), secret + std::to_string(i))) ack(i);
          }
        },
        ob_test::RandomDelay(std::chrono::microseconds(100), std::chrono::microseconds(3000)));
    // The kill can fall between a finished write and its acknowledgement. With 7 as the last
    // acknowledged number, the store may hold the secret with "7" or with "8"; anything else is a
    // lost or torn write.
    if (!run.acknowledged.empty()) {
      const std::string got = Read(L"Kelvo-VC-" + std::to_wstring(round));
      const std::string last = secret + std::to_string(run.acknowledged.back());
      const std::string next = secret + std::to_string(run.acknowledged.back() + 1);
      EXPECT_TRUE(got == last || got == next) << "round " << round;
    }
  }
  // Taken before the held file is made, so the count covers the killed writers alone.
  const auto left = Leftovers(UserFolder());
  // One file a writer of this process holds stays, however old.
  const fs::path live = UserFolder() / ".new-livewr";
  const int held = ::open(live.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(held, 0);
  // The descriptor stays open until the opener has been waited for, since the file has to count as
  // in use during the whole cleaning.
  platform::MarkTempFileInUse(held);
  std::vector<int> watchers;
  // The held file is aged along with the rest, so its age cannot be what spares it. The
  // descriptors opened here keep the removed files' contents readable after their names are gone.
  for (const auto& p : Leftovers(UserFolder())) {
    ob_test::AgeFile(p, std::chrono::seconds(60));
    watchers.push_back(::open(p.c_str(), O_RDONLY | O_CLOEXEC));
  }
  // The store as the next program opens it.
  ASSERT_EQ(::write(go[1], "g", 1), 1);
  ::close(go[1]);
  int status = 0;
  ::waitpid(opener, &status, 0);
  // Zero means the opener exited normally and read the kept secret back unchanged.
  EXPECT_EQ(status, 0);
  EXPECT_EQ(Leftovers(UserFolder()), std::vector<fs::path>{live}) << left.size() << " left by the killed writers";
  for (int fd : watchers) {
    std::string bytes(4096, 'x');
    // The buffer is larger than any blob the store takes. A file of length zero gives an empty
    // string and passes too, as the held file does, which nothing was written to.
    const ssize_t n = ::pread(fd, bytes.data(), bytes.size(), 0);
    bytes.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    EXPECT_EQ(bytes.find_first_not_of('\0'), std::string::npos) << "a leftover kept its secret";
    ::close(fd);
  }
  ::close(held);
  RecordProperty("leftovers", static_cast<int>(left.size()));
}

}  // namespace

// The credentials prompt's user-name parser: domain form, principal form, and
// the names and buffers it refuses.
TEST(CredUIParseUserName, SplitsDomainAndPrincipalForms) {
  // The user and domain are null in the refused rows, where only the result is compared.
  struct Case {
    const wchar_t* name;
    DWORD result;
    const wchar_t* user;
    const wchar_t* domain;
  };
  const std::wstring tooLong(CREDUI_MAX_USERNAME_LENGTH + 1, L'a');
  // 338 characters of domain plus the separator and "u" make 340, well under the 513 allowed for a
  // whole name, so it is the domain's own limit that refuses this row.
  const std::wstring longDomain = std::wstring(CREDUI_MAX_DOMAIN_TARGET_LENGTH + 1, L'd') + L"\\u";
  const Case cases[] = {
      {L"corp\\alice", ERROR_SUCCESS, L"alice", L"corp"},
      {L".\\alice", ERROR_SUCCESS, L"alice", L"."},
      {L"alice@corp.example", ERROR_SUCCESS, L"alice@corp.example", L""},
      {L"corp\\alice@x", ERROR_SUCCESS, L"alice@x", L"corp"},
      {L"alice", ERROR_INVALID_ACCOUNT_NAME, nullptr, nullptr},
      {L"\\alice", ERROR_INVALID_ACCOUNT_NAME, nullptr, nullptr},
      {L"corp\\", ERROR_INVALID_ACCOUNT_NAME, nullptr, nullptr},
      {L"a\\b\\c", ERROR_INVALID_ACCOUNT_NAME, nullptr, nullptr},
      {L"@corp", ERROR_INVALID_ACCOUNT_NAME, nullptr, nullptr},
      {L"alice@", ERROR_INVALID_ACCOUNT_NAME, nullptr, nullptr},
      {tooLong.c_str(), ERROR_INVALID_ACCOUNT_NAME, nullptr, nullptr},
      {longDomain.c_str(), ERROR_INVALID_ACCOUNT_NAME, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    // The "?" shows whether the parser wrote the buffer: an empty domain has to be stored as an
    // empty string, not left alone.
    wchar_t user[CREDUI_MAX_USERNAME_LENGTH + 1] = L"?";
    wchar_t domain[CREDUI_MAX_DOMAIN_TARGET_LENGTH + 1] = L"?";
    EXPECT_EQ(CredUIParseUserNameW(c.name, user, CREDUI_MAX_USERNAME_LENGTH + 1, domain,
                                   CREDUI_MAX_DOMAIN_TARGET_LENGTH + 1),
              c.result)
        << std::wstring(c.name).size();
    if (c.user != nullptr) {
      EXPECT_EQ(std::wstring(user), c.user);
      EXPECT_EQ(std::wstring(domain), c.domain);
    }
  }
  // Sizes include the terminator. "alice" needs 6 and gets 5, "corp" needs 5 and gets 4; in the
  // third call "bob" in 4 and "corp" in 5 fit exactly.
  wchar_t user[5], domain[5];
  EXPECT_EQ(CredUIParseUserNameW(L"corp\\alice", user, 5, domain, 5), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(CredUIParseUserNameW(L"corp\\bob", user, 5, domain, 4), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(CredUIParseUserNameW(L"corp\\bob", user, 4, domain, 5), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(CredUIParseUserNameW(nullptr, user, 5, domain, 5), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}
