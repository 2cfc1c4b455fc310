/*
 * Walks small documents through CElem, CAttrMap and CNodeList and pins the names, values and
 * counts they give. Calls expected to fail run through Thrown, which turns a CObError into a code
 * and message that a table can compare. The last test uses a list after the element it came from
 * is gone, so it rests on the shared ownership of the document.
 */
#include "ui-console/xml-helpers.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "commonlib/error.h"
#include "platform/base/errors.h"

namespace {

using ob_console::CElem;

// The code and message a call throws, or {0, ""} when it returns.
std::pair<std::int32_t, std::string> Thrown(const std::function<void()>& call) {
  try {
    call();
  } catch (const CObError& e) {
    // Only CObError becomes a result; an exception of another type passes through and fails the
    // test instead of looking like a contract failure.
    return {e.Code(), e.What()};
  }
  return {0, ""};
}

// The line breaks and indents between elements are blank-only texts and add no nodes, so the root
// has three children. In the first template the comment, the rule and the text make three nodes.
const char kTemplates[] =
    "<templates version=\"2\">\n"
    "  <template name=\"Web\" port=\"443\"><!-- https --><rule proto=\"tcp\"/>text &amp; more</template>\n"
    "  <template name=\"\xD0\x9F\xD0\xB0\xD1\x80\"/>\n"
    "  <empty/>\n"
    "</templates>";

TEST(XmlHelpers, WalksElementsAttributesAndTexts) {
  const CElem root = CElem::Parse(kTemplates);
  EXPECT_EQ(root.GetName(), L"templates");
  EXPECT_FALSE(root.GetNodeValue().has_value());
  EXPECT_EQ(root.GetAttributes().GetAttr(L"version"), L"2");
  const auto children = root.GetChildren();
  ASSERT_EQ(children.GetCount(), 3);
  const CElem web = children.Get(0);
  const auto attributes = web.GetAttributes();
  ASSERT_EQ(attributes.GetCount(), 2);
  EXPECT_EQ(attributes.Get(1).GetName(), L"port");
  EXPECT_EQ(attributes.Get(1).GetNodeValue().value_or(L"?"), L"443");
  // An attribute that may be left out is asked without a throw.
  EXPECT_EQ(attributes.FindAttr(L"port"), std::optional<std::wstring>(L"443"));
  EXPECT_EQ(attributes.FindAttr(L"proto"), std::nullopt);
  const auto inner = web.GetChildren();
  ASSERT_EQ(inner.GetCount(), 3);
  EXPECT_EQ(inner.Get(0).GetName(), L"#comment");
  EXPECT_EQ(inner.Get(1).GetName(), L"rule");
  EXPECT_EQ(inner.Get(2).GetName(), L"#text");
  EXPECT_EQ(inner.Get(2).GetNodeValue().value_or(L"?"), L"text & more");
  // The six UTF-8 bytes of the name come back as three wide characters.
  EXPECT_EQ(children.Get(1).GetAttributes().GetAttr(L"name"), L"\x041F\x0430\x0440");
  EXPECT_EQ(children.Get(2).GetChildren().GetCount(), 0);
}

// The throwing contract: no node is E_NOINTERFACE, a missing attribute E_FAIL
// naming it, a document that is not XML E_FAIL.
TEST(XmlHelpers, FailuresThrow) {
  const CElem root = CElem::Parse(kTemplates);
  const auto children = root.GetChildren();
  const auto web = children.Get(0).GetAttributes();
  struct Case {
    const char* what;
    std::function<void()> call;
    std::int32_t code;
    std::string message;  // "" when only the code matters
  };
  // The three children have indexes 0 to 2 and the two attributes 0 and 1, so 3 and 2 are the
  // first past the end. The lambdas refer to children and web, which must outlive the table.
  const std::vector<Case> cases = {
      {"index equal to the count", [&] { children.Get(3); }, E_NOINTERFACE, ""},
      {"negative index", [&] { children.Get(-1); }, E_NOINTERFACE, ""},
      {"attribute past the end", [&] { web.Get(2); }, E_NOINTERFACE, ""},
      {"missing attribute", [&] { web.GetAttr(L"proto"); }, E_FAIL, "Attribute 'proto' is missing."},
      {"missing Cyrillic attribute", [&] { web.GetAttr(L"\x0438\x043C\x044F"); }, E_FAIL,
       "Attribute '\xD0\xB8\xD0\xBC\xD1\x8F' is missing."},
      {"attributes of an attribute", [&] { web.Get(0).GetAttributes(); }, E_NOINTERFACE, ""},
      {"children of an attribute", [&] { web.Get(0).GetChildren(); }, E_NOINTERFACE, ""},
      {"not XML", [] { CElem::Parse("<a><b></a>"); }, E_FAIL, ""},
      {"empty text", [] { CElem::Parse(""); }, E_FAIL, ""},
  };
  for (const auto& c : cases) {
    const auto [code, message] = Thrown(c.call);
    EXPECT_EQ(code, c.code) << c.what;
    if (!c.message.empty()) { EXPECT_EQ(message, c.message) << c.what; }
  }
}

// The nodes keep their document alive after the first handle is gone.
TEST(XmlHelpers, NodesShareTheirDocument) {
  // The parsed element is a temporary that dies inside the lambda, so the list's own pointer is
  // what keeps the document for the next line.
  ob_console::CNodeList list = [] { return CElem::Parse("<a><b x='1'/></a>").GetChildren(); }();
  EXPECT_EQ(list.Get(0).GetAttributes().GetAttr(L"x"), L"1");
}

}  // namespace
