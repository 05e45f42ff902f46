// The XML class: built documents, escaping, navigation, Beautify, the NVRAM
// style load-append-save cycle and malformed input.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "hwio/hwio.h"
#include "tlxx/markup.h"
#include "tlxx/strutil.h"
#include "vztest/tempdir.h"

using TLXX::CMarkupSTL;

// Exercises CMarkupSTL by building or parsing small documents and comparing the exact text or
// values that come back. The object keeps a main position and a child position: adding or finding
// an element moves one of them, attribute calls act on the element there, and IntoElem and
// OutOfElem shift both by a level. Tests therefore depend on the order of their calls. Others
// cover Beautify, the depth limit, rejected input and file errors, the last provoked through hwio
// faults.
TEST(CMarkupSTL, BuildsADocumentWithChildElementsAndAttributes) {
  CMarkupSTL xml;
  // Null text is accepted and gives an empty document, the starting point for building one.
  ASSERT_TRUE(xml.SetDoc(nullptr));
  EXPECT_TRUE(xml.IsEmpty());
  ASSERT_NE(xml.x_AddElem("BadBlocks", "", 0), 0);
  const char* lbas[] = {"0x1A2B", "0x0", "0xFFFFFFFF"};
  for (const char* lba : lbas) {
    // The return value is a position, with 0 for failure. MNF_CHILD puts the element under the
    // main one and makes it the child position, which the next check relies on.
    int pos = xml.x_AddElem("Entry", "", CMarkupSTL::MNF_CHILD);
    ASSERT_NE(pos, 0);
    EXPECT_EQ(pos, xml.GetChildPos());
    ASSERT_TRUE(xml.x_SetAttrib(pos, "LBA", lba));
  }
  EXPECT_EQ(xml.GetDoc(),
            "<BadBlocks><Entry LBA=\"0x1A2B\"/><Entry LBA=\"0x0\"/><Entry LBA=\"0xFFFFFFFF\"/></BadBlocks>");
}

TEST(CMarkupSTL, ElementsWithValuesAndNumericAttributes) {
  CMarkupSTL xml;
  ASSERT_TRUE(xml.AddElem("Root"));
  ASSERT_TRUE(xml.AddChildElem("Name", "disk 1"));
  ASSERT_TRUE(xml.SetChildAttrib("Index", 7));
  ASSERT_TRUE(xml.SetChildAttrib("Offset", -12L));
  // Goes to Root although Name was added last: SetAttrib follows the main position and
  // SetChildAttrib the child position.
  ASSERT_TRUE(xml.SetAttrib("Count", 1u));
  ASSERT_TRUE(xml.SetChildAttrib("Index", "8"));  // replaces, keeps order
  EXPECT_EQ(xml.GetDoc(), "<Root Count=\"1\"><Name Index=\"8\" Offset=\"-12\">disk 1</Name></Root>");
}

TEST(CMarkupSTL, EscapesAndReadsBackSpecialCharacters) {
  // Each raw text is used both as attribute value and as content, and one escaped form has to
  // serve for both. That is why quotes are escaped in content too, where XML does not require it.
  // The two UTF-8 bytes of the accented letter pass unchanged, while the control byte 7 becomes a
  // numeric reference.
  struct Case {
    std::string raw;
    std::string escaped;
  };
  const std::vector<Case> cases = {
      {"a & b", "a &amp; b"},         {"<tag>", "&lt;tag&gt;"}, {"say \"hi\"", "say &quot;hi&quot;"},
      {"it's", "it&apos;s"},          {"plain", "plain"},       {std::string("bell\x07"), "bell&#x07;"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raw);
    EXPECT_EQ(CMarkupSTL::EscapeText(c.raw), c.escaped);
    CMarkupSTL xml;
    ASSERT_TRUE(xml.AddElem("E", c.raw.c_str()));
    ASSERT_TRUE(xml.SetAttrib("A", c.raw));
    const std::string doc = xml.GetDoc();
    EXPECT_EQ(doc, "<E A=\"" + c.escaped + "\">" + c.escaped + "</E>");
    // A second object parses the text, so the values below come from the written document and not
    // from state kept by the first.
    CMarkupSTL back;
    ASSERT_TRUE(back.SetDoc(doc));
    ASSERT_TRUE(back.FindElem("E"));
    EXPECT_EQ(back.GetAttrib("A"), c.raw);
    EXPECT_EQ(back.GetData(), c.raw);
  }
}

