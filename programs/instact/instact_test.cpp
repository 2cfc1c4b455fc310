// instact run as a process: arguments and standard input in; standard output,
// standard error, exit status and what the action leaves (keytab entries,
// credentials, registry values) out. The network actions talk to the
// user-management stand-in over a GSS-API context of a throw-away realm.
#include "instact/instact.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cwctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>

#include "bidet/cred-mngr.h"
#include "commonlib/registry.h"
#include "commonlib/str.h"
#include "commonlib/testing/run-program.h"
#include "commonlib/testing/test-machine.h"
#include "kerberos/keytab.h"
#include "kerberos/testing/kdc_fixture.h"
#include "platform/base/errors.h"
#include "platform/security/accounts.h"
#include "commonlib/stream-ops-bin.h"
#include "tools/authserver-standin/umgmt-standin.h"

namespace {

namespace fs = std::filesystem;
using authserver_standin::CUmgmtStandin;
using Bytes = std::vector<std::uint8_t>;

// Initialised at namespace scope, so the test machine is in place before a test body touches the
// registry or the credentials.
ob_test::CTestMachine* const g_machine = ob_test::InstallTestMachine("instact_tests");

constexpr char kRealm[] = "KELVO.TEST";
constexpr char kAdminPassword[] = "Admin-Pass1";

// The realm of this program. The administrator's principal is lower-cased as a
// whole; the credentials code names the realm in upper case again.
ob_test::CKdcRealm& Realm() {
  // The program's one realm (the Kerberos library reads its configuration once per
  // process), set up on first use and removed when the tests have run.
  return ob_test::SharedServiceRealm({{"admin", kAdminPassword}});
}

// Packed keytab entries of "host/<host>@KELVO.TEST" with one key.
Bytes PackedKeys(const std::string& host, std::uint32_t kvno) {
  Bytes out;
  // The writes follow the order in which the program's keytab reader consumes the fields, so none
  // can be moved or left out without breaking the entry.
  ob_asio::WriteNetInt32(out, 1);
  for (std::uint32_t magic : {KV5M_KEYTAB_ENTRY, KV5M_PRINCIPAL, KV5M_DATA}) ob_asio::WriteNetInt32(out, magic);
  ob_asio::OB_WRITE_STRING(out, std::string(kRealm));
  // The count of name parts that follow. It has to match the list in the loop below: "host" and
  // the host's name.
  ob_asio::WriteNetInt32(out, 2);
  for (const std::string& c : {std::string("host"), host}) {
    ob_asio::WriteNetInt32(out, KV5M_DATA);
    ob_asio::OB_WRITE_STRING(out, c);
  }
  ob_asio::WriteNetInt32(out, KRB5_NT_PRINCIPAL);
  ob_asio::WriteNetInt32(out, 1700000000);
  ob_asio::WriteNetInt32(out, kvno);
  ob_asio::WriteNetInt32(out, KV5M_KEYBLOCK);
  ob_asio::WriteNetInt32(out, 18);
  // The key is 32 bytes that all equal the key version, so entries of different versions also have
  // different keys.
  ob_asio::OB_WRITE_STRING(out, Bytes(32, static_cast<std::uint8_t>(kvno)));
  return out;
}

std::string Hex(const Bytes& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (const auto b : bytes) {
    // The high half of the byte comes first: 0xAF gives "af".
    text += digits[b >> 4];
    text += digits[b & 0xF];
  }
  return text;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void SetString(const wchar_t* key, const wchar_t* name, const std::wstring& value) {
  CRegistryKey k(key, HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, true);
  // A failed ASSERT leaves only this helper. The test is marked as failed, but the caller goes on
  // with its next statement.
  ASSERT_TRUE(k.SetValue(std::wstring(name), value));
}

// Gives each test a folder, a Kerberos configuration, a keytab path and a server of its own. Tests
// set what the server answers, start the program through Run, and then look at its output, at
// Entries and at what the server saw.
class InstactRun : public ::testing::Test {
 protected:
  void SetUp() override {
    // The realm has to exist first: its folder holds the krb5.conf copied below, and its keytab
    // serves the server.
    Realm();
    std::string pattern = (fs::temp_directory_path() / "instact-test-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs a writable buffer, and the string
    // holds the real folder name afterwards.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    m_dir = pattern;
    fs::create_directories(m_dir / "tmp");
    // The program's configuration: the realm's, with its own default keytab.
    std::istringstream conf(ReadFile(Realm().Folder() / "krb5.conf"));
    // The stream closes when SetUp returns, so the file is complete before a test starts the
    // program.
    std::ofstream out(Config());
    for (std::string line; std::getline(conf, line);) {
      if (line.find("default_keytab_name") != std::string::npos) {
        // Sends the program's keys to this test's own file. With the realm's line left in, they
        // would go to the keytab that the server's side reads.
        line = "  default_keytab_name = FILE:" + Keytab().string();
      }
      out << line << "\n";
    }
    m_server.security = CUmgmtStandin::Security::Gss;
    // The server accepts contexts with the realm's service key, which is separate from the keytab
    // the program writes.
    m_server.acceptorKeytab = "FILE:" + Realm().DefaultKeytab().string();
  }
  void TearDown() override { fs::remove_all(m_dir); }

  fs::path Config() const { return m_dir / "krb5.conf"; }
  fs::path Keytab() const { return m_dir / "written.keytab"; }

  // The program with the realm's keytab variable removed (so its configuration
  // decides the default keytab) and a temporary folder of its own.
  ob_test::ProgramRun Run(const std::vector<std::string>& args, const std::string& input = {},
                          const std::string& setting = {}) {
    // env reads options, then NAME=value settings, then the program. The extra setting must
    // therefore come before INSTACT, and the program's arguments after it.
    std::vector<std::string> all = {"-u", "KRB5_KTNAME", "TMPDIR=" + (m_dir / "tmp").string()};
    if (!setting.empty()) all.push_back(setting);
    all.push_back(INSTACT);
    all.insert(all.end(), args.begin(), args.end());
    return ob_test::RunProgram("/usr/bin/env", all, input);
  }

  std::vector<std::string> Network(const std::string& action) {
    // Tests rely on these positions: element 4 is the port and the last one is the password. The
    // login is in upper case to show that the program lower-cases it.
    return {"--" + action, "-s", "127.0.0.1", "-p", std::to_string(m_server.Port()), "-i", Config().string(), "-r",
            "svc",         "-a", "ADMIN",     "-v", "KELVO.TEST", "-w", kAdminPassword};
  }

  std::vector<std::string> Entries() {
    std::vector<std::string> names;
    // A keytab that was not written gives an empty list, so tests can state that an action stored
    // nothing.
    if (!fs::exists(Keytab())) return names;
    for (const auto& e : CMemoryKeytab::Resolve("FILE:" + Keytab().string()).Entries()) {
      names.push_back(e.principal + " " + std::to_string(e.kvno));
    }
    return names;
  }

  bool TempLeft() { return !fs::is_empty(m_dir / "tmp"); }

  fs::path m_dir;
  CUmgmtStandin m_server;
};

// Arguments alone decide these: usage, option errors, missing values, dispatch.
TEST_F(InstactRun, ArgumentsAndDispatch) {
  // Status 0x57 is the low byte of E_INVALIDARG, 0x80070057, which is -2147024809 as a signed
  // number. The rows for missing values return that code and print nothing, while write-keytab
  // throws it and so gets an error line.
  const struct {
    std::vector<std::string> args;
    int status;
    std::string outPart;  // "" : nothing on standard output
    std::string errStart;  // "" : nothing on standard error
  } cases[] = {
      {{}, 0, "Allowed arguments:\n", ""},
      // A wrong command line names the option, with the usage status.
      {{"--bogus"}, 2, "", "instact: unrecognised option '--bogus'\nusage: instact"},
      {{"--use_existing"}, 2, "", "instact: the required argument for option '--use_existing' is missing\n"},
      {{"--nat", "maybe"}, 2, "", "instact: the argument ('maybe') for option '--nat' is invalid"},
      {{"--get-db-info", "-p", "1", "-i", "x", "-r", "svc"}, 0x57, "", ""},
      {{"--create", "-s", "h", "-p", "", "-i", "x", "-r", "svc"}, 0x57, "", ""},
      {{"--get-vpx-info", "-s", "h", "-i", "x", "-r", "svc"}, 0x57, "", ""},
      {{"--delete", "-k", (fs::temp_directory_path() / "no-such-instact.keytab").string()}, 0, "", ""},
      {{"--write-keytab", "--keytab-bin", ""}, 0x57, "",
       "ERROR. Code: -2147024809, description: write-keytab needs --krb_config"},
  };
  for (const auto& c : cases) {
    const auto run = Run(c.args);
    // Names the failing row in the messages, as the checks are shared by all rows.
    const std::string row = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(run.status, c.status) << row << ": " << run.err;
    if (c.outPart.empty()) {
      EXPECT_EQ(run.out, "") << row;
    } else {
      EXPECT_NE(run.out.find(c.outPart), std::string::npos) << row << ": " << run.out;
    }
    if (c.errStart.empty()) {
      EXPECT_EQ(run.err, "") << row;
    } else {
      // rfind with position 0 can match only at the start, so this tests the beginning of the text
      // without searching the rest.
      EXPECT_EQ(run.err.rfind(c.errStart, 0), 0u) << row << ": " << run.err;
      EXPECT_EQ(run.err.back(), '\n') << row;
    }
  }
  const auto usage = Run({});
  // Some of these texts include the blanks between columns, so a change to the widths given to
  // options_description shows up here.
  for (const char* part : {"-p [ --umgmt_port ] arg (=3801) umgmt_port", "--https-port arg (=443)         vCenter https port", "--write-keytab",
                           "write keytab", "-n [ --nat ] arg", "proxy is over NAT"}) {
    EXPECT_NE(usage.out.find(part), std::string::npos) << part;
  }
}

TEST_F(InstactRun, WriteKeytabAndDelete) {
  // This action needs no server: the keys come from the command line, and only the configuration
  // file is named beside them.
  const auto run = Run({"--write-keytab", "-i", Config().string(), "--keytab-bin", Hex(PackedKeys("pc1", 3))});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out + run.err, "");
  EXPECT_EQ(Entries(), (std::vector<std::string>{"host/pc1@KELVO.TEST 3"}));

  // "-" takes the bytes from standard input.
  const auto piped = Run({"--write-keytab", "-i", Config().string(), "--keytab-bin", "-"},
                         Hex(PackedKeys("pc2", 4)) + "\n");
  EXPECT_EQ(piped.status, 0) << piped.err;
  // The entry of the first run is still there, so a second write adds to the keytab and does not
  // replace it.
  EXPECT_EQ(Entries(), (std::vector<std::string>{"host/pc1@KELVO.TEST 3", "host/pc2@KELVO.TEST 4"}));

  // Bytes that end early: the Kerberos reader's end of data.
  const auto cut = Run({"--write-keytab", "-i", Config().string(), "--keytab-bin", "00000001"});
  // A small positive code passes through ExitStatus unchanged, so the status and the number in the
  // message are both 38.
  EXPECT_EQ(cut.status, 38);
  EXPECT_EQ(cut.err.rfind("ERROR. Code: 38, description: ", 0), 0u) << cut.err;

  const auto del = Run({"--delete", "-k", Keytab().string()});
  EXPECT_EQ(del.status, 0);
  EXPECT_FALSE(fs::exists(Keytab()));
}

TEST_F(InstactRun, CreateMakesTheComputerPrincipal) {
  // The server answers with the keys of pc9, whatever this machine is called, so the keytab shows
  // that the answer was stored and not a local name.
  m_server.principals = {{"pc9", PackedKeys("pc9", 2)}};
  auto args = Network("create");
  args.push_back("--get-vpx-info");  // dispatch order: only create runs
  // The option defaults to true, so false is passed to see the flag change what is sent: it
  // arrives as the number 0.
  for (const char* flag : {"-u", "false"}) args.push_back(flag);
  const auto run = Run(args);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out + run.err, "");
  EXPECT_EQ(Entries(), (std::vector<std::string>{"host/pc9@KELVO.TEST 2"}));
  // What the server recorded shows the request itself, which the exit status and the keytab
  // cannot.
  const auto seen = m_server.WaitForConnection(1);
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->callId, 2u);
  EXPECT_EQ(seen->introPrincipal, "admin@KELVO.TEST");  // sent as admin@kelvo.test
  EXPECT_EQ(seen->numbers, (std::vector<std::uint32_t>{0}));
  // No principal stored on this machine: the computer's name, lower-cased.
  std::wstring own = platform::security::ComputerName();
  for (auto& c : own) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  EXPECT_EQ(seen->strings, (std::vector<std::string>{ob_str::ToNarrow(own, CP_UTF8)}));
}

