// The text vzhost prints for the host records: every form and field of a
// property line, escapes, the operation and event lines, the tree and ids,
// as people and scripts that read the text know them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vzhost/Render.h"

namespace {

// Gives the empty string unless exactly one line came back, so a property that renders to none or
// to several fails the comparison too.
std::string OneLine(const PI::CProperty& p) {
  std::vector<std::string> lines;
  vzhost::PropertyLines(p, "  ", lines);
  return lines.size() == 1 ? lines[0] : "";
}

// A property line is the id, the form name padded to nine columns, the value, then optional
// suffixes in a fixed order: settable, units, help, icon, client.
TEST(RenderText, PropertyLineOfEachForm) {
  PI::CProperty text(PI::_PROPERTY_ID(30007), true);
  text.m_Form = PI::PROPTYPE_STRING;
  // Quotes and backslashes gain a backslash; control bytes and 0x7f become \x and two hex digits,
  // so the tab is expected as \x09. The space after each \x01 and \x7f here also ends the C++
  // escape.
  text.m_Text = "A \"q\" \\ tab\t nul\x01 del\x7f end";
  text.m_Units = 21007;
  text.m_HelpID = 23157;
  text.m_IconID = 3;
  text.m_SupportedClient = 2;
  EXPECT_EQ(OneLine(text),
            "  30007 string   \"A \\\"q\\\" \\\\ tab\\x09 nul\\x01 del\\x7f end\"  settable  units 21007  help 23157"
            "  icon 3  client 2");

  PI::CProperty choice(PI::_PROPERTY_ID(-30), false);
  choice.m_Form = PI::PROPTYPE_CHOICE;
  choice.m_Int = -40001;
  choice.m_Choices = {40000, -40001, 0};
  // Help 1, client -1, icon 0 and UNITS_NONE are the values that print no suffix, so the line ends
  // after the choices.
  choice.m_HelpID = 1;
  choice.m_SupportedClient = -1;
  choice.m_IconID = 0;
  choice.m_Units = PI::UNITS_NONE;
  EXPECT_EQ(OneLine(choice), "  -30 choice   -40001 of {40000,-40001,0}");

  PI::CProperty list(PI::_PROPERTY_ID(1), false);
  list.m_Form = PI::PROPTYPE_INT_LIST;
  // An empty list still prints its braces, and the permitted values follow after "of".
  list.m_Ints = {};
  list.m_Choices = {7};
  list.m_HelpID = 1;
  list.m_SupportedClient = -1;
  list.m_IconID = 0;
  list.m_Units = PI::UNITS_NONE;
  EXPECT_EQ(OneLine(list), "  1 int-list {} of {7}");
}

TEST(RenderText, OperationLineAndIds) {
  PI::COperation op(PI::_OPERATION_ID(50002));
  op.m_Type = 6;
  op.m_AccessType = -1;
  op.m_JobType = 1;
  op.m_ConfirmationType = 0;
  op.m_ConfirmationID = 23000;
  op.m_ActionType = 2147483647;
  std::vector<std::string> lines;
  vzhost::OperationLines(op, "    ", lines);
  // Stops the test here when nothing was rendered, since lines[0] would then be out of range.
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "    50002  type 6  access -1  job 1  confirm 0/23000  action 2147483647");
  EXPECT_EQ(vzhost::HexID(0), "0x0000000000000000");
  // Ids are zero-padded to 16 lower-case hex digits, so the leading 0 of 011b stays visible.
  EXPECT_EQ(vzhost::HexID(0x011b00000000000aULL), "0x011b00000000000a");
  EXPECT_EQ(vzhost::HexID(~0ULL), "0xffffffffffffffff");
  EXPECT_EQ(vzhost::ResultText(0), "0 success");
  EXPECT_EQ(vzhost::ResultText(-7), "-7");
  EXPECT_EQ(vzhost::KindName(PI::OBJ_TEMPERATURE_SENSOR), "temperature sensor");
  EXPECT_EQ(vzhost::KindName(-3), "kind -3");
}

