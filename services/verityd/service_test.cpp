// verityd as the supervisor runs it: installed by its own command line from a
// folder of its own (where its template lies), checking at once a template
// signed over real files, reporting, stopping the stand-in services in order,
// and stopping within the cycle.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <cryptopp/hex.h>
#include <cryptopp/sha.h>

#include "commonlib/registry.h"
#include "commonlib/testing/run-program.h"
#include "pantor-standin.h"
#include "platform/eventlog/eventlog.h"
#include "platform/service/testing/service_fixture.h"
#include "verity/verity.h"
#include "verityd/reporter.h"
#include "verityd/settings.h"

namespace {

namespace fs = std::filesystem;
namespace pt = boost::property_tree;
using platform::svc::testing::WaitFor;
using Bytes = std::vector<std::uint8_t>;

// The true argument pumps the whole text through the decoder inside the constructor, so out is
// complete on the next line. Each filter owns the one attached to it, which is why nothing is
// deleted here.
Bytes FromHex(const std::string& text) {
  std::string out;
  CryptoPP::StringSource(text, true, new CryptoPP::HexDecoder(new CryptoPP::StringSink(out)));
  return Bytes(out.begin(), out.end());
}
std::string ToHex(const Bytes& bytes) {
  std::string out;
  CryptoPP::StringSource(bytes.data(), bytes.size(), true, new CryptoPP::HexEncoder(new CryptoPP::StringSink(out)));
  return out;
}
template <class THash>
Bytes Digest(const std::string& text) {
  Bytes d(THash::DIGESTSIZE);
  THash().CalculateDigest(d.data(), reinterpret_cast<const CryptoPP::byte*>(text.data()), text.size());
  return d;
}
// The result is as long as the shorter input; the bytes beyond it are dropped.
Bytes Xor(const Bytes& a, const Bytes& b) {
  Bytes r(std::min(a.size(), b.size()));
  for (std::size_t i = 0; i < r.size(); ++i) r[i] = a[i] ^ b[i];
  return r;
}

class VeritydService : public platform::svc::testing::CServiceFixture {
 protected:
  fs::path m_program;
  Bytes m_private, m_public, m_seal;

  void SetUp() override {
    fs::create_directories(m_root / "prog");
    m_program = m_root / "prog" / "verityd";
    fs::copy_file(VERITYD_PROGRAM, m_program);
    void* block = nullptr;
    unsigned privLength = 0, pubLength = 0;
    void* pub = nullptr;
    ASSERT_EQ(VerityGenRsaKey(1024, &block, &privLength, &pub, &pubLength), 0);
    // Only block is handed back to the library, so both keys are copied into vectors before that
    // call.
    m_private.assign(static_cast<std::uint8_t*>(block), static_cast<std::uint8_t*>(block) + privLength);
    m_public.assign(static_cast<std::uint8_t*>(pub), static_cast<std::uint8_t*>(pub) + pubLength);
    VerityFreeRsaKey(block);
    // Gives the 32 bytes 0, 7, 14 and so on up to 31 * 7 = 217, which still fits a byte.
    for (int i = 0; i < 32; ++i) m_seal.push_back(static_cast<std::uint8_t>(i * 7));

    CRegistryKey key(verityd::kProductKey, HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, true);
    // An hour between cycles leaves only the check at start within a test's run; the exact report
    // lists compared below depend on that.
    key.SetValue(std::string("VerityInterval"), DWORD{3600});
    key.SetValue(std::string("VerityPublicKey"), std::vector<BYTE>(m_public.begin(), m_public.end()));
    key.SetValue(std::string("VeritySealKey"), std::vector<BYTE>(m_seal.begin(), m_seal.end()));
    // The expected report lists hold no low-space entry, so the disk space limits are all set to
    // 0.
    for (const char* name : {"MinFreeDiskSpaceLeft", "MinFreeDiskSpaceLeftPercent", "MinFreeDiskSpaceLeftStop",
                             "MinFreeDiskSpaceLeftPercentStop"})
      key.SetValue(std::string(name), DWORD{0});
  }

