// The PKCS#11 side against real modules: SoftHSM2 (a software token of Debian,
// its tokens in a folder of the test's machine, initialised here with
// softhsm2-util) in the system folder as the eToken library, and the project's
// fake module, whose tokens the test inserts and removes, at the JaCarta folder.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "commonlib/error.h"
#include "commonlib/registry.h"
#include "commonlib/str.h"
#include "commonlib/testing/test-machine.h"
#include "kerberos/testing/krb_test_util.h"
#include "libhwauth/etoken-provider.h"
#include "libhwauth/pkcs11-error.h"
#include "libhwauth/testing/token-standins.h"
#include "libprincipal/factory.h"
#include "platform/base/errors.h"
#include "platform/base/system.h"
#include "platform/module/module.h"

namespace fs = std::filesystem;

namespace {

const auto* const g_machine = ob_test::InstallTestMachine("libhwauth-test");

// Runs a program with arguments; its exit code.
int RunProgram(std::vector<std::string> args) {
  const pid_t child = ::fork();
  if (child == 0) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::freopen("/dev/null", "w", stdout);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The token folders, the libraries in place and the helpers of the fake module.
class Tokens : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path folder = g_machine->Folder() / "softhsm";
    fs::create_directories(folder / "tokens");
    std::ofstream(folder / "softhsm2.conf") << "directories.tokendir = " << (folder / "tokens").string()
                                            << "\nobjectstore.backend = file\nlog.level = ERROR\n";
    ::setenv("SOFTHSM2_CONF", (folder / "softhsm2.conf").c_str(), 1);
    m_jacarta = g_machine->Folder() / "jacarta";
    fs::create_directories(m_jacarta);
  }
  void InitToken(const std::string& label, const std::string& pin) {
    ASSERT_EQ(RunProgram({"softhsm2-util", "--init-token", "--free", "--label", label, "--pin", pin, "--so-pin", "5678"}), 0);
  }
  void PlaceEToken() { fs::create_symlink(SOFTHSM2_MODULE, ob_test::SystemFolder() / "eTPKCS11.so"); }
  void PlaceJaCarta() { ASSERT_TRUE(ob_test::CFakeCryptoki::Place(m_jacarta)); }
  static void Insert(CK_SLOT_ID slot, const char* label, const char* serial) {
    ob_test::CFakeCryptoki::Insert(slot, label, serial);
  }
  static void Remove(CK_SLOT_ID slot) { ob_test::CFakeCryptoki::Remove(slot); }

  fs::path m_jacarta;
  CPkcsWrapper m_wrapper;
};

class CCounter : public IObserver {
 public:
  void HandleEvent() override { ++calls; }
  int calls = 0;
};

// The media of initialised tokens: SoftHSM2 always offers one more, empty token
// in a free slot, whose label is blank.
MediaList Initialised(IProvider& provider) {
  MediaList media;
  provider.ListMedia(media);
  media.remove_if([](const auto& m) { return m->name.empty(); });
  return media;
}

std::shared_ptr<CCredentials> UserWithPassword(const std::string& name, const char* password) {
  auto credentials = std::make_shared<CCredentials>(name);
  credentials->EncipherTokenPassword(std::make_shared<Password>(password));
  return credentials;
}

}  // namespace

// The standard's 85 values have their texts; the rest are unknown or vendor's.
TEST(Pkcs11Texts, StandardVendorAndUnknownValues) {
  int known = 0;
  for (std::uint32_t rv = 0; rv <= 0x200; ++rv) known += Pkcs11ReturnText(rv) != "Unknown error";
  EXPECT_EQ(known, 85);
  struct Case {
    std::uint32_t rv;
    const char* text;
  };
  const auto cases = std::to_array<Case>({{0x00, "OK"},
                                          {0x0A, "Can't lock"},
                                          {0xA0, "PIN incorrect"},
                                          {0xA4, "PIN locked"},
                                          {0xC1, "Signature length range"},
                                          {0x104, "Another user already logged in"},
                                          {0x112, "Wrapped key length range"},
                                          {0x200, "Function rejected"},
                                          {0x04, "Unknown error"},
                                          {0x80000000, "Vendor defined error"},
                                          {0x80000001, "Vendor defined error"}});
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(pkcs11_error.message(static_cast<int>(cases[i].rv)), cases[i].text) << "row " << i;
  }
}