TEST_F(InstactRun, ServerRefusalsReachStandardError) {
  m_server.record = {0x80070005, "Access is denied by the server"};
  const auto run = Run(Network("get-db-info"));
  // 0x80070005 keeps only its low byte as the status, while the message shows the whole code as a
  // signed number, -2147024891.
  EXPECT_EQ(run.status, 0x05);
  EXPECT_EQ(run.err, "ERROR. Code: -2147024891, description: Access is denied by the server\n");
  EXPECT_EQ(run.out, "");

  // A second server, so that this failure comes from the transport setting and the record set
  // above plays no part.
  CUmgmtStandin plain;
  plain.security = CUmgmtStandin::Security::Gss;
  plain.acceptorKeytab = m_server.acceptorKeytab;
  plain.transport = {0x100, "busy"};  // low byte 0: still a failure status
  auto args = Network("get-db-info");
  // Element 4 of the Network arguments is the port, which now has to lead to the second server.
  args[4] = std::to_string(plain.Port());
  const auto busy = Run(args);
  // 0x100 is 256, whose low byte is 0. ExitStatus turns that into 255, while the message still
  // says 256.
  EXPECT_EQ(busy.status, 0xFF);
  EXPECT_EQ(busy.err, "ERROR. Code: 256, description: busy\n");
}

