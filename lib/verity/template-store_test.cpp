/*
 * Checks that both store kinds turn templates into JSON text and back without changing them, and
 * that a refused or interrupted operation does no damage. A template goes out through the file
 * store and comes back through either store, while hand-written documents go straight into the
 * buffer store. Hex decoding is held against Crypto++'s own decoder, and failures are compared as
 * texts caught by one helper. The last tests fill a small disk and kill a writing process, then
 * read the file again to see that a whole template is still there.
 */
#include "verity/template-store.h"

#include <cryptopp/filters.h>
#include <cryptopp/hex.h>

#include <cctype>
#include <filesystem>

#include <gtest/gtest.h>

#include "platform/base/testing/fault-kit.h"
#include "verity/testing/fixture.h"

namespace {

using namespace verity_test;
using verity::CTemplate;

// Turns the outcome of a call into text, so that success and failure can be compared in the same
// way: a body that returns gives "(no failure)", one that throws gives the exception's what().
// Something thrown that is not a std::exception passes through to the caller.
std::string FailureOf(const std::function<void()>& body) {
  try {
    body();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no failure)";
}

class TemplateStore : public CVerityFolder {
 protected:
  // Both stores come from the registry by kind, as library code would get them, and GoogleTest
  // builds a new fixture object for each test, so the pointers are not shared between tests. Were
  // a kind not registered, the pointer would be null, which the first test asserts.
  std::shared_ptr<verity::IPropTree> m_file = verity::CPropTreeFactory::Instance().Create(VERITY_KIND_FILE);
  std::shared_ptr<verity::IPropTree> m_buffer = verity::CPropTreeFactory::Instance().Create(VERITY_KIND_BUFFER);
};

TEST_F(TemplateStore, KindsAreRegisteredOnce) {
  ASSERT_TRUE(m_file);
  ASSERT_TRUE(m_buffer);
  // A kind nobody registered gives a null pointer, not an exception.
  EXPECT_FALSE(verity::CPropTreeFactory::Instance().Create(1));
  // A second registration for a taken kind is refused and must not replace the first. The creator
  // offered here returns null, so if it had won, the next Create would give null as well.
  EXPECT_FALSE(verity::CPropTreeFactory::Instance().Register(VERITY_KIND_FILE, [] { return nullptr; }));
  EXPECT_TRUE(verity::CPropTreeFactory::Instance().Create(VERITY_KIND_FILE));
}

TEST_F(TemplateStore, HexForms) {
  // No bytes and no digits stand for each other in both directions; this is how an absent seal is
  // written.
  EXPECT_EQ(verity::ToHex({}), "");
  EXPECT_EQ(verity::ToHex({0x0A, 0x0B, 0xFF}), "0A0BFF");
  EXPECT_EQ(verity::FromHex("0a0B"), (verity::TBytes{0x0A, 0x0B}));
  EXPECT_EQ(verity::FromHex(""), verity::TBytes{});
  // Whole pairs of digits or not, the bytes are those Crypto++'s decoder gives
  // (which passes over what is no digit).
  for (const std::string text : {"0a0B", "00ff7F80", "0a 0b", "+1ff", "-1", "abc", "zz12", "0x1f", "1F2", " 1", "1 "}) {
    // The expected bytes come from Crypto++ at run time, not from a table. Characters that are no
    // digits are skipped and a lone last digit is dropped: "zz12" gives 12, "0x1f" leaves the
    // digits 0, 1, f and gives 01, and " 1" gives nothing.
    std::string decoded;
    // The flag true pumps the whole text through in the constructor, so decoded is complete after
    // this statement. The source owns the filters attached to it and deletes them, which is why
    // the bare new needs no delete.
    CryptoPP::StringSource(text, true, new CryptoPP::HexDecoder(new CryptoPP::StringSink(decoded)));
    EXPECT_EQ(verity::FromHex(text), verity::TBytes(decoded.begin(), decoded.end())) << "\"" << text << "\"";
  }
}

// Long digit strings (a signature's 256 digits and every length about the
// decoder's sixteen-digit steps) give their bytes in order, in either case; one
// that is no whole run of digits, wherever its flaw lies, gives what Crypto++'s
// decoder gives.
TEST_F(TemplateStore, LongHexFormsKeepTheirByteOrder) {
  verity::TBytes bytes;
  // Since 37 is odd, i * 37 + 11 takes 128 different values modulo 256 (11, 48, 85, ...). No byte
  // repeats, so a swapped, lost or doubled one cannot go unnoticed.
  for (int i = 0; i < 128; ++i) bytes.push_back(static_cast<std::uint8_t>(i * 37 + 11));
  // Lengths count bytes, two digits each: 7, 8 and 9 bytes are 14, 16 and 18 digits, just below,
  // at and just above one step of sixteen, and 15, 16 and 17 bytes do the same around two steps.
  for (std::size_t length : {1u, 7u, 8u, 9u, 15u, 16u, 17u, 24u, 32u, 33u, 128u}) {
    SCOPED_TRACE(length);
    const verity::TBytes want(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
    std::string upper = verity::ToHex(want), lower = upper;
    // The cast to unsigned char is needed because std::tolower is undefined for negative values
    // other than EOF. The digits 0 to 9 come back unchanged.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(verity::FromHex(upper), want);
    EXPECT_EQ(verity::FromHex(lower), want);
  }
  const std::string digits = verity::ToHex(bytes);
  // The places lie inside a step, on both sides of the boundaries at 16 and 32, and at the very
  // last digit, 255.
  for (std::size_t at : {0u, 5u, 15u, 16u, 17u, 31u, 200u, 255u}) {
    for (char flaw : {'g', ' ', '-', '+'}) {
      std::string text = digits;
      // Replacing one digit leaves 255, so everything behind the flaw moves by half a byte and the
      // last digit is dropped. The text starts with 0B3055; a 'g' at place 0 gives B3, 05 and so
      // on. A decoder that only blanked the damaged pair would fail here.
      text[at] = flaw;
      std::string decoded;
      CryptoPP::StringSource(text, true, new CryptoPP::HexDecoder(new CryptoPP::StringSink(decoded)));
      EXPECT_EQ(verity::FromHex(text), verity::TBytes(decoded.begin(), decoded.end())) << at << " '" << flaw << "'";
    }
  }
}

TEST_F(TemplateStore, ReadsInputTemplatesInDocumentOrder) {
  // Two components, the second without a name, and one entry with a key the reader does not know.
  // Numbering the files 1 to 4 across both lets the loop below check the order from the index
  // alone.
  const std::string doc =
      R"({"version": "3", "components": [
        {"name": "x", "files": [{"fid": "1", "src": "s1", "path": "p1"}, {"fid": "2", "src": "s2", "path": "p2"}]},
        {"files": [{"fid": "3", "src": "s3", "path": "p3"}, {"fid": "4", "src": "s4", "path": "p4", "extra": [1]}]}]})";
  CTemplate fromBuffer;
  // The same call means different things to the two stores: here the buffer holds the document,
  // below it holds the name of a file that has it. An empty selection keeps all four files.
  m_buffer->ParseTemplate(Buf(doc), {}, fromBuffer);
  const std::string path = (Dir() / "in.json").string();
  WriteText(path, doc);
  CTemplate fromFile;
  m_file->ParseTemplate(Buf(path), {}, fromFile);
  for (const CTemplate* t : {&fromBuffer, &fromFile}) {
    // The components of an input document are merged: its two lists arrive as one component with
    // four files.
    ASSERT_EQ(t->components.size(), 1u);
    ASSERT_EQ(t->components[0].files.size(), 4u);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(t->components[0].files[i].fid, std::to_string(i + 1));
      EXPECT_EQ(t->components[0].files[i].src, "s" + std::to_string(i + 1));
      EXPECT_EQ(t->components[0].files[i].path, "p" + std::to_string(i + 1));
    }
  }
}

