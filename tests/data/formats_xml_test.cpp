// The XML front door: what the pre-scan refuses, what the tree reader
// refuses, and that nothing outside the document is ever expanded or fetched.
#include <gtest/gtest.h>

#include <string>

#include "data/formats/xml/document.hpp"

namespace tolvane::data::xml {
namespace {

std::string nested(int depth, bool self_closing_last) {
  std::string s;
  for (int i = 0; i < depth - 1; ++i) s += "<a>";
  s += self_closing_last ? "<a/>" : "<a></a>";
  for (int i = 0; i < depth - 1; ++i) s += "</a>";
  return s;
}

std::string error_of(std::string_view text, bool allow_doctype = false, uint32_t limit = kReaderNodeLimit) {
  auto d = parse_document(text, {allow_doctype, limit});
  return d ? std::string("ok") : d.error();
}

TEST(XmlDocument, RefusalsAndPasses) {
  const std::string deep = "the document nests elements more than 256 deep";
  struct Case {
    std::string text;
    bool allow_doctype;
    std::string expect;
  } cases[] = {
      {"\xEF\xBB\xBF\xEF\xBB\xBF<kml/>", false, "ok"},
      {nested(256, false), false, "ok"},
      {nested(257, false), false, deep},
      {nested(257, true), false, deep},
      // A stray end tag first does not buy an extra level.
      {"</x>" + nested(257, true), false, deep},
      // A '>' in a quoted value does not end the start tag early.
      {"<r a=\"x/>\"><b/></r>", false, "ok"},
      {"<!DOCTYPE r [ <!ENTITY e \"<b/>\"> ]><r/>", true, "the document declares entities holding markup, which aren't read"},
      {"<!DOCTYPE r [ <!ENTITY e \"<b/>\"> ]><r/>", false, "XML with DTD detected"},
      {"<!DOCTYPE r [ <!ENTITY e 'x'", false, "the document's DOCTYPE never ends"},
      {"<!DOCTYPE r [ <!-- x ]><r/>", false, "the document's DOCTYPE has an unclosed comment"},
      {"<!DOCTYPE r [ <?pi x ]><r/>", false, "the document's DOCTYPE has an unclosed instruction"},
      {"<!", false, "the document's DOCTYPE never ends"},
      // Expansion bombs and external entities: refused even where a DOCTYPE is allowed.
      {"<!DOCTYPE lolz [<!ENTITY lol \"lol\"><!ENTITY lol1 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">"
       "<!ENTITY lol2 \"&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;\">]><lolz>&lol2;</lolz>",
       true, "the document declares entities that refer to other entities, which aren't read"},
      {"<!DOCTYPE lolz [<!ENTITY lol \"lol\"><!ENTITY lol1 \"&lol;&lol;\">]><lolz>&lol1;</lolz>", false,
       "XML with DTD detected"},
      {"<!DOCTYPE r [<!ENTITY xxe SYSTEM \"file:///etc/passwd\">]><r>&xxe;</r>", true,
       "the document declares external entities, which aren't read"},
      {"<!DOCTYPE r [<!ENTITY xxe PUBLIC \"-//x\" 'http://127.0.0.1/x'>]><r>&xxe;</r>", true,
       "the document declares external entities, which aren't read"},
      {"<!DOCTYPE r [<!ENTITY xxe SYSTEM \"file:///etc/passwd\">]><r>&xxe;</r>", false, "XML with DTD detected"},
      {"<a><b><c/><d/></b></a>", false, "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.text, c.allow_doctype), c.expect) << c.text.substr(0, 80);
}

TEST(XmlDocument, TreeReaderErrorsAndNodeLimit) {
  EXPECT_NE(error_of(""), "ok");
  EXPECT_NE(error_of("just text"), "ok");
  EXPECT_NE(error_of("<a><b></a>"), "ok");
  EXPECT_EQ(error_of("<a><b/><c/></a>", false, 3), "ok");
  EXPECT_EQ(error_of("<a><b/><c/></a>", false, 2), "nodes limit reached");
  // An allowed DOCTYPE with a plain text entity parses; the entity is left as written.
  auto d = parse_document("<!DOCTYPE r [<!ENTITY who \"world\">]><r>hello &who; &amp; &#233;</r>", {true, 100});
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ(text_of(d->root()), "hello &who; & \xC3\xA9");
}

TEST(XmlDocument, NamesTextsAndControls) {
  auto d = parse_document(
      "<k:kml xmlns:k=\"http://www.opengis.net/kml/2.2\" xmlns:gx=\"http://www.google.com/kml/ext/2.2\">"
      "<gx:Track k:id=\"t\">\xE2\x80\x83 Z\xC3\xBCrich <b>Hbf</b>\xC2\xA0\n</gx:Track></k:kml>");
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ(local_name(d->root()), "kml");
  EXPECT_EQ(namespace_of(d->root()), "http://www.opengis.net/kml/2.2");
  pugi::xml_node track = child(d->root(), "Track");
  ASSERT_TRUE(track);
  EXPECT_EQ(namespace_of(track), "http://www.google.com/kml/ext/2.2");
  EXPECT_EQ(attribute(track, "id").value_or(""), "t");
  EXPECT_EQ(text_of(track), "Z\xC3\xBCrich Hbf");
  EXPECT_EQ(strip_control_chars("a\x01\tb\nc\x7F\xC2\x85\xC3\xA9"), "a\tb\nc\xC3\xA9");
}

}  // namespace
}  // namespace tolvane::data::xml