TEST_F(InstactRun, GetDbInfoStoresBothPasswordsEnciphered) {
  {
    // Everything the program logs, to show that no password is among it.
    CRegistryKey logging(L"SOFTWARE\\Orbeline\\Kelvo\\Logging", HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, true);
    ASSERT_TRUE(logging.SetValue(std::wstring(L"LoggingLevel"), DWORD{5}));
  }
  // The audit password is given first and the configuration password second. The two differ, so
  // storing them under each other's name would fail the checks below.
  m_server.database = {"Audit-Secret-1", "Config-Secret-2"};
  auto args = Network("get-db-info");
  args.back() = "-";  // the password from standard input
  // The newline ends the password line; the program must cut it off, or the login would use a
  // different password.
  const auto run = Run(args, std::string(kAdminPassword) + "\n");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out + run.err, "");
  const CRegistryKey product("SOFTWARE\\Orbeline\\Kelvo\\", HKEY_LOCAL_MACHINE, KEY_QUERY_VALUE, false);
  for (const auto& [name, secret] : {std::pair<std::string, std::string>{"obconf", "Config-Secret-2"},
                                     std::pair<std::string, std::string>{"obaudt", "Audit-Secret-1"}}) {
    // The credential store also holds the enciphered form, so the value read back is deciphered
    // before it is compared.
    EXPECT_EQ(std::string(db_creds::Decipher(db_creds::ReadDbInfo(name)).c_str()), secret) << name;
    std::string stored;
    ASSERT_TRUE(product.GetValue(name, stored)) << name;
    // Looks for the clear password inside the stored text, so a value that merely wraps it would
    // fail too.
    EXPECT_EQ(stored.find(secret), std::string::npos) << name;
    EXPECT_EQ(std::string(db_creds::Decipher(stored).c_str()), secret) << name;
  }
  const std::string log = ReadFile(fs::path(INSTACT).parent_path() / "Logs" / "instact.log");
  // Proves that the log was found and written. Without this, a missing or empty log would pass the
  // searches for secrets below.
  EXPECT_NE(log.find("wmain"), std::string::npos);
  for (const char* secret : {"Audit-Secret-1", "Config-Secret-2", kAdminPassword}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
  }
}