TEST_F(TemplateStore, WritesAndReadsSignedTemplates) {
  CTemplate t;
  t.sign = {0x0A, 0x0B};
  const std::string path = (Dir() / "signed.json").string();
  m_file->WriteSign(t, path);
  // The layout is compared to the byte, final line break included. Empty seals and an empty list
  // of components are both written as "", so a reader has to take an empty string where it
  // otherwise expects an array.
  EXPECT_EQ(ReadText(path),
            "{\n    \"version\": \"3\",\n    \"sign\": \"0A0B\",\n    \"lsign\": \"\",\n    \"components\": \"\"\n}\n");
  CTemplate back;
  m_file->ParseSign(path, back);
  EXPECT_TRUE(back.components.empty());
  EXPECT_EQ(back.sign, t.sign);

  // The component without files comes first, so the reader must get past its "files": "" and still
  // find the full component after it.
  t.components.push_back({{}, "empty"});
  t.components.push_back({{{"f", "", "/p", {1}, {2, 3}}}, "one"});
  m_file->WriteSign(t, path);
  EXPECT_NE(ReadText(path).find("\"files\": \"\""), std::string::npos);
  // Written by the file store and read by the buffer store, so both must agree on one form of
  // document.
  CTemplate again;
  m_buffer->ParseSign(ReadText(path), again);
  ASSERT_EQ(again.components.size(), 2u);
  EXPECT_TRUE(again.components[0].files.empty());
  EXPECT_EQ(again.components[1].name, "one");
  EXPECT_EQ(again.components[1].files[0].psign, (verity::TBytes{2, 3}));

  // An older document without the list signature stays readable.
  CTemplate older;
  // The version may be a number or a text and hex digits may be of either case; only "lsign" may
  // be left out, which gives an empty list signature.
  m_buffer->ParseSign(R"({"version": 3, "sign": "0a0B", "components": ""})", older);
  EXPECT_EQ(older.sign, (verity::TBytes{0x0A, 0x0B}));
  EXPECT_TRUE(older.lsign.empty());
}

