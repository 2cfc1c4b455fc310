/*
 * Tests checking, signing and key generation through the exported functions, on real files in a
 * test folder. The check tests sign three files, change a file or the JSON document, and compare
 * the code and the reported entries with what that change should cause. Helpers edit the document
 * as a property tree and can recompute the list's seal and signature, so that a test can break one
 * layer while the others still hold. The signing tests cover sources, selection, sealing, output
 * kinds and failures, and the last test covers the layout of a generated key pair.
 */
#include "verity/integrity.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <thread>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <cryptopp/sha.h>

#include "verity/hash-methods.h"
#include "verity/testing/fixture.h"
#include "verity/verity.h"

namespace {

namespace pt = boost::property_tree;
using namespace verity_test;
using verity::FromHex;
using verity::TBytes;
using verity::ToHex;

pt::ptree ReadDoc(const std::string& path) {
  pt::ptree doc;
  pt::read_json(path, doc);
  return doc;
}
// Property trees hold text only, so every value is written as a JSON string, numbers included. The
// stream is flushed and closed on return, before a check reads the file.
void WriteDoc(const std::string& path, const pt::ptree& doc) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  pt::write_json(out, doc, true);
}

// The pointers lead into the document, so edits through them change it, and erasing an entry
// leaves its pointer dangling. An index past the last component gives an empty vector.
std::vector<pt::ptree*> Files(pt::ptree& doc, int component = 0) {
  std::vector<pt::ptree*> files;
  int i = 0;
  for (auto& c : doc.get_child("components")) {
    if (i++ != component) continue;
    for (auto& f : c.second.get_child("files")) files.push_back(&f.second);
  }
  return files;
}

// The key is put back with an empty value, so that get_child("components") still finds a node, one
// without children.
void ClearComponents(pt::ptree& doc) {
  doc.erase("components");
  doc.put("components", "");
}

// The concatenation of a signed document's entries, as the list seal covers it.
std::string Concatenation(const pt::ptree& doc) {
  // Must follow AppendEntry field by field, with the hex of the document turned back into raw
  // bytes.
  std::string text;
  for (const auto& c : doc.get_child("components")) {
    for (const auto& f : c.second.get_child("files")) {
      const TBytes sign = FromHex(f.second.get<std::string>("sign"));
      const TBytes psign = FromHex(f.second.get<std::string>("psign"));
      text += f.second.get<std::string>("fid");
      text.append(sign.begin(), sign.end());
      text += f.second.get<std::string>("path");
      text.append(psign.begin(), psign.end());
    }
  }
  return text;
}

// What a maker holding both keys writes for a list it has put together itself:
// the list seal and the list signature.
void Reseal(pt::ptree& doc) {
  const CKeys& keys = TestKeys();
  const std::string concatenation = Concatenation(doc);
  // Only the list is sealed anew. The path seals inside the entries stay as they are, which lets a
  // test leave one of them wrong while the list holds.
  auto sealer = verity::CSignerFactory::Instance().Create("SHA512");
  const VerityBuffer seal = Buf(keys.sealKey);
  sealer->SetSealKey(seal);
  TBytes sign;
  sealer->SignPath(concatenation, sign);
  doc.put("sign", ToHex(sign));
  // Counted over all components, as the check does, because both numbers are part of the signed
  // message.
  std::size_t components = 0;
  std::size_t files = 0;
  for (const auto& c : doc.get_child("components")) {
    ++components;
    files += c.second.get_child("files").size();
  }
  auto signer = verity::CSignerFactory::Instance().Create("SHA256");
  signer->LoadPrivKey(Buf(keys.privateKey));
  std::istringstream message(verity::ListMessage(concatenation, components, files));
  TBytes lsign;
  signer->SignFile(message, lsign);
  doc.put("lsign", ToHex(lsign));
}