// On a machine without the product key the registry step fails; the credentials
// stored before it stay.
TEST_F(InstactRun, GetDbInfoKeepsTheCredentialsWhenTheProductKeyIsMissing) {
  m_server.database = {"Audit-Secret-3", "Config-Secret-4"};
  const fs::path bare = m_dir / "bare-machine";
  fs::create_directories(bare);
  // The setting applies to the started program alone; this process keeps its own machine root
  // until it is switched below.
  const auto run = Run(Network("get-db-info"), {}, "KELVO_MACHINE_ROOT=" + bare.string());
  // 0x80070002, printed as -2147024894, leaves 2 as its low byte.
  EXPECT_EQ(run.status, 0x02);
  EXPECT_EQ(run.err.rfind("ERROR. Code: -2147024894, description: ", 0), 0u) << run.err;
  // The credentials lie under the bare root, so this process moves there to read them and then has
  // to return, as later tests share its environment.
  const std::string own = std::getenv("KELVO_MACHINE_ROOT");
  ::setenv("KELVO_MACHINE_ROOT", bare.c_str(), 1);
  std::string config, audit;
  // An exception that left the test here would skip the restoring of the machine root, so it is
  // caught and recorded as a failure.
  try {
    config = db_creds::Decipher(db_creds::ReadDbInfo("obconf")).c_str();
    audit = db_creds::Decipher(db_creds::ReadDbInfo("obaudt")).c_str();
  } catch (const std::exception& e) {
    ADD_FAILURE() << e.what();
  }
  ::setenv("KELVO_MACHINE_ROOT", own.c_str(), 1);
  EXPECT_EQ(config, "Config-Secret-4");
  EXPECT_EQ(audit, "Audit-Secret-3");
}