  // A second call with the same name replaces the content, which is how the tests change a file
  // after signing. The temporary stream closes at the end of its statement, so the content is
  // written out before the path is returned.
  std::string File(const std::string& name, const std::string& content) {
    fs::create_directories(m_root / "files");
    const fs::path path = m_root / "files" / name;
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
  }

  // Signs the files (fid = their order) into the template beside the program.
  void SignTemplate(const std::vector<std::string>& files) {
    // For one file /r/a.dll the list entry is {"fid": "0", "src": "/r/a.dll", "path": "/r/a.dll"}.
    // Paths go in without JSON escaping, so they must not contain quotes or backslashes.
    std::string doc = R"({"version": 3, "components": [{"files": [)";
    for (std::size_t i = 0; i < files.size(); ++i)
      doc += (i ? "," : "") + std::string(R"({"fid": ")") + std::to_string(i) + R"(", "src": ")" + files[i] +
             R"(", "path": ")" + files[i] + R"("})";
    doc += "]}]}";
    const VerityBuffer priv{static_cast<std::uint32_t>(m_private.size()), m_private.data()};
    const VerityBuffer seal{static_cast<std::uint32_t>(m_seal.size()), m_seal.data()};
    const VerityBuffer source{static_cast<std::uint32_t>(doc.size()), doc.data()};
    // The buffers hold bare pointers, so the path needs a named string that lives through the
    // VeritySign call. The output buffer carries the path of the file to write, not room for the
    // result.
    const std::string out = TemplatePath();
    const VerityBuffer output{static_cast<std::uint32_t>(out.size()), out.data()};
    ASSERT_EQ(VeritySign(&priv, &seal, nullptr, &source, 1, &output, VERITY_KIND_BUFFER, "server"), 0)
        << VerityGetErrMsg(6);
  }
  // Must match the place the service derives from its own program path: the folder of m_program
  // plus "esign.json".
  std::string TemplatePath() const { return (m_root / "prog" / "esign.json").string(); }

  void InstallStandins() {
    SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    for (const wchar_t* name : {L"Lumeth", L"Corvane", L"Oskel", L"authsvc1"}) {
      const std::wstring path = L"\"" + fs::path(STANDIN_PROGRAM).wstring() + L"\"";
      SC_HANDLE s = CreateServiceW(scm, name, name, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                   SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, path.c_str(), nullptr, nullptr, nullptr,
                                   nullptr, nullptr);
      ASSERT_NE(s, nullptr);
      // Recorded before the start, so that a service which is created but fails to start is in the
      // list too.
      m_installed.push_back(name);
      ASSERT_TRUE(StartServiceW(s, 0, nullptr));
      ASSERT_TRUE(WaitForState(s, SERVICE_RUNNING));
      CloseServiceHandle(s);
    }
    CloseServiceHandle(scm);
  }

  // Installs verityd with its own command line and starts it.
  void InstallAndStart() {
    const auto run = ob_test::RunProgram(m_program.string(), {"--install"});
    ASSERT_EQ(run.status, 0) << run.err;
    // Goes to the front of the list; the agent test relies on this when it erases the first entry
    // after removing the service itself.
    m_installed.insert(m_installed.begin(), L"verityd");
    SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    SC_HANDLE s = OpenServiceW(scm, L"verityd", SERVICE_ALL_ACCESS);
    ASSERT_NE(s, nullptr);
    // The call fills one buffer with the structure and, behind it, the strings its members point
    // to, so the buffer must outlive config.
    std::vector<std::uint8_t> buffer(8192);
    DWORD needed = 0;
    ASSERT_TRUE(QueryServiceConfigW(s, reinterpret_cast<LPQUERY_SERVICE_CONFIGW>(buffer.data()),
                                    static_cast<DWORD>(buffer.size()), &needed));
    const auto* config = reinterpret_cast<LPQUERY_SERVICE_CONFIGW>(buffer.data());
    EXPECT_EQ(std::wstring(config->lpBinaryPathName), m_program.wstring());
    EXPECT_EQ(config->dwStartType, SERVICE_AUTO_START);
    ASSERT_TRUE(StartServiceW(s, 0, nullptr));
    CloseServiceHandle(s);
    CloseServiceHandle(scm);
  }

  void StopVerityd() {
    SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    SC_HANDLE s = OpenServiceW(scm, L"verityd", SERVICE_ALL_ACCESS);
    SERVICE_STATUS st{};
    ASSERT_TRUE(ControlService(s, SERVICE_CONTROL_STOP, &st));
    // ControlService can return while the service is still stopping. Waiting for the stopped state
    // lets the callers read the final report, which is sent during the stop.
    EXPECT_TRUE(WaitForState(s, SERVICE_STOPPED));
    CloseServiceHandle(s);
    CloseServiceHandle(scm);
  }

  // Gives an empty string while the log does not exist yet, so it can be polled before the first
  // service has stopped.
  std::string Stops() {
    std::ifstream in(m_root / "stops.log");
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
};