// The result is as long as the shorter input. XOR undoes itself: 0x5A ^ 0x0F is 0x55, and 0x55 ^
// 0x0F is 0x5A again, so one function both takes the key stream out of a seal and makes a new seal
// with it.
TBytes Xor(const TBytes& a, const TBytes& b) {
  TBytes r(std::min(a.size(), b.size()));
  for (std::size_t i = 0; i < r.size(); ++i) r[i] = a[i] ^ b[i];
  return r;
}
// The plain digest of the text, without any key stream applied.
template <class THash>
TBytes Digest(const std::string& text) {
  TBytes d(THash::DIGESTSIZE);
  THash().CalculateDigest(d.data(), reinterpret_cast<const CryptoPP::byte*>(text.data()), text.size());
  return d;
}

// Starts each test with three signed files, A, B and C, in one component. The tests rely on that
// order, both for the sequence of the reported entries and for the position each path seal has in
// the key stream.
class IntegrityCheck : public CVerityFolder {
 public:
  std::string a, b, c, signedPath;
  void SetUp() override {
    a = File("a.bin", "first file");
    b = File("b.bin", std::string(70000, 'b'));
    c = File("c.bin", "third file");
    signedPath = (Dir() / "esign.json").string();
    ASSERT_EQ(Sign({InputTemplate("in.json", {{"A", a}, {"B", b}, {"C", c}})}, signedPath), 0) << VerityGetErrMsg(6);
  }
  // The hex signature of a file in the first component, which is what the check reports as detail
  // for path and content differences. An unknown fid gives an empty string.
  std::string SignOf(const std::string& fid) {
    pt::ptree doc = ReadDoc(signedPath);
    for (auto* f : Files(doc))
      if (f->get<std::string>("fid") == fid) return f->get<std::string>("sign");
    return {};
  }
};