// The vCenter's key decrypts what the server encrypted for its certificate, with
// the system's OpenSSL; nothing is left in the temporary folder.
class InstactVpx : public InstactRun {
 protected:
  void SetUp() override {
    // The base class makes m_dir and sets up the server, and the steps below use both.
    InstactRun::SetUp();
    const fs::path appdata = m_dir / "vc-appdata";
    // The folder below the application data where the program looks for rui.key; the registry
    // value set further down leads to it.
    m_ssl = appdata / "vCenterServer/cfg/vmware-rhttpproxy/ssl";
    fs::create_directories(m_ssl);
    // Makes a self-signed certificate with its key. The option -nodes leaves the key without a
    // passphrase, so it can be read with nobody there to type one.
    const auto key = ob_test::RunProgram("/usr/bin/openssl",
                                         {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                                          (m_ssl / "rui.key").string(), "-out", (m_dir / "rui.crt").string(),
                                          "-subj", "/CN=vc1", "-days", "1"});
    ASSERT_EQ(key.status, 0) << key.err;
    {
      const Bytes plain = PackedKeys("vpxuser", 5);
      // The stream is a temporary that closes at the end of the statement, so openssl finds the
      // whole file.
      std::ofstream(m_dir / "plain.bin", std::ios::binary)
          .write(reinterpret_cast<const char*>(plain.data()), static_cast<std::streamsize>(plain.size()));
    }
    // The option -binary keeps smime from converting line ends, which would damage the packed
    // keys.
    const auto enc = ob_test::RunProgram(
        "/usr/bin/openssl", {"smime", "-encrypt", "-binary", "-outform", "DER", "-in", (m_dir / "plain.bin").string(),
                             "-out", (m_dir / "enc.der").string(), (m_dir / "rui.crt").string()});
    ASSERT_EQ(enc.status, 0) << enc.err;
    const std::string der = ReadFile(m_dir / "enc.der");
    // DER is binary, so the server hands it over as hexadecimal text.
    m_server.vpx = {Hex(Bytes(der.begin(), der.end())), 1};
    // These values make the machine look like one with vCenter installed, so that the program can
    // find the folder of its key.
    SetString(L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{vc}", L"DisplayName",
              L"VMware vCenter Server");
    SetString(L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{vc}", L"DisplayVersion", L"6.5.0.10000");
    SetString(L"SOFTWARE\\VMware, Inc.\\vCenter Server", L"VMWARE_COMMONAPPDATA",
              ob_str::ToWide(appdata.string() + "/", CP_UTF8));
    // Differs from the option's default of 443, so the port the server receives tells which source
    // was used.
    SetString(L"SOFTWARE\\VMware, Inc.\\VMware VirtualCenter", L"HttpsProxyPort", L"9443");
  }
  fs::path m_ssl;
};

TEST_F(InstactVpx, GetVpxInfoWritesTheDecryptedKeys) {
  auto args = Network("get-vpx-info");
  for (const char* a : {"--vcenter-server", "vc1"}) args.push_back(a);
  const auto run = Run(args);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out + run.err, "");
  // The key version 5 and the name vpxuser exist only in the encrypted data, so finding them
  // proves that it was decrypted.
  EXPECT_EQ(Entries(), (std::vector<std::string>{"host/vpxuser@KELVO.TEST 5"}));
  const auto seen = m_server.WaitForConnection(1);
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->callId, 4u);
  // The option's default, 443, wins although the registry holds 9443: the registry is read only
  // for an empty option.
  EXPECT_EQ(seen->strings, (std::vector<std::string>{"vc1", "443"}));
  EXPECT_FALSE(TempLeft());
}