TEST_F(TemplateStore, FailuresNameTheirSource) {
  const std::string path = (Dir() / "t.json").string();
  // The folder "none" is never made, so opening this name fails for reading and for writing alike.
  const std::string missing = (Dir() / "none" / "t.json").string();
  struct Case {
    std::function<void()> body;
    std::string expected;
  };
  // The bodies capture t and the paths by reference and run only in the loop further down, after
  // the whole table is built, so these variables must outlive the table. Each body writes the file
  // it needs just before reading it.
  CTemplate t;
  const std::vector<Case> cases = {
      {[&] {
         // Signed and input templates refuse a foreign version with differently worded texts
         // ("Unsupported" here, "Unsupport" below). The comparison is exact, so both wordings are
         // held fixed.
         WriteText(path, R"({"version": "4", "sign": "", "components": ""})");
         m_file->ParseSign(path, t);
       },
       "Unsupported config version in file " + path},
      {[&] {
         WriteText(path, R"({"version": 2, "components": ""})");
         m_file->ParseTemplate(Buf(path), {}, t);
       },
       "Unsupport config version in file " + path},
      {[&] { m_file->ParseTemplate(Buf(missing), {}, t); }, "No such file or directory in file " + missing},
      {[&] { m_file->WriteSign(t, missing); }, "No such file or directory in file " + missing},
      {[&] { m_file->WriteTemplate(t, Buf(missing)); }, "No such file or directory in file " + missing},
      {[&] { m_buffer->WriteSign(t, path); }, "WriteSign to buffer is not implemented"},
      {[&] { m_buffer->WriteTemplate(t, Buf(path)); }, "WriteTemplate to buffer is not implemented"},
      {[&] { m_buffer->ParseSign(R"({"version": 3, "components": ""})", t); }, "No such node (sign) in file esign buffer"},
  };
  // Texts are compared whole. The two buffer writes fail without the " in file" ending, because
  // that store has no writing form at all.
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(FailureOf(cases[i].body), cases[i].expected) << i;
  // A missing signed template reads as an empty document, which the reader refuses.
  const std::string text = FailureOf([&] { m_file->ParseSign(missing, t); });
  // Only the ending is compared, which leaves the wording in front of the file name free.
  EXPECT_TRUE(text.ends_with(" in file " + missing)) << text;
}