// The differences a check reports for each kind of change, in template order
// with the list's entry last.
TEST_F(IntegrityCheck, ReportsEachKindOfChange) {
  // Taken from the first signing, although every case signs again. The expected values hold
  // because the same keys and files give the same document.
  const pt::ptree original = ReadDoc(signedPath);
  const std::string signA = SignOf("A"), signB = SignOf("B"), signC = SignOf("C");
  const std::string esign = original.get<std::string>("sign");
  struct Case {
    const char* name;
    std::function<void(IntegrityCheck&, pt::ptree&)> change;
    int code;
    std::vector<CEntry> expected;
  };
  // The fields here run method, path, fid, kind, detail, unlike CReportItem, which begins with
  // path.
  const auto esignEntry = CEntry{"SHA512", "esign", "-", "content", esign};
  const std::vector<Case> cases = {
      {"intact", [](auto&, auto&) {}, 0, {}},
      {"one byte changed",
       [](IntegrityCheck& t, pt::ptree&) {
         // Flipping one bit is certain to change the byte and keeps the length at 70000, so only
         // the content can give it away.
         std::string content = ReadText(t.b);
         content[1234] ^= 1;
         WriteText(t.b, content);
       },
       4,
       {{"SHA256", b, "B", "content", signB}}},
      {"path edited",
       [](IntegrityCheck& t, pt::ptree& doc) { Files(doc)[1]->put("path", t.c); },
       4,
       {{"SHA256", c, "B", "path", signB}, esignEntry}},
      {"fid edited", [](auto&, pt::ptree& doc) { Files(doc)[0]->put("fid", "Z"); }, 4, {esignEntry}},
      {"two files swapped",
       [](auto&, pt::ptree& doc) {
         // A seal depends on its place in the key stream as well as on the path. Swapped, A and B
         // are each compared with the other's stretch and both fail, while C keeps its place and
         // holds.
         auto files = Files(doc);
         std::swap(*files[0], *files[1]);
       },
       4,
       {{"SHA256", b, "B", "path", signB}, {"SHA256", a, "A", "path", signA}, esignEntry}},
      {"no component", [](auto&, pt::ptree& doc) { ClearComponents(doc); }, 4, {esignEntry}},
      {"list signature missing", [](auto&, pt::ptree& doc) { doc.erase("lsign"); }, 4, {esignEntry}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    // Restores the files and the signed document that the previous case changed.
    SetUp();
    pt::ptree doc = original;
    cases[i].change(*this, doc);
    WriteDoc(signedPath, doc);
    const CCheck result = Check(signedPath);
    EXPECT_EQ(result.code, cases[i].code) << i;
    EXPECT_EQ(result.entries, cases[i].expected) << i;
  }
}

TEST_F(IntegrityCheck, DeletedFileIsAnErrorAndTheCheckGoesOn) {
  std::filesystem::remove(a);
  std::string content = ReadText(c);
  // A is gone and C is altered while B between them stays intact, so the result shows that the
  // check passes a failure and still finds the next difference.
  content[0] ^= 1;
  WriteText(c, content);
  const CCheck result = Check(signedPath);
  EXPECT_EQ(result.code, 4);
  // No third entry for the list: its seal and signature cover the template, which has not changed.
  ASSERT_EQ(result.entries.size(), 2u);
  EXPECT_EQ(result.entries[0].kind, "error");
  EXPECT_EQ(result.entries[0].fid, "A");
  EXPECT_EQ(result.entries[0].detail, "Can not open file \"" + a + "\" - No such file or directory");
  EXPECT_EQ(result.entries[1].kind, "content");
  EXPECT_EQ(result.entries[1].fid, "C");
}

// The check reads file after file through one buffer: each file's result is
// its own whatever size it has and whatever the file before it was (empty,
// larger than the buffer, unreadable), and a change anywhere in a file, or in
// its length, is seen.
TEST_F(IntegrityCheck, EachFileReadWholeWhateverCameBefore) {
  std::string big(600 * 1024, '\0');
  // The low byte of i * 131 repeats every 256 bytes; XOR with i >> 9 makes each 512-byte stretch
  // differ from the one before it.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 131) ^ (i >> 9));
  // The order is the point: an empty file, then one of 614400 bytes, then two small ones. T is
  // never changed, so it must hold after whatever happened to S.
  const std::string e = File("e.bin", ""), l = File("l.bin", big), s = File("s.bin", "small"), t = File("t.bin", "tail");
  const std::string copy = File("copy.bin", "small");
  const std::string out = (Dir() / "files.json").string();
  ASSERT_EQ(Sign({InputTemplate("files-in.json", {{"E", e}, {"L", l}, {"S", s}, {"T", t}})}, out), 0) << VerityGetErrMsg(6);
  struct Case {
    const char* name;
    std::function<void()> change;
    std::vector<std::pair<std::string, std::string>> entries;  // fid, kind
  };
  const auto changeAt = [&](std::size_t at) {
    // The offset is captured by value because the parameter is gone by the time the case runs. The
    // content starts from big each time, so changes do not add up.
    return [&, at] {
      std::string content = big;
      content[at] ^= 1;
      WriteText(l, content);
    };
  };
  const std::vector<Case> cases = {
      {"intact", [] {}, {}},
      {"the large file's first byte", changeAt(0), {{"L", "content"}}},
      {"a byte past the first 256 KiB", changeAt(256 * 1024 + 1), {{"L", "content"}}},
      {"the large file's last byte", changeAt(big.size() - 1), {{"L", "content"}}},
      {"the large file a byte longer", [&] { WriteText(l, big + "x"); }, {{"L", "content"}}},
      {"the large file a byte shorter", [&] { WriteText(l, big.substr(1)); }, {{"L", "content"}}},
      {"the empty file no longer empty", [&] { WriteText(e, "\n"); }, {{"E", "content"}}},
      {"a link to the same content", [&] {
         // The check follows the link and verifies the content it finds there, so an equal copy is
         // no difference.
         std::filesystem::remove(s);
         std::filesystem::create_symlink(copy, s);
       }, {}},
      {"a folder in place of a file", [&] {
         // Opening a folder works and reading it fails, so the error comes from VerifyFile and not
         // from the opening.
         std::filesystem::remove(s);
         std::filesystem::create_directory(s);
       }, {{"S", "error"}}},
      {"a file gone", [&] { std::filesystem::remove(e); }, {{"E", "error"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteText(e, "");
    WriteText(l, big);
    // S may be a link or a folder after an earlier case. Writing without removing it would go
    // through the link into copy.bin, or fail on the folder.
    std::filesystem::remove_all(s);
    WriteText(s, "small");
    c.change();
    const CCheck result = Check(out);
    EXPECT_EQ(result.code, c.entries.empty() ? 0 : 4);
    // Only fid and kind are compared here; the loop below looks at the detail of the error
    // entries.
    std::vector<std::pair<std::string, std::string>> entries;
    for (const CEntry& entry : result.entries) entries.emplace_back(entry.fid, entry.kind);
    EXPECT_EQ(entries, c.entries);
    for (const CEntry& entry : result.entries) {
      if (entry.kind != "error") continue;
      // S fails while being read and E while being opened, which gives two different texts.
      EXPECT_EQ(entry.detail, entry.fid == "S" ? "FileStore: error reading file(in VerifyFile)"
                                               : "Can not open file \"" + e + "\" - No such file or directory");
    }
  }
}

// Whoever has read one signed template knows the seal key stream (psign XOR
// SHA-256(path)); with it a shortened list gets valid path seals and a valid
// list seal. The maker's list signature is what refuses it.
TEST_F(IntegrityCheck, ShortenedListWithRecomputedSealsIsRefused) {
  pt::ptree doc = ReadDoc(signedPath);
  auto files = Files(doc);
  // A SHA-256 digest has 32 bytes, so A's seal yields bytes 0 to 31 of the key stream and B's
  // yields bytes 32 to 63.
  const TBytes stream0 = Xor(FromHex(files[0]->get<std::string>("psign")), Digest<CryptoPP::SHA256>(a));
  const TBytes stream1 = Xor(FromHex(files[1]->get<std::string>("psign")), Digest<CryptoPP::SHA256>(b));
  // Drop B; C's seal now takes the key stream bytes B's had.
  files[2]->put("psign", ToHex(Xor(stream1, Digest<CryptoPP::SHA256>(c))));
  auto& list = doc.get_child("components").begin()->second.get_child("files");
  // The second child is B. The pointer to it in files must not be used from here on.
  list.erase(std::next(list.begin()));
  // The list seal starts the stream from its beginning and a SHA-512 digest needs 64 bytes, which
  // is just what the two 32-byte stretches add up to.
  TBytes stream = stream0;
  stream.insert(stream.end(), stream1.begin(), stream1.end());
  // Computed after C's new seal is in place and B is gone, because the concatenation includes both
  // changes.
  doc.put("sign", ToHex(Xor(stream, Digest<CryptoPP::SHA512>(Concatenation(doc)))));
  WriteDoc(signedPath, doc);
  // B may now change unseen by its entry; only the list can tell.
  WriteText(b, "replaced");

  const CCheck result = Check(signedPath);
  EXPECT_EQ(result.code, 4);
  // A and C raise no entry and B is no longer listed, so the one entry comes from the list.
  ASSERT_EQ(result.entries.size(), 1u);
  EXPECT_EQ(result.entries[0].path, "esign");

  // The same forged list with the maker's signature would hold: the seals
  // were recomputed correctly.
  Reseal(doc);
  WriteDoc(signedPath, doc);
  EXPECT_EQ(Check(signedPath).code, 0);
}

TEST_F(IntegrityCheck, SecondComponentRestartsTheKeyStream) {
  const std::string second = (Dir() / "second.json").string();
  // Signed separately, with C2 first, so C2's seal was made with the beginning of the key stream,
  // just like A's in the first document.
  ASSERT_EQ(Sign({InputTemplate("in2.json", {{"C2", c}, {"A2", a}})}, second), 0);
  pt::ptree doc = ReadDoc(signedPath);
  pt::ptree other = ReadDoc(second);
  doc.get_child("components").push_back(*other.get_child("components").begin());
  // The added component changes both the concatenation and the counts, so the list needs a new
  // seal and signature.
  Reseal(doc);
  WriteDoc(signedPath, doc);
  EXPECT_EQ(Check(signedPath).code, 0);

  // Without a restart the second component's seals would not line up.
  Files(doc, 1)[0]->put("psign", Files(doc, 0)[0]->get<std::string>("psign"));
  Reseal(doc);
  WriteDoc(signedPath, doc);
  const CCheck result = Check(signedPath);
  // Only C2 is reported: the list was sealed over the wrong value and holds, and A2 after it is
  // still verified at its own place in the stream.
  ASSERT_EQ(result.entries.size(), 1u);
  EXPECT_EQ(result.entries[0].fid, "C2");
  EXPECT_EQ(result.entries[0].kind, "path");
}

TEST_F(IntegrityCheck, ListWithoutComponentsChecksOnlyItsOwnSeal) {
  pt::ptree doc = ReadDoc(signedPath);
  ClearComponents(doc);
  // Without entries the concatenation is empty, and the signed message is eight zero bytes, the
  // two counts.
  Reseal(doc);
  WriteDoc(signedPath, doc);
  EXPECT_EQ(Check(signedPath).code, 0);
}

TEST_F(IntegrityCheck, FailuresAndTheTextOfCodeSix) {
  const CKeys& keys = TestKeys();
  const VerityBuffer pub = Buf(keys.publicKey);
  const VerityBuffer seal = Buf(keys.sealKey);
  const std::string missing = (Dir() / "missing.json").string();
  const VerityBuffer src = Buf(missing);
  // A value no allocation would return. If it is still there after a failed call, the report
  // pointer was not written.
  VerityReport* report = reinterpret_cast<VerityReport*>(0x1);

  // The kind is looked up before the source is read, so the missing file plays no part here and
  // the code is 2, not 6.
  EXPECT_EQ(VerityCheckIntegrity2(&pub, &seal, &src, &report, 0x10), 2);
  EXPECT_EQ(VerityCheckIntegrity2(&pub, &seal, &src, &report, 0), 6);
  const std::string text = VerityGetErrMsg(6);
  EXPECT_NE(text.find(" in file " + missing), std::string::npos) << text;
  EXPECT_EQ(report, reinterpret_cast<VerityReport*>(0x1));

  // A success and a plain code leave the text as it was.
  report = nullptr;
  // Neither the code 0 here nor the code 2 below may replace the text of the earlier failure.
  EXPECT_EQ(Check(signedPath).code, 0);
  EXPECT_EQ(VerityCheckIntegrity2(&pub, &seal, &src, &report, 0x10), 2);
  EXPECT_EQ(VerityGetErrMsg(6), text);

  // Another thread's failures do not change this thread's text.
  std::thread([&] {
    // A new thread starts with its own default text instead of the one this thread's failure left
    // behind.
    EXPECT_STREQ(VerityGetErrMsg(6), "Custom");
    const VerityBuffer badKey{3, "abc"};
    EXPECT_EQ(VerityCheckIntegrity2(&badKey, &seal, &src, nullptr, VERITY_KIND_BUFFER), 6);
  }).join();
  // The thread has been joined, so its own code 6 is certain to have happened before this
  // comparison.
  EXPECT_EQ(VerityGetErrMsg(6), text);

  // Differences without a report pointer: code 4, nothing handed out.
  WriteText(a, "changed");
  const VerityBuffer good = Buf(signedPath);
  EXPECT_EQ(VerityCheckIntegrity2(&pub, &seal, &good, nullptr, 0), 4);

  // The wrong version of a signed template.
  pt::ptree doc = ReadDoc(signedPath);
  // The list's seal and signature do not cover the version, but parsing refuses it before anything
  // is verified, hence code 6 and not a difference.
  doc.put("version", "4");
  WriteDoc(signedPath, doc);
  EXPECT_EQ(Check(signedPath).code, 6);
  EXPECT_EQ(std::string(VerityGetErrMsg(6)), "Unsupported config version in file " + signedPath);
}

TEST_F(IntegrityCheck, TemplateGivenAsText) {
  // The document itself is passed in place of a path, with the flag that says so.
  const CCheck result = Check(ReadText(signedPath), VERITY_KIND_BUFFER);
  EXPECT_EQ(result.code, 0);
  // An unfinished document makes the parser fail. The message then names the esign buffer where a
  // file name would stand.
  EXPECT_EQ(Check("{", VERITY_KIND_BUFFER).code, 6);
  EXPECT_NE(std::string(VerityGetErrMsg(6)).find(" in file esign buffer"), std::string::npos);
}

class Signing : public CVerityFolder {};

TEST_F(Signing, SourcesSelectionSealingAndOutputKinds) {
  const std::string a = File("a", "A"), b = File("b", "B"), c = File("c", "C"), d = File("d", "D");
  const std::string in1 = (Dir() / "in1.json").string();
  // Written by hand because the entries need an os property, once as a plain string and once as an
  // array.
  WriteText(in1, "{\"version\": \"3\", \"components\": [{\"files\": [{\"fid\": \"1\", \"src\": \"" + a +
                     "\", \"path\": \"" + a + "\", \"os\": \"win\"}, {\"fid\": \"2\", \"src\": \"" + b +
                     "\", \"path\": \"" + b + "\", \"os\": [\"linux\"]}]}]}");
  const std::string in2 = InputTemplate("in2.json", {{"3", c}, {"4", d}});
  const std::string out = (Dir() / "out.json").string();

  // Two sources with two files each end up in one component, in the order the sources were given.
  ASSERT_EQ(Sign({in1, in2}, out, nullptr, true, 0, "parts"), 0) << VerityGetErrMsg(6);
  pt::ptree doc = ReadDoc(out);
  EXPECT_EQ(doc.get<std::string>("version"), "3");
  ASSERT_EQ(doc.get_child("components").size(), 1u);
  EXPECT_EQ(doc.get_child("components").begin()->second.get<std::string>("name"), "parts");
  std::string fids;
  for (auto* f : Files(doc)) fids += f->get<std::string>("fid");
  EXPECT_EQ(fids, "1234");
  // 256 hex digits are 128 bytes, the size of a signature by a 1024-bit key.
  EXPECT_EQ(Files(doc)[0]->get<std::string>("sign").size(), 256u);
  EXPECT_EQ(Check(out).code, 0);

  // Deterministic: the same keys give the same document.
  const std::string first = ReadText(out);
  ASSERT_EQ(Sign({in1, in2}, out, nullptr, true, 0, "parts"), 0);
  // Byte for byte the same, so nothing random enters the signatures and nothing such as a time is
  // written.
  EXPECT_EQ(ReadText(out), first);

  // The first file matches the selection; the second, whose os list holds only linux, is left out.
  ASSERT_EQ(Sign({in1}, out, "os=win"), 0);
  doc = ReadDoc(out);
  ASSERT_EQ(Files(doc).size(), 1u);
  EXPECT_EQ(Files(doc)[0]->get<std::string>("fid"), "1");

  // Sealing off: no seals; the check reports every path and the list.
  ASSERT_EQ(Sign({in2}, out, nullptr, false), 0);
  doc = ReadDoc(out);
  EXPECT_EQ(doc.get<std::string>("sign"), "");
  EXPECT_EQ(Files(doc)[0]->get<std::string>("psign"), "");
  const CCheck unsealed = Check(out);
  // Two files fail on their paths and the list fails on its seal. There are no content entries,
  // because a file whose path fails is not read.
  ASSERT_EQ(unsealed.entries.size(), 3u);
  EXPECT_EQ(unsealed.entries[0].kind, "path");
  EXPECT_EQ(unsealed.entries[1].kind, "path");
  EXPECT_EQ(unsealed.entries[2].path, "esign");

  // The memory kind as source; the memory kind as output is not registered.
  std::filesystem::remove(out);
  const std::string text = ReadText(in2);
  EXPECT_EQ(Sign({text}, out, nullptr, true, VERITY_KIND_BUFFER), 0);
  EXPECT_EQ(Check(out).code, 0);
  std::filesystem::remove(out);
  // The same kind moved to the high 16 bits asks for an output in memory. The output file was
  // removed just before, so its absence shows that nothing was written.
  EXPECT_EQ(Sign({in2}, out, nullptr, true, VERITY_KIND_BUFFER << 16), 2);
  EXPECT_FALSE(std::filesystem::exists(out));
  // Here the unknown kind is in the low bits and concerns the source.
  EXPECT_EQ(Sign({in2}, out, nullptr, true, 0x7), 2);
}

TEST_F(Signing, EmptyPathIsSignedButNotSealed) {
  const std::string a = File("a", "A"), b = File("b", "B");
  const std::string in = (Dir() / "in.json").string();
  ::setenv("VERITY_TEST_EMPTY", "", 1);
  // The variable is set but empty, so the path expands to nothing. An undefined variable would
  // make signing fail instead.
  WriteText(in, "{\"version\": 3, \"components\": [{\"files\": [{\"fid\": \"1\", \"src\": \"" + a +
                    "\", \"path\": \"<%VERITY_TEST_EMPTY%>\"}, {\"fid\": \"2\", \"src\": \"" + b +
                    "\", \"path\": \"" + b + "\"}]}]}");
  const std::string out = (Dir() / "out.json").string();
  ASSERT_EQ(Sign({in}, out), 0) << VerityGetErrMsg(6);
  pt::ptree doc = ReadDoc(out);
  EXPECT_EQ(Files(doc)[0]->get<std::string>("psign"), "");
  EXPECT_EQ(Files(doc)[0]->get<std::string>("path"), "");
  const CCheck result = Check(out);
  // File 1 has no seal to match. The list fails too, because the check appends file 1's fid and
  // signature, which signing had left out. File 2 is not reported, so the missing seal before it
  // did not shift its place in the key stream.
  ASSERT_EQ(result.entries.size(), 2u);
  EXPECT_EQ(result.entries[0].kind, "path");
  EXPECT_EQ(result.entries[0].fid, "1");
  EXPECT_EQ(result.entries[1].path, "esign");
}

TEST_F(Signing, FailuresEndWithCodeSixAndNoOutput) {
  const std::string a = File("a", "A");
  const std::string out = (Dir() / "out.json").string();
  struct Case {
    std::string input;
    std::string text;
  };
  // In turn: a refused version, a missing src, an undefined variable and a source that can not be
  // opened. Each input stops signing at a different step.
  const std::vector<Case> cases = {
      {"{\"version\": 2, \"components\": []}", "Unsupport config version in file "},
      {"{\"version\": 3, \"components\": [{\"files\": [{\"fid\": \"1\", \"path\": \"x\"}]}]}", "No such node (src)"},
      {"{\"version\": 3, \"components\": [{\"files\": [{\"fid\": \"1\", \"src\": \"" + a +
           "\", \"path\": \"<%VERITY_TEST_UNDEFINED%>\"}]}]}",
       "Environment variable \"VERITY_TEST_UNDEFINED\" not found in file "},
      {"{\"version\": 3, \"components\": [{\"files\": [{\"fid\": \"1\", \"src\": \"/nonexistent/x\", \"path\": "
       "\"p\"}]}]}",
       "Can not open file \"/nonexistent/x\" - No such file or directory"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string in = (Dir() / "in.json").string();
    WriteText(in, cases[i].input);
    EXPECT_EQ(Sign({in}, out), 6) << i;
    // Searched for, not compared, since some of the messages go on with the name of the input
    // file.
    EXPECT_NE(std::string(VerityGetErrMsg(6)).find(cases[i].text), std::string::npos) << i << ": " << VerityGetErrMsg(6);
    // The output is written as the last step, so a failure before it must leave no file behind.
    EXPECT_FALSE(std::filesystem::exists(out)) << i;
  }
  // No source at all.
  const CKeys& keys = TestKeys();
  const VerityBuffer priv = Buf(keys.privateKey);
  const VerityBuffer output = Buf(out);
  // Called directly, with a count of 0 and no sources, to reach the test for missing input in
  // SignTemplates.
  EXPECT_EQ(VeritySign(&priv, nullptr, nullptr, nullptr, 0, &output, 0, "x"), 6);
  // A seal key AES refuses.
  const std::vector<std::uint8_t> shortKey(5, 1);
  const VerityBuffer badSeal = Buf(shortKey);
  const std::string in = InputTemplate("ok.json", {{"1", a}});
  const VerityBuffer source = Buf(in);
  EXPECT_EQ(VeritySign(&priv, &badSeal, nullptr, &source, 1, &output, 0, "x"), 6);
}

TEST_F(Signing, MakeTemplateNamesItsComponent) {
  const std::string a = File("a", "A");
  const std::string in = InputTemplate("in.json", {{"1", a}});
  const std::string out = (Dir() / "out.json").string();
  const CKeys& keys = TestKeys();
  // This export takes plain pointers, lengths and file names and has no parameter for the
  // component name, so a fixed one is written.
  ASSERT_EQ(VerityMakeTemplate(keys.privateKey.data(), keys.privateKey.size(), keys.sealKey.data(),
                               keys.sealKey.size(), nullptr, in.c_str(), out.c_str(), 0),
            0);
  EXPECT_EQ(ReadDoc(out).get_child("components").begin()->second.get<std::string>("name"), "component_name");
  VerityReport* report = nullptr;
  EXPECT_EQ(VerityCheckIntegrity(keys.publicKey.data(), keys.publicKey.size(), keys.sealKey.data(),
                                 keys.sealKey.size(), out.c_str(), &report, 0),
            0);
  // An intact template hands out no report, so there is nothing to free.
  EXPECT_EQ(report, nullptr);
}

TEST(KeyGeneration, SizesAndLayout) {
  void* block = nullptr;
  unsigned privLength = 0;
  void* pub = nullptr;
  unsigned pubLength = 0;
  ASSERT_EQ(VerityGenRsaKey(1024, &block, &privLength, &pub, &pubLength), 0);
  // The modulus takes 132 bytes as a DER integer and the exponent 17 takes 3. The sequence header
  // makes it 138, the bit string 142, the algorithm identifier 157 and the outer header 160. A
  // longer exponent would change this number.
  EXPECT_EQ(pubLength, 160u);
  // Both keys lie in one allocation, the public one right behind the private one, so freeing the
  // block releases both and pub must not be freed by itself.
  EXPECT_EQ(pub, static_cast<std::uint8_t*>(block) + privLength);
  auto signer = verity::CSignerFactory::Instance().Create("SHA256");
  signer->LoadPrivKey({privLength, block});
  std::istringstream data("content");
  TBytes signature;
  signer->SignFile(data, signature);
  // An RSA signature is as long as the modulus: 1024 / 8 = 128 bytes.
  EXPECT_EQ(signature.size(), 128u);
  auto verifier = verity::CVerifierFactory::Instance().Create("SHA256");
  verifier->LoadPubKey({pubLength, pub});
  // The first stream was read to its end by signing, so verifying needs a fresh one.
  std::istringstream again("content");
  EXPECT_TRUE(verifier->VerifyFile(again, signature));
  VerityFreeRsaKey(block);

  // A modulus the generator refuses is a failure with its text, not a success.
  EXPECT_EQ(VerityGenRsaKey(8, &block, &privLength, &pub, &pubLength), 6);
}

}  // namespace
