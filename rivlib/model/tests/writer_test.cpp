/*
 * Checks the exact text an XMLWriter produces for single attributes, for an address and for a
 * whole object tree. The writer works on a character block that the caller owns and reaches
 * through the caller's pointer, which it updates as the text grows. The tests therefore read and
 * free the text through that pointer, not through a saved copy. Short cases run from a table, each
 * on its own text.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "ObjectTree.h"
#include "Writer.h"

namespace {

// Runs one writer operation on a fresh text and returns what it wrote.
std::string written(const std::function<void(XMLWriter&)>& op) {
  // The writer gets the pointer's address and may replace this one-byte block, so only the current
  // value of text may be read and freed with delete[].
  char* text = new char[1];
  XMLWriter w(&text);
  op(w);
  std::string out(text);
  delete[] text;
  return out;
}

struct WriterCase {
  const char* what;
  std::function<void(XMLWriter&)> op;
  const char* expected;
};

TEST(XmlWriter, AttributeForms) {
  // An attribute is a space, the name, a space, an equals sign and the quoted value. Strings turn
  // a tab into DELIM, while a single character keeps it. An unsigned long prints as a signed
  // 32-bit number, so 4294967295 gives -1, but the unset id 0x7FFFFFFF stays positive.
  const WriterCase cases[] = {
      {"escaped string", [](XMLWriter& w) { w.writeString("v", "x<y & \"z\""); }, " v =\"x&lt;y &amp; &quot;z&quot;\""},
      {"apostrophe and >", [](XMLWriter& w) { w.writeString("v", "a'b>"); }, " v =\"a&apos;b&gt;\""},
      {"tab", [](XMLWriter& w) { w.writeString("v", "a\tb"); }, " v =\"aDELIMb\""},
      {"high byte copied", [](XMLWriter& w) { w.writeString("v", "\xC1"); }, " v =\"\xC1\""},
      {"negative int", [](XMLWriter& w) { w.writeInt("n", -5); }, " n =\"-5\""},
      {"ulong all ones", [](XMLWriter& w) { w.writeULong("n", 4294967295UL); }, " n =\"-1\""},
      {"unset id", [](XMLWriter& w) { w.writeULong("n", 0x7FFFFFFF); }, " n =\"2147483647\""},
      {"ushort", [](XMLWriter& w) { w.writeUShort("n", 65535); }, " n =\"65535\""},
      {"short", [](XMLWriter& w) { w.writeShort("n", -2); }, " n =\"-2\""},
      {"true", [](XMLWriter& w) { w.writeBool("b", true); }, " b =\"true\""},
      {"false", [](XMLWriter& w) { w.writeBool("b", false); }, " b =\"false\""},
      {"double", [](XMLWriter& w) { w.writeDouble("d", 1.5); }, " d =\"1.500000\""},
      {"char escaped", [](XMLWriter& w) { w.writeChar("c", '&'); }, " c =\"&amp;\""},
      {"char control kept", [](XMLWriter& w) { w.writeChar("c", '\t'); }, " c =\"\t\""},
      {"tag", [](XMLWriter& w) { w.addTag("<x>"); }, "<x>"},
      {"default address",
       [](XMLWriter& w) {
         Addr a;
         w.writeObject(a);
       },
       "<Addr adapterID =\"2147483647\" arrayID =\"2147483647\" logicalDriveID =\"2147483647\" channelID "
       "=\"2147483647\" deviceID =\"2147483647\" chunkID =\"2147483647\"/>"},
  };
  for (const auto& c : cases) EXPECT_EQ(written(c.op), c.expected) << c.what;
}

TEST(XmlWriter, AsciiStringClearsTopBitInCallersText) {
  // Must be a writable array, not a literal: the writer clears the top bit in place, so 0xC1
  // becomes 0x41, the letter A.
  char value[] = "\xC1";
  EXPECT_EQ(written([&](XMLWriter& w) { w.writeASCIIString("v", value); }), " v =\"A\"");
  EXPECT_STREQ(value, "A");
}

class NamedNode : public RaidObject {
 public:
  // Keeps the name pointer without copying, so the string must outlive the node. The literals used
  // below do.
  NamedNode(const char* n, int id) : name(n), id(id) {}
  const char* serializedName() const override { return name; }
  void writeTo(Writer* w) const override { w->writeInt("id", id); }

 private:
  const char* name;
  int id;
};

TEST(XmlWriter, TreeLinesAndCallersPointerAlwaysCurrent) {
  System root;
  auto* adapter = new NamedNode("Controller", 1);
  root.addChild(adapter);
  adapter->addChild(new NamedNode("Channel", 2));
  char* text = new char[1];
  XMLWriter w(&text);
  // A node with children gets an opening and a closing line, and a leaf closes itself on one line.
  w.writeTree(root);
  EXPECT_STREQ(text, "<System>\n<Controller id =\"1\">\n<Channel id =\"2\"/>\n</Controller>\n</System>\n");
  // Many appends: the caller's pointer holds the whole text after each one.
  std::string expected(text);
  for (int i = 0; i < 5000; ++i) {
    w.writeInt("k", i);
    expected += " k =\"" + std::to_string(i) + "\"";
    // The length check on every pass stops at the first append that leaves a stale or cut text.
    // The full comparison is made once, after the loop.
    ASSERT_EQ(std::strlen(text), expected.size());
  }
  EXPECT_EQ(expected, text);
  delete[] text;
  root.deleteAllChildren();
}

}  // namespace