// One library record per name, however often it is opened; releasing the last
// handle closes its sessions and lets the library go; a missing file is a
// general error and leaves the handle unset.
TEST_F(Tokens, WrapperLoadsOnceAndClosesSessionsAtRelease) {
  pkcswrap_module_s* first = nullptr;
  pkcswrap_module_s* second = nullptr;
  ASSERT_EQ(m_wrapper.LoadModule(&first, FAKE_CRYPTOKI_PATH), CKR_OK);
  ASSERT_EQ(m_wrapper.LoadModule(&second, FAKE_CRYPTOKI_PATH), CKR_OK);
  EXPECT_EQ(pkcswrap_users(first), 2u);
  Insert(5, "Fake", "NOTHEX");
  pkcswrap_session_s* session = nullptr;
  ASSERT_EQ(m_wrapper.OpenSession(second, 5, CKF_SERIAL_SESSION, nullptr, nullptr, &session), CKR_OK);
  EXPECT_EQ(ob_test::CFakeCryptoki::OpenSessions(), 1);
  m_wrapper.UnloadModule(second);  // closes the session it opened
  EXPECT_EQ(ob_test::CFakeCryptoki::OpenSessions(), 0);
  EXPECT_EQ(pkcswrap_users(first), 1u);
  pkcswrap_session_s* other = nullptr;
  ASSERT_EQ(m_wrapper.OpenSession(first, 5, CKF_SERIAL_SESSION, nullptr, nullptr, &other), CKR_OK);
  EXPECT_EQ(m_wrapper.CloseSession(other), CKR_OK);
  m_wrapper.UnloadModule(first);
  // Finalised with its last user: it can be initialised again.
  CK_FUNCTION_LIST* functions = ob_test::CFakeCryptoki::Functions();
  CK_C_INITIALIZE_ARGS args{};
  args.flags = CKF_OS_LOCKING_OK;
  ASSERT_EQ(functions->C_Initialize(&args), CKR_OK);
  // A library someone else initialised loads, and is left initialised.
  pkcswrap_module_s* borrowed = nullptr;
  ASSERT_EQ(m_wrapper.LoadModule(&borrowed, FAKE_CRYPTOKI_PATH), CKR_OK);
  m_wrapper.UnloadModule(borrowed);
  EXPECT_EQ(functions->C_Initialize(&args), CKR_CRYPTOKI_ALREADY_INITIALIZED);
  EXPECT_EQ(functions->C_Finalize(nullptr), CKR_OK);

  pkcswrap_module_s* missing = nullptr;
  EXPECT_EQ(m_wrapper.LoadModule(&missing, "nothing-here.dll"), CKR_GENERAL_ERROR);
  EXPECT_EQ(missing, nullptr);
  EXPECT_EQ(m_wrapper.LoadModule(&missing, "/no/such/folder/x.dll"), CKR_GENERAL_ERROR);
  EXPECT_EQ(ob_test::CodeOf([&] { CETokenProvider provider(&m_wrapper); }), static_cast<std::int32_t>(E_NOINTERFACE));
}

// SoftHSM2 as the eToken library: two tokens listed at once; credentials written
// with the user PIN are read back byte for byte; the listed medium takes the
// user name at once; a wrong PIN fails with 0xA0 after one WARNING line.
TEST_F(Tokens, SoftHsmWriteReadWrongPinAndTwoTokens) {
  InitToken("Kelvo One", "1234");
  InitToken("Kelvo Two", "4321");
  PlaceEToken();
  ob_test::CLogCapture log;
  CETokenProvider provider(&m_wrapper);
  EXPECT_EQ(log.Find(3, "** [ETOKEN_PROVIDER]"),
            (std::vector<std::string>{"** [ETOKEN_PROVIDER] [ETOKEN_SUPPORT_FOUND]"}));
  MediaList media = Initialised(provider);
  ASSERT_EQ(media.size(), 2u);
  std::vector<std::string> names;
  for (const auto& m : media) names.push_back(m->name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Kelvo One", "Kelvo Two"}));
  const std::shared_ptr<TokenMedium> one = media.front()->name == "Kelvo One" ? media.front() : media.back();
  EXPECT_EQ(one->userName, "");
  EXPECT_EQ(one->kind, 0);
  EXPECT_EQ(one->idText.size(), 17u);  // 16 digits cut in two

  const auto credentials = UserWithPassword("alice@KELVO.TEST", "secret");
  provider.Write(*one, "1234", credentials);
  provider.Write(*one, "1234", credentials);  // overwrites, creates nothing more
  const auto back = provider.Read(*one, "1234");
  ob_asio::Bytes written;
  ob_asio::Bytes read;
  credentials->Write(written);
  back->Write(read);
  EXPECT_EQ(read, written);
  EXPECT_EQ(*back->DecipherTokenPassword(), "secret");
  for (const auto& m : Initialised(provider)) {
    EXPECT_EQ(m->userName, m->name == "Kelvo One" ? "alice@KELVO.TEST" : "");
  }

  log.Clear();
  EXPECT_EQ(ob_test::CodeOf([&] { (void)provider.Read(*one, "0000"); }), static_cast<std::int32_t>(CKR_PIN_INCORRECT));
  const auto lines = log.Find(2, "** [THROW] [PKCS]");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("** [THROW] [PKCS] [0xa0] PIN incorrect [libhwauth/etoken-provider:", 0), 0u);

  // A new provider reads the user name from the token's public object.
  CETokenProvider again(&m_wrapper);
  for (const auto& m : Initialised(again)) EXPECT_EQ(m->userName, m->name == "Kelvo One" ? "alice@KELVO.TEST" : "");
}