// A signed template as the writer lays it out, with the file entry's members
// given as text (so a case can change one of them).
std::string SignedDoc(const std::string& entry = R"("fid": "1", "path": "\/p", "sign": "0A0B", "psign": "0C")",
                      const std::string& top = R"("version": "3", "sign": "0D", "lsign": "0E")") {
  // One component named "c" with one entry, and the top members ahead of the components. Both
  // arguments are pasted in as they are, so a case can leave out, double or misshape a member.
  return "{" + top + R"(, "components": [{"name": "c", "files": [{)" + entry + "}]}]}";
}

// What the writer's own reader takes stays taken, as the same texts: scalars of
// every kind read as text, an empty string as an empty list, keys nobody knows
// passed over whatever they hold, escapes decoded, UTF-8 kept.
TEST_F(TemplateStore, SignedTemplatesReadAsTheWriterMeansThem) {
  // The expected fid and path are texts even where the document holds a number or a literal:
  // -1.50e+3 must come back in that spelling, not as a value printed again. The last member is the
  // number of entries to expect.
  struct Case {
    const char* name;
    std::string doc;
    std::string fid, path;
    std::size_t files;
  };
  const std::vector<Case> cases = {
      {"as written", SignedDoc(), "1", "/p", 1},
      {"number fid", SignedDoc(R"("fid": 12, "path": "p", "sign": "", "psign": "")"), "12", "p", 1},
      {"fid as written", SignedDoc(R"("fid": -1.50e+3, "path": "p", "sign": "", "psign": "")"), "-1.50e+3", "p", 1},
      {"huge number fid", SignedDoc(R"("fid": 123456789012345678901234567890, "path": "p", "sign": "", "psign": "")"),
       "123456789012345678901234567890", "p", 1},
      {"literals", SignedDoc(R"("fid": true, "path": null, "sign": "", "psign": "")"), "true", "null", 1},
      {"escapes", SignedDoc(R"("fid": "a\"b\\c\u00e9\n", "path": "\/x\ty", "sign": "", "psign": "")"),
       "a\"b\\c\xc3\xa9\n", "/x\ty", 1},
      {"escaped keys", SignedDoc(R"("f\u0069d": "7", "\u0070ath": "q\/r", "sign": "", "psign": "")"), "7", "q/r", 1},
      {"UTF-8 bytes", SignedDoc("\"fid\": \"\xe2\x82\xac\", \"path\": \"/\xc3\xa9t\xc3\xa9\", \"sign\": \"\", \"psign\": \"\""),
       "\xe2\x82\xac", "/\xc3\xa9t\xc3\xa9", 1},
      {"unknown keys",
       SignedDoc(R"("x": {"fid": "9", "a": [1, {"b": null}]}, "fid": "1", "y": [[]], "path": "p", "sign": "", "psign": "", "z": "")",
                 R"("version": 3, "sign": "0D", "other": {"components": 5})"),
       "1", "p", 1},
      {"version blanks", SignedDoc(R"("fid": "1", "path": "p", "sign": "", "psign": "")", R"("version": " 3 ", "sign": "")"),
       "1", "p", 1},
      {"empty lists", R"({"version": "3", "sign": "", "components": [{"name": "e", "files": ""}]})", "", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CTemplate t;
    ASSERT_NO_THROW(m_buffer->ParseSign(c.doc, t));
    ASSERT_EQ(t.components.size(), 1u);
    ASSERT_EQ(t.components[0].files.size(), c.files);
    // With no entries there is no files[0] to look at, so the case ends here.
    if (c.files == 0) continue;
    EXPECT_EQ(t.components[0].files[0].fid, c.fid);
    EXPECT_EQ(t.components[0].files[0].path, c.path);
  }
  CTemplate t;
  m_buffer->ParseSign(SignedDoc(), t);
  // Every seal in the default document has a value of its own (0D, 0E, 0A0B, 0C), so fields mixed
  // up by the reader would show.
  EXPECT_EQ(t.sign, (verity::TBytes{0x0D}));
  EXPECT_EQ(t.lsign, (verity::TBytes{0x0E}));
  EXPECT_EQ(t.components[0].name, "c");
  EXPECT_EQ(t.components[0].files[0].sign, (verity::TBytes{0x0A, 0x0B}));
  EXPECT_EQ(t.components[0].files[0].psign, (verity::TBytes{0x0C}));
}

// A signed template that is cut, of the wrong shape, ambiguous or out of range
// is refused with a clear text, and the template it was to go into keeps what
// it held.
TEST_F(TemplateStore, MalformedSignedTemplatesAreRefusedWhole) {
  // A complete entry, so a case built on it fails only for the one thing it changes or adds.
  const std::string entry = R"("fid": "1", "path": "p", "sign": "0A", "psign": "0B")";
  // Used whole with something added, and cut in front of "psign" to give a document that ends
  // inside an entry.
  const std::string whole = SignedDoc(entry);
  std::string deep = "[", deepEnd = "]";
  // The comma operator puts both appends in the loop body. The result is 41 arrays opened and 41
  // closed, so the brackets balance and depth is the only thing left to refuse.
  for (int i = 0; i < 40; ++i) deep += "[", deepEnd += "]";
  struct Case {
    const char* name;
    std::string doc;
    std::string failure;  // the start of the text, before " in file esign buffer"
  };
  // Some cases pin down more than a bad value. The text "4294967299" is 2^32 + 3 and would pass as
  // version 3 if it were cut to 32 bits. The document with version 4 also has wrong types for
  // "components" and "sign", yet must be refused for its version, so the version is judged before
  // the rest.
  const std::vector<Case> cases = {
      {"empty", "", "syntax error at line 1: "},
      {"cut in an entry", whole.substr(0, whole.find("\"psign\"")), "syntax error at line 1: "},
      {"cut after a line", "{\"version\": \"3\",\n\"sign\": \"0", "syntax error at line 2: "},
      {"text after the document", whole + " {}", "syntax error at line 1: "},
      {"too deep", SignedDoc(entry + ", \"x\": " + deep + deepEnd), "syntax error at line 1: "},
      {"bytes that are no UTF-8", SignedDoc("\"fid\": \"1\", \"path\": \"/\xe9t\xe9\", \"sign\": \"\", \"psign\": \"\""),
       "syntax error at line 1: "},
      {"no object", "[" + whole + "]", "The document is no JSON object"},
      {"version missing", SignedDoc(entry, R"("sign": "")"), "No such node (version)"},
      {"version twice", SignedDoc(entry, R"("version": "3", "version": "4", "sign": "")"), "Duplicate node (version)"},
      {"version an object", SignedDoc(entry, R"("version": {"": 3}, "sign": "")"), "Wrong type of node (version)"},
      {"version a fraction", SignedDoc(entry, R"("version": 3.0, "sign": "")"), "Bad integer in node (version)"},
      {"version huge", SignedDoc(entry, R"("version": 99999999999999999999, "sign": "")"), "Bad integer in node (version)"},
      {"version huge text", SignedDoc(entry, R"("version": "4294967299", "sign": "")"), "Bad integer in node (version)"},
      {"version not a number", SignedDoc(entry, R"("version": "3a", "sign": "")"), "Bad integer in node (version)"},
      {"version beyond a double", SignedDoc(entry, R"("version": 1e999, "sign": "")"), "Bad integer in node (version)"},
      {"another version, another shape", R"({"version": 4, "components": {"c": 1}, "sign": []})", "Unsupported config version"},
      {"sign missing", SignedDoc(entry, R"("version": "3")"), "No such node (sign)"},
      {"sign an array", SignedDoc(entry, R"("version": "3", "sign": ["0A"])"), "Wrong type of node (sign)"},
      {"sign twice", SignedDoc(entry, R"("version": "3", "sign": "", "sign": "0A")"), "Duplicate node (sign)"},
      {"lsign an object", SignedDoc(entry, R"("version": "3", "sign": "", "lsign": {})"), "Wrong type of node (lsign)"},
      {"components missing", R"({"version": "3", "sign": ""})", "No such node (components)"},
      {"components an object", R"({"version": "3", "sign": "", "components": {"c": {"name": "c", "files": ""}}})",
       "Wrong type of node (components)"},
      {"components a text", R"({"version": "3", "sign": "", "components": "c"})", "Wrong type of node (components)"},
      {"components twice", R"({"version": "3", "sign": "", "components": "", "components": ""})",
       "Duplicate node (components)"},
      {"a component a text", R"({"version": "3", "sign": "", "components": ["c"]})", "Wrong type of node (components)"},
      {"a component a list", R"({"version": "3", "sign": "", "components": [[]]})", "Wrong type of node (components)"},
      {"name missing", R"({"version": "3", "sign": "", "components": [{"files": ""}]})", "No such node (name)"},
      {"files missing", R"({"version": "3", "sign": "", "components": [{"name": "c"}]})", "No such node (files)"},
      {"files a number", R"({"version": "3", "sign": "", "components": [{"name": "c", "files": 0}]})",
       "Wrong type of node (files)"},
      {"an entry a text", R"({"version": "3", "sign": "", "components": [{"name": "c", "files": ["f"]}]})",
       "Wrong type of node (files)"},
      {"fid missing", SignedDoc(R"("path": "p", "sign": "0A", "psign": "0B")"), "No such node (fid)"},
      {"psign missing", SignedDoc(R"("fid": "1", "path": "p", "sign": "0A")"), "No such node (psign)"},
      {"path an object", SignedDoc(R"("fid": "1", "path": {"p": 1}, "sign": "0A", "psign": "0B")"), "Wrong type of node (path)"},
      {"sign of a file a list", SignedDoc(R"("fid": "1", "path": "p", "sign": [], "psign": "0B")"), "Wrong type of node (sign)"},
      {"path twice", SignedDoc(entry + R"(, "path": "q")"), "Duplicate node (path)"},
      {"fid twice", SignedDoc(R"("fid": "1", "fid": "2", "path": "p", "sign": "0A", "psign": "0B")"), "Duplicate node (fid)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CTemplate t;
    // The target is filled beforehand so the checks below can tell a refusal that leaves it alone
    // from one that clears it or stores half a document. This matters for flaws found late, such
    // as a bad member in an entry, when "sign" may already have been read.
    t.components.push_back({{{"kept", "", "/kept", {1}, {2}}}, "earlier"});
    t.sign = {7};
    const std::string failure = FailureOf([&] { m_buffer->ParseSign(c.doc, t); });
    // Only the start is compared, because a syntax error goes on with a description that the table
    // leaves open.
    EXPECT_TRUE(failure.starts_with(c.failure)) << failure;
    EXPECT_TRUE(failure.ends_with(" in file esign buffer")) << failure;
    EXPECT_EQ(t.components.size(), 1u);
    EXPECT_EQ(t.components.front().name, "earlier");
    EXPECT_EQ(t.components.front().files.size(), 1u);
    EXPECT_EQ(t.sign, (verity::TBytes{7}));
  }
  // The same refusal from a file names the file.
  const std::string path = (Dir() / "bad.esign").string();
  WriteText(path, SignedDoc(entry + R"(, "path": "q")"));
  CTemplate t;
  EXPECT_EQ(FailureOf([&] { m_file->ParseSign(path, t); }), "Duplicate node (path) in file " + path);
}

TEST_F(TemplateStore, InputTemplateRoundTrip) {
  CTemplate t;
  // The two seals are left empty: the input form carries fid, src and path only, and src is the
  // member that the signed form does not have.
  t.components.push_back({{{"1", "s", "p", {}, {}}}, "c"});
  const std::string path = (Dir() / "in.json").string();
  m_file->WriteTemplate(t, Buf(path));
  CTemplate back;
  m_file->ParseTemplate(Buf(path), {}, back);
  ASSERT_EQ(back.components.size(), 1u);
  EXPECT_EQ(back.components[0].files[0].src, "s");
}

// Makes a signed template whose size grows with the number of files. Each entry has two seals of
// 64 bytes, thus 256 hex digits, so 400 files need more than 100,000 characters and 10 files fewer
// than 4,000. File i has the fid i and the path "p" followed by i.
CTemplate SignedOf(int files) {
  CTemplate t;
  verity::CComponent c;
  c.name = "c";
  for (int i = 0; i < files; ++i) {
    c.files.push_back({std::to_string(i), "", "p" + std::to_string(i), verity::TBytes(64, 0xAB), verity::TBytes(64, 0xCD)});
  }
  t.components.push_back(c);
  t.sign = verity::TBytes(128, 0x11);
  t.lsign = verity::TBytes(128, 0x22);
  return t;
}

// A signed template that cannot be written on a full disk leaves the earlier one
// whole and readable, and the failure says the disk is full.
TEST_F(TemplateStore, FullDiskKeepsTheEarlierTemplate) {
  ob_test::CSmallDisk disk(1u << 20);
  if (!disk.Available()) GTEST_SKIP() << "needs root to mount a small disk";
  const std::string sign = (disk.Path() / "t.esign").string();
  const std::string input = (disk.Path() / "t.json").string();
  // Both small templates must be written before the disk is filled; they are the earlier state
  // that has to survive.
  m_file->WriteSign(SignedOf(10), sign);
  m_file->WriteTemplate(SignedOf(10), Buf(input));
  // The room left has to be too small for either large document. The input form has no seals, but
  // 400 entries of at least 28 characters still come to over 11,000.
  disk.Fill(8 * 1024);
  struct Case {
    std::function<void()> write;
    std::function<std::size_t()> read;
    std::string name;
  };
  // Each case pairs a write that must fail with a read of the same file, so both kinds of document
  // go through the same two checks.
  const std::vector<Case> cases = {
      {[&] { m_file->WriteSign(SignedOf(400), sign); },
       [&] {
         CTemplate back;
         m_file->ParseSign(sign, back);
         return back.components.at(0).files.size();
       },
       sign},
      {[&] { m_file->WriteTemplate(SignedOf(400), Buf(input)); },
       [&] {
         CTemplate back;
         m_file->ParseTemplate(Buf(input), {}, back);
         return back.components.at(0).files.size();
       },
       input},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(FailureOf(cases[i].write), "There is not enough space on the disk in file " + cases[i].name) << i;
    // Ten files means the earlier document is still the one in place; a cut or half replaced file
    // would throw in the reader or give another count.
    EXPECT_EQ(cases[i].read(), 10u) << i;
  }
  // The three entries are the two templates and the file that takes up the space. A fourth would
  // be something the failed writes left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(disk.Path()), std::filesystem::directory_iterator()), 3)
      << "a temporary file left";
}

// A signer killed at any moment leaves a signed template that reads whole.
TEST_F(TemplateStore, KilledSignerLeavesAWholeTemplate) {
  const std::string sign = (Dir() / "k.esign").string();
  // Written once before the first round, so that a process killed before its first write is done
  // still leaves a template to read.
  m_file->WriteSign(SignedOf(300), sign);
  constexpr int kRounds = 100;
  int whole = 0;
  for (int round = 0; round < kRounds; ++round) {
    ob_test::RunAndKill(
        [&](const auto& ack) {
          // The loop has no end of its own; the process writes until it is killed, and each
          // finished write is acknowledged with its number.
          for (int i = 0;; ++i) {
            // Sizes run from 300 to 306 and then fall back to 300, so a longer document is
            // regularly followed by a shorter one. Overwriting in place would then leave the tail
            // of the longer one behind and make the text unreadable.
            m_file->WriteSign(SignedOf(300 + i % 7), sign);
            ack(i);
          }
        },
        ob_test::RandomDelay(std::chrono::microseconds(100), std::chrono::microseconds(5000)));
    CTemplate back;
    const std::string failure = FailureOf([&] { m_file->ParseSign(sign, back); });
    EXPECT_EQ(failure, "(no failure)") << "round " << round;
    // The && keeps at(0) from being reached when the read failed and back is empty. At least 300
    // files is the test for whole, since each size written lies between 300 and 306.
    whole += failure == "(no failure)" && back.components.at(0).files.size() >= 300 ? 1 : 0;
  }
  EXPECT_EQ(whole, kRounds);
}

}  // namespace
