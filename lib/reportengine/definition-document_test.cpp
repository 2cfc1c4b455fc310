/*
 * Checks how CDefinitionDocument selects elements by path, collects their text and writes the
 * document back. Each test builds documents from inline XML, so no fixture files are needed.
 * Selection is checked first across namespace forms, then with relative paths, wildcards and
 * refused input. The last test follows text through reading, changing, serializing and reading
 * again, including a change of encoding.
 */
#include "reportengine/definition-document.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace reportengine {
namespace {

// Only has to be the same string in the XML and in the root's declaration; the document class
// compares namespaces for equality and gives this value no meaning of its own.
constexpr char kNs[] = "http://schemas.example/reporting/2005/01/reportdefinition";

// Flattens the selected elements to "Name=text" strings, so one vector comparison checks which
// elements were found, their order and their content.
std::vector<std::string> Names(const CDefinitionDocument& d, const std::vector<CDefinitionDocument::CNode>& nodes) {
  std::vector<std::string> out;
  for (const auto& n : nodes) out.push_back(CDefinitionDocument::Attribute(n, "Name") + "=" + CDefinitionDocument::NodeText(n));
  (void)d;
  return out;
}

// "ns" is the root's namespace, whatever prefix the document writes it with, and
// never an element of another namespace of the same local name.
TEST(DefinitionDocument, NamedStepsMatchTheRootsNamespaceUnderAnyPrefix) {
  const std::string ns = kNs;
  struct SCase {
    const char* what;
    std::string xml;
    // An empty list means the path is well formed but selects nothing, which is a normal result
    // and not an exception.
    std::vector<std::string> expected;
  } cases[] = {
      {"default namespace",
       "<Report xmlns=\"" + ns + "\"><DataSets><DataSet Name=\"a\">1</DataSet><DataSet Name=\"b\">2</DataSet></DataSets></Report>",
       {"a=1", "b=2"}},
      {"prefixed namespace",
       "<r:Report xmlns:r=\"" + ns + "\"><r:DataSets><r:DataSet Name=\"a\">1</r:DataSet></r:DataSets></r:Report>",
       {"a=1"}},
      {"a designer's element of the same local name is passed over",
       "<Report xmlns=\"" + ns + "\" xmlns:rd=\"urn:designer\"><DataSets><rd:DataSet Name=\"x\">9</rd:DataSet>"
       "<DataSet Name=\"a\">1</DataSet></DataSets></Report>",
       {"a=1"}},
      {"a namespace declared again below the root",
       "<Report xmlns=\"" + ns + "\"><DataSets xmlns=\"urn:other\"><DataSet Name=\"x\">9</DataSet></DataSets></Report>",
       {}},
      {"a root without a namespace matches nothing", "<Report><DataSets><DataSet Name=\"a\">1</DataSet></DataSets></Report>", {}},
  };
  for (const SCase& c : cases) {
    const CDefinitionDocument d(c.xml);
    // The case's description is streamed because all cases share this line; a failed EXPECT does
    // not stop the loop, so the later cases still run.
    EXPECT_EQ(Names(d, d.Select("/ns:Report/ns:DataSets/ns:DataSet")), c.expected) << c.what;
  }
}

TEST(DefinitionDocument, RelativeStepsWildcardsAndText) {
  const CDefinitionDocument d(std::string("<Report xmlns=\"") + kNs +
                              "\"><ReportParameters><ReportParameter Name=\"p\"><ValidValues><!-- c -->"
                              "<ParameterValues><ParameterValue><Label>A <![CDATA[<b>]]> <i>c</i></Label></ParameterValue>"
                              "</ParameterValues><DataSetReference/></ValidValues></ReportParameter></ReportParameters></Report>");
  const auto p = d.First("/ns:Report/ns:ReportParameters/ns:ReportParameter");
  ASSERT_TRUE(p);
  EXPECT_EQ(CDefinitionDocument::Attribute(p, "Name"), "p");
  const auto valid = d.First("./ns:ValidValues", p);
  ASSERT_TRUE(valid);
  EXPECT_EQ(CDefinitionDocument::LocalName(d.First("./*[1]", valid)), "ParameterValues");
  // ValidValues has three child nodes, but the comment is not an element, so the wildcard finds
  // two.
  EXPECT_EQ(d.Select("./*", valid).size(), 2u);
  // The text is joined from "A ", the CDATA "<b>", the single space before the i element and "c"
  // inside it. The lone space survives only because the document is parsed with whitespace text
  // kept.
  EXPECT_EQ(d.Text("./ns:ValidValues/ns:ParameterValues/ns:ParameterValue/ns:Label", p), "A <b> c");
  EXPECT_EQ(d.Text("./ns:Prompt", p), std::nullopt);
  EXPECT_TRUE(d.Select("./ns:ValidValues", {}).empty());  // no context, nothing selected
  // In order: no leading slash, an empty step, a trailing slash, a predicate, an attribute and an
  // empty first step. Select stops at the first step that matches nothing, so a later bad step is
  // reached only because "/ns:Report" matches here.
  for (const char* bad : {"ns:Report", "/ns:Report//ns:X", "/ns:Report/", "/ns:Report[1]", "/ns:Report/@Name", "//ns:X"})
    EXPECT_THROW((void)d.Select(bad), std::runtime_error) << bad;
  // The last two hold no element at all, so there is no root to take a namespace from.
  for (const char* notXml : {"", "<Report", "just text", "<!-- only a comment -->"})
    EXPECT_THROW(CDefinitionDocument{notXml}, std::runtime_error) << notXml;
}

// What is changed is written escaped; what is not comes back as it was read,
// and the declaration names the encoding the text is written in.
TEST(DefinitionDocument, WritesBackWhatItReadWithTheChangedTexts) {
  const std::string body = std::string("<Report xmlns=\"") + kNs +
                           "\">\n  <!-- kept -->\n  <DataSets>\n    <DataSet Name=\"d\"><Query><CommandText>select 1</CommandText>"
                           "</Query></DataSet>\n  </DataSets>\n</Report>\n";
  CDefinitionDocument d("<?xml version=\"1.0\"?>\n" + body);
  // The newline after the declaration and the one after the root come from Serialize, which ends
  // each top-level node with one; the whitespace inside the root was read as text nodes.
  EXPECT_EQ(d.Serialize(), "<?xml version=\"1.0\"?>\n" + body);
  EXPECT_EQ(CDefinitionDocument(body).Serialize(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + body);
  // The node is a handle into d's tree, so setting its text changes what d serializes next.
  CDefinitionDocument::SetNodeText(d.First("/ns:Report/ns:DataSets/ns:DataSet/ns:Query/ns:CommandText"), "a < b & 'c'");
  const std::string written = d.Serialize();
  EXPECT_NE(written.find("<CommandText>a &lt; b &amp; 'c'</CommandText>"), std::string::npos) << written;
  const CDefinitionDocument again(written);
  EXPECT_EQ(again.Text("/ns:Report/ns:DataSets/ns:DataSet/ns:Query/ns:CommandText"), "a < b & 'c'");

  // Latin-1 in, UTF-8 out: a reader of the written text must not take it for Latin-1 again.
  const std::string latin = std::string("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><Report xmlns=\"") + kNs +
                            "\"><Description>caf\xE9</Description></Report>";
  const CDefinitionDocument fromLatin(latin);
  const std::string utf8 = fromLatin.Serialize();
  EXPECT_NE(utf8.find("encoding=\"UTF-8\""), std::string::npos) << utf8;
  // The single byte E9 must come back as the two bytes C3 A9; a declaration still naming
  // ISO-8859-1 would make this second read turn them into two characters.
  EXPECT_EQ(CDefinitionDocument(utf8).Text("/ns:Report/ns:Description"), "caf\xC3\xA9");
}

}  // namespace
}  // namespace reportengine
