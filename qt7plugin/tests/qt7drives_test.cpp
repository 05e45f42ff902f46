// Ports and physical drives of libpiYQT7 as the host sees them: their
// properties in order, icons by state, the locate light, the bad-block log
// as XML, wrong parameters and the clearing of the log.
#include "qt7host_fixture.h"

using namespace qt7host;

namespace {

std::vector<int> Ids(const std::vector<PI::CProperty>& list) {
  std::vector<int> ids;
  for (const PI::CProperty& p : list) ids.push_back(p.m_ID);
  return ids;
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

}  // namespace

TEST_F(Qt7Host, PortAndDrivePropertiesInTheirOrder) {
  ASSERT_TRUE(Boot());
  ASSERT_EQ(0, m_Host.Start());
  const unsigned long long port = OfKind(19008).at(1).m_ID;
  std::vector<PI::CProperty> list;
  ASSERT_EQ(0, m_Host.GetProperties(port, list));
  EXPECT_EQ((std::vector<int>{30007, 30122, 30137, 30043, 30053, 30075}), Ids(list));
  PI::CProperty rate(PI::_PROPERTY_ID(30043), false);
  ASSERT_EQ(0, m_Host.GetProperty(port, rate));
  unsigned long long value = 0;
  rate.GetValue(value);
  EXPECT_EQ(150u, value);
  EXPECT_EQ(21013, rate.m_Units);
  PI::CProperty none(PI::_PROPERTY_ID(30017), false);
  EXPECT_EQ(20000, m_Host.GetProperty(port, none));
  std::vector<PI::COperation> ops;
  ASSERT_EQ(0, m_Host.GetOperations(port, ops));
  EXPECT_TRUE(ops.empty());
  PI::COperation op(PI::_OPERATION_ID(50034));
  EXPECT_EQ(20005, m_Host.ExecuteOperation(port, op));
  EXPECT_EQ(20004, m_Host.SetProperty(port, rate));

  const std::vector<PI::CObject> drives = OfKind(19015);
  ASSERT_EQ(0, m_Host.GetProperties(drives.at(0).m_ID, list));
  EXPECT_EQ((std::vector<int>{30007, 30125, 30137, 30003, 30063, 30022, 30020, 30043, 30059, 30060, 30057, 30054, 30017,
                              30056, 30242}),
            Ids(list));
  EXPECT_EQ("VZSIM", Text(drives[0].m_ID, 30003));
  EXPECT_EQ("AT160S", Text(drives[0].m_ID, 30063));
  EXPECT_EQ("VT7S0001", Text(drives[0].m_ID, 30022));
  EXPECT_EQ("2.01", Text(drives[0].m_ID, 30020));
  // Icons by state: a member, a free disk.
  EXPECT_EQ(24052, Property(drives[0].m_ID, 30017).m_IconID);
  EXPECT_EQ(24011, Property(drives.back().m_ID, 30017).m_IconID);
}

TEST_F(Qt7Host, LocateLightAndBadBlockLog) {
  ASSERT_TRUE(Boot());
  ASSERT_EQ(0, m_Host.Start());
  const std::vector<PI::CObject> drives = OfKind(19015);
  const unsigned long long slave = drives.at(3).m_ID;  // disk 5: channel 3's second device
  std::vector<PI::COperation> ops;
  ASSERT_EQ(0, m_Host.GetOperations(slave, ops));
  ASSERT_EQ(3u, ops.size());
  EXPECT_EQ(50034, ops[0].m_ID);
  EXPECT_EQ(50035, ops[1].m_ID);
  EXPECT_EQ(50024, ops[2].m_ID);
  ASSERT_EQ(1, ops[2].GetPropertyCount());
  EXPECT_EQ(30115, ops[2].GetProperty(0).m_ID);

  // The light of the addressed drive, on and off.
  PI::COperation on(PI::_OPERATION_ID(50034)), off(PI::_OPERATION_ID(50035));
  EXPECT_EQ(0, m_Host.CheckOperation(slave, on));
  EXPECT_EQ(0, m_Host.ExecuteOperation(slave, on));
  EXPECT_TRUE(m_Fam->model().disk(5).led);
  EXPECT_FALSE(m_Fam->model().disk(4).led);
  EXPECT_EQ(0, m_Host.ExecuteOperation(slave, off));
  EXPECT_FALSE(m_Fam->model().disk(5).led);

  // The log of the drive's port as XML: 40 entries, the first the scenario's.
  PI::COperation log = ops[2];
  ASSERT_EQ(0, m_Host.CheckOperation(drives[0].m_ID, log));
  ASSERT_EQ(0, m_Host.ExecuteOperation(drives[0].m_ID, log));
  std::string xml;
  log.GetProperty(0).GetValue(xml);
  EXPECT_EQ(1u, Count(xml, "<BadBlocks"));
  EXPECT_EQ(40u, Count(xml, "<Entry"));
  EXPECT_NE(std::string::npos, xml.find("LBA=\"0x43B70D70\"")) << xml;

  // Wrong parameters: another property, or two.
  PI::COperation wrong(PI::_OPERATION_ID(50024));
  PI::CProperty name(PI::_PROPERTY_ID(30007), false);
  wrong.AddProperty(name);
  EXPECT_EQ(20006, m_Host.ExecuteOperation(drives[0].m_ID, wrong));
  PI::COperation two = ops[2];
  two.AddProperty(ops[2].GetProperty(0));
  EXPECT_EQ(20006, m_Host.ExecuteOperation(drives[0].m_ID, two));
  PI::COperation other(PI::_OPERATION_ID(50099));
  EXPECT_EQ(20005, m_Host.CheckOperation(drives[0].m_ID, other));

  // Clearing, accepted though not listed: the log is empty afterwards.
  PI::COperation clear(PI::_OPERATION_ID(50025));
  EXPECT_EQ(0, m_Host.CheckOperation(drives[0].m_ID, clear));
  EXPECT_EQ(0, m_Host.ExecuteOperation(drives[0].m_ID, clear));
  log = ops[2];
  ASSERT_EQ(0, m_Host.ExecuteOperation(drives[0].m_ID, log));
  log.GetProperty(0).GetValue(xml);
  EXPECT_EQ(40u, Count(xml, "LBA=\"0x0\"")) << xml;
}