TEST(CMarkupSTL, ParsesReferencesCDataAndComments) {
  CMarkupSTL xml;
  ASSERT_TRUE(xml.SetDoc("<?xml version=\"1.0\"?>\n<!-- c --><r a='1 &lt; 2'>x&#65;&#x42;<![CDATA[<raw>]]></r>\n"));
  ASSERT_TRUE(xml.FindElem("r"));
  EXPECT_EQ(xml.GetAttrib("a"), "1 < 2");
  // The content is joined from four pieces: a plain x, decimal reference 65 for A, hex reference
  // 42 for B, and the CDATA text taken literally.
  EXPECT_EQ(xml.GetData(), "xAB<raw>");
}

TEST(CMarkupSTL, NavigatesChildrenInOrder) {
  CMarkupSTL xml;
  ASSERT_TRUE(xml.SetDoc("<NVRAM><Entry Seq='1'/><Other/><Entry Seq='2'><Sub/></Entry></NVRAM>"));
  EXPECT_FALSE(xml.FindElem("Missing"));
  ASSERT_TRUE(xml.FindElem("NVRAM"));
  // Each FindChildElem call goes on from the child position, so the loop meets the first Entry,
  // passes over Other, takes the second Entry and then ends.
  std::vector<std::string> seqs;
  while (xml.FindChildElem("Entry")) seqs.push_back(xml.GetChildAttrib("Seq"));
  EXPECT_EQ(seqs, (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(xml.GetChildAttrib("Missing"), "");
  EXPECT_FALSE(xml.HasChildAttrib("Missing"));
  // The failed search that ended the loop left the child position on the second Entry. IntoElem
  // makes that element the main one, which is why Sub is found below it.
  ASSERT_TRUE(xml.IntoElem());
  EXPECT_EQ(xml.GetTagName(), "Entry");
  ASSERT_TRUE(xml.FindChildElem());
  EXPECT_EQ(xml.GetChildTagName(), "Sub");
  ASSERT_TRUE(xml.OutOfElem());
  EXPECT_EQ(xml.GetTagName(), "NVRAM");
  // NVRAM is the root, so there is no parent to go out to.
  EXPECT_FALSE(xml.OutOfElem());
  xml.ResetPos();
  ASSERT_TRUE(xml.FindChildElem("Other"));  // finds the root first
  EXPECT_EQ(xml.GetTagName(), "NVRAM");
}

// Every refused call must leave the document as it was; the final comparison would show any trace
// of a rejected element or attribute.
TEST(CMarkupSTL, RefusesWhatWouldBreakTheDocument) {
  CMarkupSTL xml;
  EXPECT_FALSE(xml.AddChildElem("Child"));  // no main element
  EXPECT_FALSE(xml.AddElem("bad name"));
  // An XML name may not start with a digit or contain a space.
  EXPECT_FALSE(xml.AddElem("1st"));
  EXPECT_FALSE(xml.AddElem(nullptr));
  ASSERT_TRUE(xml.AddElem("Root"));
  EXPECT_FALSE(xml.AddElem("Second"));  // one root only
  EXPECT_FALSE(xml.SetAttrib("a b", "x"));
  EXPECT_FALSE(xml.SetChildAttrib("a", "x"));  // no child position
  // No element has position 999, so an unknown position is refused like a bad name.
  EXPECT_FALSE(xml.x_SetAttrib(999, "a", "x"));
  EXPECT_EQ(xml.GetDoc(), "<Root/>");
}

TEST(CMarkupSTL, ChildElementsGoAfterTheChildPosition) {
  CMarkupSTL xml;
  ASSERT_TRUE(xml.SetDoc("<L><i n='1'/><i n='3'/></L>"));
  ASSERT_TRUE(xml.FindElem());
  ASSERT_TRUE(xml.FindChildElem("i"));
  // The child position is on n=1, so the new element lands between 1 and 3 and becomes the child
  // position itself.
  ASSERT_TRUE(xml.AddChildElem("i"));
  ASSERT_TRUE(xml.SetChildAttrib("n", 2));
  xml.ResetChildPos();
  ASSERT_TRUE(xml.AddChildElem("i"));  // no child position: at the end
  ASSERT_TRUE(xml.SetChildAttrib("n", 4));
  EXPECT_EQ(xml.GetDoc(), "<L><i n=\"1\"/><i n=\"2\"/><i n=\"3\"/><i n=\"4\"/></L>");
}

// White space between elements is replaced by line breaks and two spaces per level. An element
// that holds text keeps its content as it is, even when it also has child elements, because spaces
// there are data.
TEST(CMarkupSTL, BeautifyIndentsElementContentOnly) {
  struct Case {
    const char* in;
    const char* out;
  };
  const std::vector<Case> cases = {
      {"<a/>", "<a/>\n"},
      {"<a><b/><c x=\"1\"><d/></c></a>", "<a>\n  <b/>\n  <c x=\"1\">\n    <d/>\n  </c>\n</a>\n"},
      {"<a>\n\t<b/>   <c/>\n</a>", "<a>\n  <b/>\n  <c/>\n</a>\n"},
      {"<a><t>keep  this</t><m>x<i/> y</m></a>", "<a>\n  <t>keep  this</t>\n  <m>x<i/> y</m>\n</a>\n"},
      {"<?xml version=\"1.0\"?><a><!--n--><b/></a>", "<?xml version=\"1.0\"?>\n<a>\n  <!--n-->\n  <b/>\n</a>\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    std::string doc = c.in;
    ASSERT_TRUE(TLXX::Beautify(doc));
    EXPECT_EQ(doc, c.out);
    // Indenting twice changes nothing, and reading it back gives the same.
    std::string again = doc;
    ASSERT_TRUE(TLXX::Beautify(again));
    EXPECT_EQ(again, doc);
  }
  // Text that does not parse is reported and the caller's string stays unchanged.
  std::string bad = "<a><b></a>";
  EXPECT_FALSE(TLXX::Beautify(bad));
  EXPECT_EQ(bad, "<a><b></a>");
}

TEST(CMarkupSTL, MalformedTextIsRejectedAndLeavesAnEmptyDocument) {
  // Covers text cut at each stage of a tag, wrong nesting, a second root, repeated attributes and
  // bad references. Character numbers 0, D800 (a surrogate) and 110000 (past the end of Unicode)
  // are refused. One literal is split in two because two question marks before a closing bracket
  // form a trigraph. The last entry gives its length, 8, since the NUL inside would otherwise end
  // it.
  const std::vector<std::string> bad = {
      "   ",
      "text",
      "<",
      "<a",
      "<a ",
      "<a b",
      "<a b=",
      "<a b='",
      "<a b='1'",
      "<a>",
      "<a></b>",
      "<a><b></a></b>",
      "<a/><b/>",
      "<a/>tail",
      "tail<a/>",
      "<a x=1/>",
      "<a x='1'x='2'/>",
      "<a x='1' x='2'/>",
      "<a x='<'/>",
      "<a>&bogus;</a>",
      "<a>&amp</a>",
      "<a>&#0;</a>",
      "<a>&#xD800;</a>",
      "<a>&#x110000;</a>",
      "<a>&#;</a>",
      "<a>&#x;</a>",
      "<a>&#12a;</a>",
      "<1a/>",
      "< a/>",
      "</a>",
      "<a></a></a>",
      "<!-- open",
      "<a><![CDATA[x</a>",
      "<![CDATA[x]]><a/>",
      "<a><!DOCTYPE a></a>",
      "<!DOCTYPE a [",
      "<!DOCTYPE a ]>",
      "<?xml",
      "<?"
      "?><a/>",
      "<!x><a/>",
      "<a></a >x",
      "<a/ >",
      std::string("<a>\0</a>", 8),
  };
  for (const std::string& text : bad) {
    SCOPED_TRACE(text);
    CMarkupSTL xml;
    // Starts from a filled document, so the checks below show that a failed SetDoc drops the old
    // content instead of keeping it.
    ASSERT_TRUE(xml.AddElem("Old"));
    EXPECT_FALSE(xml.SetDoc(text));
    EXPECT_TRUE(xml.IsEmpty());
    EXPECT_EQ(xml.GetDoc(), "");
    EXPECT_FALSE(xml.FindElem());
    EXPECT_TRUE(xml.AddElem("New"));  // still usable
  }
}

TEST(CMarkupSTL, WellFormedVariantsAreAccepted) {
  // Forms a strict reader might trip over: space before the end of a closing tag, single quotes, a
  // closing bracket inside a quoted identifier, the highest Unicode character, and names with
  // colons or non-ASCII letters.
  const std::vector<std::string> good = {
      "<a/>",
      "<a></a >",
      "<a\n x = \"1\"\ty='2' />",
      "<!DOCTYPE a [<!ELEMENT a ANY>]><a/>",
      "<!DOCTYPE a SYSTEM \"x>y\"><a/>",
      "<a><!-- -- --></a>",
      "<a>&#x10FFFF;</a>",
      "<a:b c:d='1'/>",
      "<\xC3\xA9l\xC3\xA9ment/>",
      "\n<a/>\n<!-- after -->\n",
  };
  for (const std::string& text : good) {
    SCOPED_TRACE(text);
    CMarkupSTL xml;
    EXPECT_TRUE(xml.SetDoc(text));
    EXPECT_TRUE(xml.FindElem());
    // What we write, we read again.
    CMarkupSTL back;
    EXPECT_TRUE(back.SetDoc(xml.GetDoc()));
    EXPECT_EQ(back.GetDoc(), xml.GetDoc());
  }
}

TEST(CMarkupSTL, NestingIsBounded) {
  std::string deep;
  // A parser that recursed once per level without a bound could exhaust the stack on this text.
  for (int i = 0; i < 100000; ++i) deep += "<a>";
  CMarkupSTL xml;
  EXPECT_FALSE(xml.SetDoc(deep));

  std::string ok;
  for (int i = 0; i < CMarkupSTL::kMaxDepth; ++i) ok += "<a>";
  for (int i = 0; i < CMarkupSTL::kMaxDepth; ++i) ok += "</a>";
  EXPECT_TRUE(xml.SetDoc(ok));
  // One level more than the text just accepted, so the pair fixes the limit at exactly kMaxDepth.
  std::string over = "<a>" + ok + "</a>";
  EXPECT_FALSE(xml.SetDoc(over));

  // Building deeper than the limit is refused as well.
  CMarkupSTL built;
  ASSERT_TRUE(built.AddElem("a"));
  // Counts the root already added. Each pass adds a child and steps into it, until AddChildElem
  // refuses the level beyond the limit.
  int added = 1;
  while (built.AddChildElem("a") && built.IntoElem()) ++added;
  EXPECT_EQ(added, CMarkupSTL::kMaxDepth);
}

// Follows a log file through its life: the first load fails, the document is created and saved,
// then another object loads it, finds the last sequence number and appends an entry.
TEST(CMarkupSTL, LoadAppendBeautifySaveCycle) {
  const vztest::TempDir tmp("tlxx_markup");
  const std::string dir = tmp.Path();
  const std::string path = dir + "/NVRAM.xml";
  CMarkupSTL xml;
  xml.SetDoc(nullptr);
  EXPECT_FALSE(xml.Load(path));  // no file yet
  EXPECT_FALSE(xml.FindElem("NVRAM"));
  ASSERT_TRUE(xml.AddElem("NVRAM"));
  for (int seq = 1; seq <= 2; ++seq) {
    // The new Entry becomes the child position, so the three attributes go to it, in the order in
    // which they are written out.
    ASSERT_TRUE(xml.AddChildElem("Entry"));
    xml.SetChildAttrib("Adapter", 0);
    xml.SetChildAttrib("Seq", seq);
    xml.SetChildAttrib("Message", "A & B <done>");
  }
  TLXX::Beautify(xml);
  ASSERT_TRUE(xml.Save(path));
  // A non-zero result from access means that the temporary file is gone after a successful save.
  EXPECT_NE(::access((path + ".tmp").c_str(), F_OK), 0);

  CMarkupSTL again;
  again.SetDoc(nullptr);
  ASSERT_TRUE(again.Load(path));
  ASSERT_TRUE(again.FindElem("NVRAM"));
  // Overwritten by each matching entry, so it ends as the Seq of the last one for adapter 0.
  uint32_t last = 0;
  while (again.FindChildElem("Entry"))
    if (again.GetChildAttrib("Adapter") == "0") last = TLXX::atoui32(again.GetChildAttrib("Seq"), 10);
  EXPECT_EQ(last, 2u);
  EXPECT_EQ(again.GetChildAttrib("Message"), "A & B <done>");
  // The child position is still on the second Entry after the loop, so the new one is placed
  // behind it.
  ASSERT_TRUE(again.AddChildElem("Entry"));
  again.SetChildAttrib("Seq", 3);
  // The appended entry has no indentation of its own; a second pass lines it up without disturbing
  // the others.
  TLXX::Beautify(again);
  EXPECT_EQ(again.GetDoc(),
            "<NVRAM>\n"
            "  <Entry Adapter=\"0\" Seq=\"1\" Message=\"A &amp; B &lt;done&gt;\"/>\n"
            "  <Entry Adapter=\"0\" Seq=\"2\" Message=\"A &amp; B &lt;done&gt;\"/>\n"
            "  <Entry Seq=\"3\"/>\n"
            "</NVRAM>\n");
}

TEST(CMarkupSTL, LoadAndSaveFailuresAreReported) {
  const vztest::TempDir tmp("tlxx_markup");
  const std::string dir = tmp.Path();
  CMarkupSTL xml;
  ASSERT_TRUE(xml.AddElem("R"));
  // Save does not create missing folders.
  EXPECT_FALSE(xml.Save(dir + "/missing/dir/file.xml"));
  EXPECT_FALSE(xml.Save(""));

  const std::string path = dir + "/f.xml";
  ASSERT_TRUE(xml.Save(path));
  hwio::inject_fault("read", 0, EIO, false);
  CMarkupSTL failed;
  EXPECT_FALSE(failed.Load(path));
  EXPECT_TRUE(failed.IsEmpty());
  // Removes the read fault, so that the next Save can only fail at the rename.
  hwio::reset();

  hwio::inject_fault("rename", 0, EACCES, false);
  // The new content reaches its final name by a rename. When that fails, Save must report it and
  // remove the temporary file.
  EXPECT_FALSE(xml.Save(path));
  EXPECT_NE(::access((path + ".tmp").c_str(), F_OK), 0);  // no leftovers
  hwio::reset();

  // A broken file: not parsed, nothing kept.
  ASSERT_TRUE(hwio::write_text_file(path, "<R><Entry></R>"));
  EXPECT_FALSE(failed.Load(path));
  EXPECT_TRUE(failed.IsEmpty());
  // An empty file counts as a failed load, although SetDoc with null succeeds.
  ASSERT_TRUE(hwio::write_text_file(path, ""));
  EXPECT_FALSE(failed.Load(path));
}