TEST_F(InstactVpx, AnEmptyHttpsPortIsReadFromTheRegistry) {
  auto args = Network("get-vpx-info");
  // The empty value replaces the default and sends the program to the registry for the port.
  for (const char* a : {"--vcenter-server", "vc1", "--https-port", ""}) args.push_back(a);
  const auto run = Run(args);
  EXPECT_EQ(run.status, 0) << run.err;
  const auto seen = m_server.WaitForConnection(1);
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->strings, (std::vector<std::string>{"vc1", "9443"}));
}

TEST_F(InstactVpx, AProxyPortStoredAsANumberIsRefused) {
  {
    CRegistryKey key(L"SOFTWARE\\VMware, Inc.\\VMware VirtualCenter", HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, true);
    // Replaces the text set by SetUp with a number under the same name, so only the type of the
    // value is wrong.
    ASSERT_TRUE(key.SetValue(std::wstring(L"HttpsProxyPort"), DWORD{9443}));
  }
  auto args = Network("get-vpx-info");
  for (const char* a : {"--vcenter-server", "vc1", "--https-port", ""}) args.push_back(a);
  const auto run = Run(args);
  // The code is 0x8007065D, or -2147023267, and its low byte is 0x5D.
  EXPECT_EQ(run.status, 0x5D);
  EXPECT_EQ(run.err.rfind("ERROR. Code: -2147023267, description: ", 0), 0u) << run.err;
  // The port is read before the server is asked for settings, so no keys have arrived that could
  // be written.
  EXPECT_TRUE(Entries().empty());
}

TEST_F(InstactVpx, AToolFailureCarriesItsOutputAndLeavesNothing) {
  // Another key than the certificate's: the tool refuses the data.
  fs::remove(m_ssl / "rui.key");
  const auto key = ob_test::RunProgram("/usr/bin/openssl",
                                       {"genpkey", "-algorithm", "RSA", "-out", (m_ssl / "rui.key").string()});
  ASSERT_EQ(key.status, 0) << key.err;
  auto args = Network("get-vpx-info");
  for (const char* a : {"--vcenter-server", "vc1"}) args.push_back(a);
  const auto run = Run(args);
  // The code is E_FAIL, 0x80004005, whose low byte is 5.
  EXPECT_EQ(run.status, 5);
  EXPECT_EQ(run.err.rfind("ERROR. Code: -2147467259, description: ", 0), 0u) << run.err;
  // The line compared with has an empty description, so a longer one shows that some text follows
  // the code.
  EXPECT_GT(run.err.size(), std::string("ERROR. Code: -2147467259, description: \n").size());
  EXPECT_TRUE(Entries().empty());
  // The temporary folder has to be empty after a failed decryption too, not only after a
  // successful one.
  EXPECT_FALSE(TempLeft());
}

TEST(InstactValues, PrincipalNamesAndExitStatuses) {
  EXPECT_EQ(instact::MakePrincipalName(L"ADMIN", L"KELVO.TEST"), L"admin@kelvo.test");
  // A login that already names a realm keeps it; the second argument is then ignored.
  EXPECT_EQ(instact::MakePrincipalName(L"Admin@Other.Realm", L"KELVO.TEST"), L"admin@other.realm");
  EXPECT_EQ(instact::MakePrincipalName(L"admin", L""), L"admin");
  EXPECT_EQ(instact::ExitStatus(0), 0);
  EXPECT_EQ(instact::ExitStatus(static_cast<std::int32_t>(0x80070057u)), 0x57);
  // The low byte is already 0xFF here, unlike the next case, where 0 is replaced by 0xFF.
  EXPECT_EQ(instact::ExitStatus(static_cast<std::int32_t>(0x8000FFFFu)), 0xFF);
  EXPECT_EQ(instact::ExitStatus(static_cast<std::int32_t>(0x80070000u)), 0xFF);
}

}  // namespace