// Rebuilds from the vector form what the Append functions should write: the indent before each
// line and a newline after each, the last one included.
std::string Joined(const std::vector<std::string>& lines, const std::string& indent = "") {
  std::string text;
  for (const std::string& l : lines) text += indent + l + "\n";
  return text;
}

// Leaves the other fields as the constructor sets them, so the expected lines also show that a
// fresh property prints no suffix.
PI::CProperty Bare(int id, int form) {
  PI::CProperty p(PI::_PROPERTY_ID(id), false);
  p.m_Form = form;
  return p;
}

TEST(RenderText, PropertyLineOfTheOtherForms) {
  struct Case {
    PI::CProperty p;
    const char* line;
  };
  PI::CProperty yes = Bare(4, PI::PROPTYPE_BOOL), no = Bare(5, PI::PROPTYPE_BOOL);
  yes.m_Bool = true;
  PI::CProperty big = Bare(6, PI::PROPTYPE_U64), zero = Bare(7, PI::PROPTYPE_U64);
  big.m_U64 = ~0ULL;
  PI::CProperty half = Bare(8, PI::PROPTYPE_FLOAT), tiny = Bare(9, PI::PROPTYPE_FLOAT);
  half.m_Float = 1.5f;
  tiny.m_Float = 1e-7f;
  PI::CProperty range = Bare(10, PI::PROPTYPE_RANGE);
  range.m_Int = -2;
  // 2147483648 does not fit an int, so the smallest int is written as a difference instead of a
  // negated literal.
  range.m_Minimum = -2147483647 - 1;
  range.m_Maximum = 2147483647;
  // The step is unsigned: all bits set must print as 4294967295, not as -1.
  range.m_Step = 4294967295u;
  PI::CProperty none64 = Bare(11, PI::PROPTYPE_U64_LIST), two64 = Bare(12, PI::PROPTYPE_U64_LIST);
  two64.m_U64s = {0, ~0ULL};
  PI::CProperty empty = Bare(13, PI::PROPTYPE_STRING), utf8 = Bare(14, PI::PROPTYPE_STRING);
  // Bytes from 0x80 up pass through unchanged, even the lone 0xff that is not valid UTF-8; only
  // the newline is escaped, to \x0a.
  utf8.m_Text = "caf\xc3\xa9 \xff\n";
  PI::CProperty choice = Bare(15, PI::PROPTYPE_CHOICE);
  choice.m_Int = 3;
  PI::CProperty list = Bare(16, PI::PROPTYPE_INT_LIST);
  list.m_Ints = {1, -2};
  list.m_Choices = {1, -2, 2147483647};
  PI::CProperty units = Bare(17, PI::PROPTYPE_U64);
  // Zero is a real value for units, help and client, and so is -1 for the icon. A renderer that
  // tested for "not zero" would drop suffixes the last u64 line expects.
  units.m_Units = 0;
  units.m_HelpID = 0;
  units.m_SupportedClient = 0;
  units.m_IconID = -1;
  units.m_Settable = true;
  // The last two rows cover a property without a form and a form number outside the known ones
  // (99); both must give "(no value)" instead of failing.
  const Case cases[] = {
      {yes, "  4 bool     true"},
      {no, "  5 bool     false"},
      {big, "  6 u64      18446744073709551615"},
      {zero, "  7 u64      0"},
      {half, "  8 float    1.5"},
      {tiny, "  9 float    1e-07"},
      {range, "  10 range    -2 [-2147483648..2147483647/4294967295]"},
      {none64, "  11 u64-list {}"},
      {two64, "  12 u64-list {0,18446744073709551615}"},
      {empty, "  13 string   \"\""},
      {utf8, "  14 string   \"caf\xc3\xa9 \xff\\x0a\""},
      {choice, "  15 choice   3 of {}"},
      {list, "  16 int-list {1,-2} of {1,-2,2147483647}"},
      {units, "  17 u64      0  settable  units 0  help 0  icon -1  client 0"},
      {Bare(18, PI::PROPTYPE_UNKNOWN), "  18 none     (no value)"},
      {Bare(-19, 99), "  -19 none     (no value)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OneLine(c.p), c.line);
    // Starts with text already in the string, to prove that the Append form adds to it and does
    // not replace it.
    std::string text = "x";
    vzhost::AppendPropertyLine(c.p, "  ", text);
    EXPECT_EQ(text, std::string("x") + c.line + "\n");
  }
}

PI::CEvent Event() {
  PI::CEvent e;
  e.m_ObjectID = 0x0114000000000003ULL;
  e.m_EventID = 70012;
  e.m_Severity = 2;
  // Milliseconds since 1970 in UTC: 1136073600 seconds is 2006-01-01 00:00:00, and the remaining
  // 123 become the .123 of the expected line.
  e.m_Time = 1136073600123ULL;
  e.m_Source = "src \"q\"";
  e.m_Texts[0] = "first";
  // Texts 1 and 2 stay empty and are left out of the line, while text 3 keeps its own index
  // instead of moving up to text1.
  e.m_Texts[3] = "tab\there";
  return e;
}

const char* const EVENT_LINE =
    "event 70012  severity 2  2006-01-01 00:00:00.123Z  object 0x0114000000000003  source \"src \\\"q\\\"\""
    "  text0 \"first\"  text3 \"tab\\x09here\"";

// EventLine gives neither indent nor newline; AppendEventLine adds both around the same text.
TEST(RenderText, EventLine) {
  EXPECT_EQ(vzhost::EventLine(Event()), EVENT_LINE);
  std::string text;
  vzhost::AppendEventLine(Event(), "  ", text);
  EXPECT_EQ(text, std::string("  ") + EVENT_LINE + "\n");
}

// A line longer than the writer's own buffer, and many lines in one text.
TEST(RenderText, LongTextsAndManyLinesComeOutWhole) {
  PI::CProperty p = Bare(30007, PI::PROPTYPE_STRING);
  // Escaping makes the text grow: the 700 control bytes become 2800 characters and the quote two,
  // so the whole line is 5822 characters. The quote and the control bytes sit after a long plain
  // run so that escapes also occur far into the line.
  p.m_Text = std::string(3000, 'a') + "\"" + std::string(700, '\x01') + "z";
  std::string want = "  30007 string   \"" + std::string(3000, 'a') + "\\\"";
  for (int i = 0; i < 700; ++i) want += "\\x01";
  want += "z\"";
  EXPECT_EQ(OneLine(p), want);
  std::string text;
  // Fifty such lines make about 290 kB in one string, so text lost or repeated between calls would
  // show up.
  for (int i = 0; i < 50; ++i) vzhost::AppendPropertyLine(p, "  ", text);
  std::string all;
  for (int i = 0; i < 50; ++i) all += want + "\n";
  EXPECT_EQ(text, all);
}

// The expected order is parameters, logical drives with their spans, levels, migrations, events,
// whatever the operation holds of each. Parts are indented two further than the operation line,
// and spans two further again.
TEST(RenderText, OperationWithEverythingItCarries) {
  PI::COperation op(PI::_OPERATION_ID(30100));
  op.m_Type = 1;
  op.m_AccessType = 2;
  op.m_JobType = 3;
  op.m_ConfirmationType = 4;
  op.m_ConfirmationID = 5;
  op.m_ActionType = -6;
  PI::CProperty name = Bare(30007, PI::PROPTYPE_STRING);
  name.m_Text = "LD";
  op.AddProperty(name);
  op.AddProperty(Bare(30008, PI::PROPTYPE_BOOL));
  PI::CLogicalDrive d;
  d.m_Level = 5;
  d.m_StripeSize = 64;
  d.m_Size = 18446744073709551615ULL;
  PI::CContainer span;
  // Only the first argument, the id, appears in the span line; the second drive, built from 1, 2
  // and 3, prints just its id 1.
  span.AddDrive(PI::CDrive(0x0114000000000006ULL, 0, 0));
  span.AddDrive(PI::CDrive(1, 2, 3));
  d.AddContainer(span);
  // A span without drives prints "span:" with no trailing space.
  d.AddContainer(PI::CContainer());
  // This id has no place in the expected text, so the drive's line and spans must come out as they
  // would without it.
  d.AddGHS(7);
  op.AddLogicalDrive(d);
  // A default-built drive shows the unset values: level and stripe -1, size 0 and no spans.
  op.AddLogicalDrive(PI::CLogicalDrive());
  PI::CLevel level;
  level.m_Level = 1;
  level.m_MinDrives = 2;
  level.m_MaxDrives = 2;
  level.m_MinSpans = 1;
  level.m_MaxSpans = 1;
  level.m_StripeSizes = {16, 64};
  op.AddLevel(level);
  op.AddLevel(PI::CLevel());
  op.AddMigration(PI::CMigration(1, 5));
  op.AddEvent(Event());
  std::vector<std::string> lines;
  vzhost::OperationLines(op, "    ", lines);
  std::string text;
  vzhost::AppendOperationLines(op, "    ", text);
  // No indent is passed to Joined because OperationLines has already put it into every line.
  EXPECT_EQ(text, Joined(lines));
  const std::vector<std::string> want = {
      "    30100  type 1  access 2  job 3  confirm 4/5  action -6",
      "      parameter 30007 string   \"LD\"",
      "      parameter 30008 bool     false",
      "      logical drive: level 5  stripe 64  size 18446744073709551615  spans 2",
      "        span: 0x0114000000000006 0x0000000000000001",
      "        span:",
      "      logical drive: level -1  stripe -1  size 0  spans 0",
      "      level 1  drives 2..2  spans 1..1  stripes {16,64}",
      "      level -1  drives 0..0  spans 0..0  stripes {}",
      "      migration 1 -> 5",
      std::string("      ") + EVENT_LINE,
  };
  EXPECT_EQ(lines, want);
}

// Roots first in list order, children in their order, each object once; a
// cycle without a root comes after a marker line.
TEST(RenderText, TreeOfRootsCyclesAndUnlinkedObjects) {
  auto object = [](unsigned long long id, int kind, std::vector<unsigned long long> parents,
                   std::vector<unsigned long long> children) {
    PI::CObject o(id, kind);
    o.m_Parents = std::move(parents);
    o.m_Children = std::move(children);
    return o;
  };
  // Object 1 lists child 2 before 3, so 2 prints first although 3 comes earlier in the list. Child
  // 9 does not exist and is skipped, and the link from 3 back to 1 prints nothing more. Object 5
  // counts as a root because its parent 77 is absent. Objects 6 and 7 are each other's parents, so
  // they follow the marker, starting with 6.
  std::vector<PI::CObject> objects = {
      object(1, PI::OBJ_PLUGIN, {}, {2, 9, 3}),
      object(3, PI::OBJ_LOGICAL_DRIVE, {1}, {1}),
      object(2, PI::OBJ_ADAPTER_SATA, {1}, {4}),
      object(4, 4242, {2}, {}),
      object(5, PI::OBJ_FAN, {77}, {}),
      object(6, PI::OBJ_BATTERY, {7}, {7}),
      object(7, PI::OBJ_BATTERY, {6}, {6}),
  };
  // Index 2 holds the object with id 2, as the list is not in id order.
  objects[2].m_Busy = 1;
  // Names go with objects by position: the first is for id 1, the empty one leaves id 3 without
  // quotes, and "ad" is for id 2. The list may be shorter than the objects; the rest print without
  // a name.
  const std::vector<std::string> names = {"plug\nin", "", "ad"};
  std::vector<std::string> lines;
  vzhost::TreeLines(objects, names, lines);
  std::string text = "x\n";
  vzhost::AppendTreeLines(objects, names, "  ", text);
  EXPECT_EQ(text, "x\n" + Joined(lines, "  "));
  const std::vector<std::string> want = {
      "plugin \"plug\\x0ain\"  [0x0000000000000001, kind 19003]",
      "  SATA adapter \"ad\"  [0x0000000000000002, kind 19007] busy",
      "    kind 4242  [0x0000000000000004, kind 4242]",
      "  logical drive  [0x0000000000000003, kind 19014]",
      "fan  [0x0000000000000005, kind 19027]",
      "(not linked to a root)",
      "battery  [0x0000000000000006, kind 19026]",
      "  battery  [0x0000000000000007, kind 19026]",
  };
  EXPECT_EQ(lines, want);
}

}  // namespace