// A principal of the token keeps its PIN as its own password and saves and loads
// the user's credentials through the provider; a stored one finds its medium.
TEST_F(Tokens, TokenPrincipalSavesAndLoadsThroughSoftHsm) {
  InitToken("Kelvo One", "1234");
  PlaceEToken();
  CETokenProvider provider(&m_wrapper);
  CPrincipalFactory factory(nullptr, &provider);
  CSecurityPrincipalsList list(&factory);
  std::shared_ptr<CSecurityPrincipal> principal;
  for (const auto& p : list.Principals()) {
    if (p->DisplayName().rfind("Kelvo One ", 0) == 0) principal = p;
  }
  ASSERT_TRUE(principal);
  EXPECT_EQ(principal->Type(), 2);
  EXPECT_TRUE(principal->IsBlank());
  principal->Credentials()->EncipherTokenPassword(std::make_shared<Password>("1234"));
  principal->SaveCredentials(UserWithPassword("bob", "pw"));
  EXPECT_EQ(principal->DisplayName(), "Kelvo One (bob)");
  EXPECT_TRUE(principal->IsReady());

  ob_asio::Bytes stored;
  principal->Write(stored);
  const auto rebuilt = factory.ReadPrincipal(stored);
  ASSERT_TRUE(rebuilt);
  rebuilt->Credentials()->EncipherTokenPassword(std::make_shared<Password>("1234"));
  const auto loaded = rebuilt->LoadCredentials();
  EXPECT_EQ(loaded->Name(), "bob");
  EXPECT_EQ(*loaded->DecipherTokenPassword(), "pw");
}

// The fake module at the JaCarta folder alone: insertion and removal reach the
// list at the next poll, one event each; a poll without events changes nothing.
TEST_F(Tokens, FakeModuleInsertionRemovalAndPoll) {
  PlaceJaCarta();
  ob_test::CLogCapture log;
  CETokenProvider provider(&m_wrapper);
  EXPECT_EQ(log.Find(3, "** [ETOKEN_PROVIDER]"),
            (std::vector<std::string>{"** [ETOKEN_PROVIDER] [JACARTA_SUPPORT_FOUND]"}));
  CCounter observer;
  provider.Register(&observer);
  MediaList media;
  provider.ListMedia(media);
  EXPECT_TRUE(media.empty());
  provider.Poll();
  EXPECT_EQ(observer.calls, 1);

  Insert(3, "  Card  ", "00ab12cd");
  provider.Poll();
  EXPECT_EQ(observer.calls, 2);
  provider.ListMedia(media);
  ASSERT_EQ(media.size(), 1u);
  EXPECT_EQ(media.front()->name, "Card");
  EXPECT_EQ(media.front()->idText, "00AB-12CD");
  EXPECT_EQ(media.front()->idBytes, (std::vector<std::uint8_t>{0xCD, 0x12, 0xAB, 0x00}));
  EXPECT_EQ(media.front()->slot, 3u);
  Remove(3);
  provider.Poll();
  EXPECT_EQ(observer.calls, 3);
  provider.ListMedia(media);
  EXPECT_TRUE(media.empty());
  provider.Unregister(&observer);
}

// Both libraries with a token in the same slot number, both serials giving the
// id bytes 00 00 00 00: two media, and each reaches its own library.
TEST_F(Tokens, SlotsAndMediaKeyedByLibrary) {
  InitToken("Kelvo One", "1234");
  PlaceEToken();
  PlaceJaCarta();
  std::shared_ptr<TokenMedium> soft;
  {
    CETokenProvider probe(&m_wrapper);
    const MediaList media = Initialised(probe);
    ASSERT_EQ(media.size(), 1u);
    soft = media.front();
  }
  ASSERT_EQ(soft->idBytes, (std::vector<std::uint8_t>{0, 0, 0, 0}));  // 16 digits: beyond 32 bits
  Insert(soft->slot, "Fake", "NOTHEX");
  CETokenProvider provider(&m_wrapper);
  const MediaList media = Initialised(provider);
  ASSERT_EQ(media.size(), 2u);
  const auto fake = media.front()->name == "Fake" ? media.front() : media.back();
  EXPECT_EQ(fake->idBytes, (std::vector<std::uint8_t>{0, 0, 0, 0}));
  const auto mine = media.front()->name == "Fake" ? media.back() : media.front();
  provider.Write(*mine, "1234", UserWithPassword("carol", "pw"));
  EXPECT_EQ(provider.Read(*mine, "1234")->Name(), "carol");
  EXPECT_EQ(ob_test::CodeOf([&] { (void)provider.Read(*fake, "1234"); }), static_cast<std::int32_t>(CKR_OBJECT_HANDLE_INVALID));
}