// With a four-letter host the code starts at 2 + 1 + 4 + 1 + 5 + 1 = 14, and bytes 02 00 40 05
// there give 0x02004005, highest byte first. The offset allows one byte for the length of the host
// name.
std::uint32_t CodeOf(const Bytes& datagram, std::size_t hostLength) {
  // 01 95 <host> 20 CE <time 4> CE <code 4>
  const std::size_t at = 2 + 1 + hostLength + 1 + 5 + 1;
  return (std::uint32_t{datagram[at]} << 24) | (datagram[at + 1] << 16) | (datagram[at + 2] << 8) | datagram[at + 3];
}

TEST_F(VeritydService, ChangedFileIsReportedToTheAgentAndServicesStop) {
  pantor_standin::CPantorStandin agent(pantor_standin::Mode::Reply);
  {
    CRegistryKey key(verityd::kProductKey, HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, true);
    key.SetValue(std::string("VeritydAuditType"), std::string("db"));
    key.SetValue(std::string("PantorPort"), agent.PortText());
    key.SetValue(std::string("PantorTimeout"), DWORD{30});
  }
  const std::string a = File("a.dll", "first"), b = File("b.dll", std::string(100000, 'b'));
  SignTemplate({a, b});
  // Keeps the length at 100000 bytes and changes just the last one, so neither a size comparison
  // nor a hash of the beginning would notice it.
  File("b.dll", std::string(99999, 'b') + "!");
  InstallStandins();

  // A second installation is refused on the error stream.
  InstallAndStart();
  const auto again = ob_test::RunProgram(m_program.string(), {"-i"});
  EXPECT_EQ(again.status, 255);
  EXPECT_EQ(again.err.rfind("ERROR: ", 0), 0u) << again.err;

  // The text is compared whole, so a wrong order or a service stopped twice fails as well as a
  // missing one.
  EXPECT_TRUE(WaitFor([&] { return Stops() == "Lumeth\nCorvane\nOskel\nauthsvc1\n"; })) << Stops();
  // CodeOf needs the length of the host name at the head of each datagram; if gethostname fails,
  // the preset "<N/A>" counts as 5.
  const std::size_t host = [] {
    char name[256] = "<N/A>";
    ::gethostname(name, sizeof name);
    return std::string(name).size();
  }();
  // Three reports come before the stop: started, the failed item and the event. The fourth is sent
  // by the stop itself, so waiting for it here would time out.
  EXPECT_TRUE(WaitFor([&] { return agent.Datagrams().size() >= 3; }));
  StopVerityd();
  const auto datagrams = agent.Datagrams();
  std::vector<std::uint32_t> codes;
  for (const Bytes& d : datagrams) codes.push_back(CodeOf(d, host));
  // One 0x04000802 entry means that b.dll alone was reported and the unchanged a.dll was not.
  EXPECT_EQ(codes, (std::vector<std::uint32_t>{0x02004005, 0x04000802, 0x04000410, 0x02004006}));
  const std::string item(datagrams.at(1).begin(), datagrams.at(1).end());
  EXPECT_NE(item.find(b), std::string::npos);
  EXPECT_NE(item.find("content"), std::string::npos);
  EXPECT_TRUE(platform::ReadEventLog(verityd::kEventSource).empty());

  const auto removed = ob_test::RunProgram(m_program.string(), {"-u"});
  EXPECT_EQ(removed.status, 0) << removed.err;
  m_installed.erase(m_installed.begin());
}

