// The text vzhost prints for the host records: every form and field of a
// property line, escapes, the operation line and ids, as people and scripts
// that read the text know them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vzhost/Render.h"

namespace {

std::string OneLine(const PI::CProperty& p) {
  std::vector<std::string> lines;
  vzhost::PropertyLines(p, "  ", lines);
  return lines.size() == 1 ? lines[0] : "";
}

TEST(RenderText, PropertyLineOfEachForm) {
  PI::CProperty text(PI::_PROPERTY_ID(30007), true);
  text.m_Form = PI::PROPTYPE_STRING;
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
  choice.m_HelpID = 1;
  choice.m_SupportedClient = -1;
  choice.m_IconID = 0;
  choice.m_Units = PI::UNITS_NONE;
  EXPECT_EQ(OneLine(choice), "  -30 choice   -40001 of {40000,-40001,0}");

  PI::CProperty list(PI::_PROPERTY_ID(1), false);
  list.m_Form = PI::PROPTYPE_INT_LIST;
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
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "    50002  type 6  access -1  job 1  confirm 0/23000  action 2147483647");
  EXPECT_EQ(vzhost::HexID(0), "0x0000000000000000");
  EXPECT_EQ(vzhost::HexID(0x011b00000000000aULL), "0x011b00000000000a");
  EXPECT_EQ(vzhost::HexID(~0ULL), "0xffffffffffffffff");
}

}  // namespace
