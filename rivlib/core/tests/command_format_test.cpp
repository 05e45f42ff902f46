// The XML command format: command texts, logical-drive specifications and
// the result and error elements.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ApiParameter.h"

namespace {

// The name is copied into a std::string, so it outlives the text buffer that command() destroys on
// return.
struct Parsed {
  std::string name;  // "(null)" when there is no method
  Addr target;
};

// Takes the text by value because the reader wants a mutable buffer: each call parses its own copy
// and the literals in the case table stay untouched. An empty text is passed as length 0.
Parsed command(std::string text) {
  ApiParameterReader reader(&text[0], text.size());
  Parsed p;
  const char* name = reader.parseCommand(&p.target);
  p.name = name ? name : "(null)";
  return p;
}

// The type follows from which ids are present: adapter and logical drive give 2, a further chunkID
// gives 5, channel and device give 3, an adapter alone gives 0 and no ids give 6. Attribute order
// does not matter and unknown attributes such as extra are skipped. A leading XML declaration
// hides the exec element, so both name and ids are lost, while an exec without a method still
// delivers its target.
TEST(CommandFormatTest, CommandNameAndTarget) {
  struct Case {
    const char* text;
    const char* name;
    int kind;
  } cases[] = {
      {"<exec method=\"deleteLogicalDrive\" adapterID=\"0\" logicalDriveID=\"2\"/>", "deleteLogicalDrive", 2},
      {"<exec method=\"deleteLogicalDrive\" adapterID=\"0\" logicalDriveID=\"2\" chunkID=\"1\"/>", "deleteLogicalDrive",
       5},
      {"<exec method=\"getObject\"/>", "getObject", 6},
      {"<exec adapterID=\"0\" method=\"x\" channelID=\"1\" deviceID=\"2\" extra=\"9\"/>", "x", 3},
      {"<?xml version=\"1.0\"?><exec method=\"x\"/>", "(null)", 6},
      {"<exec adapterID=\"0\"/>", "(null)", 0},
      {"", "(null)", 6},
  };
  for (const Case& c : cases) {
    const Parsed p = command(c.text);
    EXPECT_EQ(p.name, c.name) << c.text;
    EXPECT_EQ(p.target.getType(), c.kind) << c.text;
  }
  // Ids accept hexadecimal, so "0x10" becomes adapter 16. The constructor takes adapter, array,
  // logical drive, channel and device in that order.
  EXPECT_EQ(command("<exec method=\"m\" adapterID=\"0x10\" arrayID=\"3\"/>").target,
            Addr(16, 3, RIV_NOT_SET, RIV_NOT_SET, RIV_NOT_SET));
  std::string text = "<exec method=\"m\" adapterID=\"4\"/>";
  ApiParameterReader reader(&text[0], text.size());
  // A null target is allowed when the caller wants the method name alone.
  EXPECT_STREQ(reader.parseCommand(nullptr), "m");
}

LogicalDriveSpec spec(std::string text) {
  LogicalDriveSpec s;
  ApiParameterReader reader(&text[0], text.size());
  reader.parseLogicalDriveSpec(s);
  return s;
}

TEST(CommandFormatTest, LogicalDriveSpecification) {
  // Attributes may share one param element or be spread over several; both forms must fill the
  // same fields, and a field not mentioned, such as readCache, keeps its default of 2.
  const LogicalDriveSpec one = spec("<param raidLevel=\"5\" stripeSize=\"4\"/>");
  const LogicalDriveSpec two = spec("<param raidLevel=\"5\"/><param stripeSize=\"4\"/>");
  EXPECT_EQ(one.raidLevel, 5);
  EXPECT_EQ(one.stripeSize, 4);
  EXPECT_EQ(two.raidLevel, one.raidLevel);
  EXPECT_EQ(two.stripeSize, one.stripeSize);
  EXPECT_EQ(one.readCache, 2);

  const LogicalDriveSpec full = spec(
      "<param logicalName=\"data&amp;logs\" readCache=\"1\" writeCache=\"0\" initMethod=\"1\" taskPriority=\"0\"/>"
      "<ChunkSpec channelID=\"0\" deviceID=\"1\" startBlock=\"0\" numBlocks=\"100\" groupNum=\"0\" chunkType=\"1\"/>"
      "<ChunkSpec deviceID=\"2\" numBlocks=\"200\" chunkType=\"1\"/>"
      "<ChunkSpec logicalDriveID=\"3\" startBlock=\"5\"/>");
  // Entities are not decoded on reading, so the name keeps the literal &amp; of the XML text.
  EXPECT_STREQ(full.logicalName, "data&amp;logs");
  EXPECT_EQ(full.writeCache, 0);
  EXPECT_EQ(full.taskPriority, 0);
  ASSERT_EQ(full.chunks.size(), 2u);  // the third element has no chunkType
  EXPECT_EQ(full.chunks[0].channelID, 0u);
  EXPECT_EQ(full.chunks[1].channelID, 0u);  // repeated from the previous element
  EXPECT_EQ(full.chunks[1].deviceID, 2u);
  EXPECT_EQ(full.chunks[1].numBlocks, 200u);
  // The logicalDriveID of the dropped third element must not leak into the chunk stored before it.
  EXPECT_EQ(full.chunks[1].logicalDriveID, RIV_NOT_SET);
}

// Takes a plain function pointer, which is why the lambdas in the table below capture nothing.
std::string written(void (*fill)(ApiParameterWriter&)) {
  ApiParameterWriter w;
  fill(w);
  return w.getStream().text();
}

// Pins the exact bytes, including two easily missed differences: param elements end with a newline
// while api, badParam, misc and exec do not, and writeParam puts its value out unescaped, so a<b
// stays a<b. A null method or description drops that attribute, and a null command writes nothing.
TEST(CommandFormatTest, ResultAndErrorElements) {
  struct Case {
    void (*fill)(ApiParameterWriter&);
    const char* expected;
  } cases[] = {
      {[](ApiParameterWriter& w) { w.writeApiError(nullptr, -3); }, "<api returnCode=\"-3\"/>"},
      {[](ApiParameterWriter& w) { w.writeApiError("fsaEventToXML", -9); },
       "<api method=\"fsaEventToXML\" returnCode=\"-9\"/>"},
      {[](ApiParameterWriter& w) { w.writeBadParam(nullptr, 7); }, "<badParam value=\"7\"/>"},
      {[](ApiParameterWriter& w) { w.writeBadParam("Must pass in fix variable", 0); },
       "<badParam description=\"Must pass in fix variable\" value=\"0\"/>"},
      {[](ApiParameterWriter& w) { w.writeMiscErrors(4294967295ul, -1); }, "<misc u32=\"4294967295\" s32=\"-1\"/>"},
      {[](ApiParameterWriter& w) {
         // Writing the same name twice gives two elements; the writer does not merge or replace
         // them.
         w.writeParam("supported", "true");
         w.writeParam("supported", "true");
       },
       "<param supported=\"true\"/>\n<param supported=\"true\"/>\n"},
      {[](ApiParameterWriter& w) { w.writeParam("controllerCount", 2ul); }, "<param controllerCount=\"2\"/>\n"},
      {[](ApiParameterWriter& w) { w.writeParam("flag", false); }, "<param flag=\"false\"/>\n"},
      {[](ApiParameterWriter& w) { w.writeParam("raw", "a<b"); }, "<param raw=\"a<b\"/>\n"},
      {[](ApiParameterWriter& w) { w.writeCommand(nullptr, nullptr); }, ""},
      {[](ApiParameterWriter& w) {
         // Ids left at RIV_NOT_SET are omitted from the element, while adapter 0 is a real id and
         // is written.
         const Addr a(0, RIV_NOT_SET, 2, RIV_NOT_SET, RIV_NOT_SET);
         w.writeCommand("deleteLogicalDrive", &a);
       },
       "<exec method=\"deleteLogicalDrive\" adapterID=\"0\" logicalDriveID=\"2\"/>"},
  };
  for (const Case& c : cases) EXPECT_EQ(written(c.fill), c.expected);
}

// Writer and reader must agree on every attribute name: the address carries adapter, channel,
// device and chunk ids, and the comparison is on the whole Addr, so an id lost or gained on the
// way fails.
TEST(CommandFormatTest, WrittenCommandReadsBack) {
  ApiParameterWriter w;
  Addr a(1, RIV_NOT_SET, RIV_NOT_SET, 2, 3);
  // The constructor has no place for a chunk id, so it is set separately.
  a.setChunkID(4);
  w.writeCommand("increaseLogicalDriveSize", &a);
  const Parsed p = command(w.getStream().text());
  EXPECT_EQ(p.name, "increaseLogicalDriveSize");
  EXPECT_EQ(p.target, a);
}

}  // namespace