// A shortened list whose seals were recomputed from the key stream that one
// genuine template reveals: the list is refused, reported to the event log,
// and the services are stopped.
TEST_F(VeritydService, ForgedTemplateIsRefused) {
  const std::string a = File("a.dll", "first"), b = File("b.dll", "second");
  SignTemplate({a, b});
  pt::ptree doc;
  pt::read_json(TemplatePath(), doc);
  auto& files = doc.get_child("components").begin()->second.get_child("files");
  const pt::ptree& first = files.begin()->second;
  const pt::ptree& second = std::next(files.begin())->second;
  // A psign value is the SHA-256 of the path combined by XOR with the key stream, so a second XOR
  // with that digest leaves the stream. The two entries yield bytes 0 to 31 and 32 to 63, together
  // the 64 that a SHA-512 seal takes.
  Bytes stream = Xor(FromHex(first.get<std::string>("psign")), Digest<CryptoPP::SHA256>(a));
  const Bytes more = Xor(FromHex(second.get<std::string>("psign")), Digest<CryptoPP::SHA256>(b));
  stream.insert(stream.end(), more.begin(), more.end());
  const Bytes sign = FromHex(first.get<std::string>("sign"));
  const Bytes psign = FromHex(first.get<std::string>("psign"));
  // The list seal covers, for each entry in turn, the fid, the raw sign bytes, the path and the
  // raw psign bytes; here that is the entry with fid "0" alone.
  std::string concatenation = "0";
  concatenation.append(sign.begin(), sign.end());
  concatenation += a;
  concatenation.append(psign.begin(), psign.end());
  // Destroys the node that second refers to, so everything needed from it has been read above.
  files.erase(std::next(files.begin()));
  doc.put("sign", ToHex(Xor(stream, Digest<CryptoPP::SHA512>(concatenation))));
  {
    // The inner scope closes the stream, so the whole template is on disk before the service
    // starts.
    std::ofstream out(TemplatePath(), std::ios::trunc);
    pt::write_json(out, doc);
  }
  // b.dll is no longer listed, so this change gives no report of its own; the expected failure
  // names the template instead.
  File("b.dll", "changed unseen");
  InstallStandins();
  InstallAndStart();
  EXPECT_TRUE(WaitFor([&] { return Stops() == "Lumeth\nCorvane\nOskel\nauthsvc1\n"; })) << Stops();
  // The warning is the last event before the stop, so once it is at the end of the log the failure
  // before it is there too.
  EXPECT_TRUE(WaitFor([&] {
    const auto events = platform::ReadEventLog(verityd::kEventSource);
    return !events.empty() && events.back().eventId == 0x81000005;
  }));
  StopVerityd();
  std::vector<std::uint32_t> ids;
  std::vector<std::wstring> failed;
  for (const auto& e : platform::ReadEventLog(verityd::kEventSource)) {
    ids.push_back(e.eventId);
    if (e.eventId == 0xC1000002) failed = e.strings;
  }
  EXPECT_EQ(ids, (std::vector<std::uint32_t>{0x01000003, 0xC1000002, 0x81000005, 0x01000004}));
  // The failure carries the seal found in the template as its detail. It is plain hex text, so
  // widening it character by character is exact.
  const std::string forgedSeal = doc.get<std::string>("sign");
  EXPECT_EQ(failed, (std::vector<std::wstring>{L"esign", std::wstring(forgedSeal.begin(), forgedSeal.end()),
                                               L"content", L"SHA512"}));
}

}  // namespace
