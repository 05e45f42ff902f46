// A legacy plug-in that reports malformed data: records of unexpected types,
// typed records without their value, an event text that fills all 200
// bytes, a configuration whose counts exceed its lists. Every call of the
// layer answers with a result code and no exception escapes (run under the
// address and undefined-behaviour sanitizers as well).
#include <string.h>

#include <string>
#include <vector>

#include "bound_fake.h"

using namespace FAKELEGACY;

namespace {

// Types given as numbers leave the record without a value.
const char* kFixture = R"({
  "provider": {"adapters": 1},
  "adapters": [
    {"adapter": 0, "params": [1, 16, 8, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1],
     "properties": [{"id": 1001, "type": "long", "value": 5},
                    {"id": 1147, "type": "string", "value": "2089"},
                    {"id": 1197, "type": "long", "value": 2287},
                    {"id": 1150, "type": "string", "value": "big"},
                    {"id": 1151, "type": "choice", "value": 1, "choices": []},
                    {"id": 1012, "type": 6},
                    {"id": 1013, "type": 2},
                    {"id": 1155, "type": 2},
                    {"id": 1077, "type": 5},
                    {"id": 1073, "type": 1},
                    {"id": 1063, "type": 6},
                    {"id": 1025, "type": 4},
                    {"id": 1027, "type": 3},
                    {"id": 1000, "type": 99},
                    {"id": -7, "type": "long", "value": -1}],
     "operations": [{"id": 5012, "type": 3, "action": 20107},
                    {"id": -1, "type": 3, "action": 20102},
                    {"id": 5018, "type": 3, "action": 1},
                    {"id": 5003, "type": 77, "confirmation": -5, "access": -3, "job": 99, "action": -2}],
     "advanced": {"5012": [{"id": 3013, "type": 1}, {"id": 3013, "type": 6}],
                  "5018": [{"id": 3017, "type": 2}],
                  "-1": [{"id": 1, "type": 5}]}}
  ],
  "channels": [{"adapter": 0, "channel": 0,
                "properties": [{"id": 1169, "type": 4}, {"id": 1062, "type": "string", "value": ""}],
                "operations": [{"id": 7034, "type": 1, "action": 20102}],
                "advanced": {"7034": [{"id": 3016, "type": 3}]}}],
  "physicalDrives": [{"adapter": 0, "channel": 0, "target": 2, "params": [3],
                      "properties": [{"id": 1122, "type": 5}, {"id": 1101, "type": 1}]},
                     {"adapter": 0, "channel": 0, "target": 3, "params": [-9]}],
  "logicalDrives": [{"adapter": 0, "logicalDrive": 0,
                     "properties": [{"id": 1048, "type": 1}],
                     "configuration": {"maxDrives": 9, "containerCount": 7, "valid": 1,
                        "containers": [{"maxDrives": 9, "driveCount": 40,
                                        "drives": [{"adapter": 0, "channel": 0, "device": 2, "blocks": 100}]}]}}]
})";

class MalformedPlugin : public BoundFakeTest {
 protected:
  void SetUp() override {
    Load(kFixture);
    ASSERT_EQ(0, m_Api.RegisterID(1, -1, -1, 0, -1, -1, -1, -1, -1, -1, -1, -1));
    ASSERT_EQ(0, m_Api.RegisterID(2, -1, -1, 0, 0, 2, -1, -1, -1, -1, -1, -1));
  }
};

TEST_F(MalformedPlugin, PropertyCallsAnswerWithoutThrowing) {
  std::vector<PI::CProperty> list;
  PI::CProperty one;
  EXPECT_NO_THROW(EXPECT_EQ(0, m_Api.GetAdapterProperties(0, list)));
  // 1147 that is not a multi-value adds nothing; 30114 comes from the block.
  bool has30114 = false, has30161 = false;
  for (const PI::CProperty& p : list) {
    has30114 |= p.GetID() == 30114;
    has30161 |= p.GetID() == 30161;
  }
  EXPECT_TRUE(has30114);
  EXPECT_FALSE(has30161);
  EXPECT_NO_THROW(m_Api.GetAdapterProperty(0, one, PI::_PROPERTY_ID(30095)));
  EXPECT_NO_THROW(m_Api.GetPortProperties(0, 0, list));
  EXPECT_NO_THROW(m_Api.GetPhysicalDriveProperties(0, 0, 2, list));
  EXPECT_NO_THROW(m_Api.GetPhysicalDriveProperties(0, 0, 3, list));
  EXPECT_NO_THROW(m_Api.GetLogicalDriveProperties(0, 0, list));
  EXPECT_NO_THROW(m_Api.GetBatteryProperties(0, list));
  EXPECT_NO_THROW(m_Api.GetTemperatureSensorProperties(0, 0, 2, 3, list));
  EXPECT_NO_THROW(m_Api.GetFanProperties(0, 0, 2, 2, list));
  EXPECT_NO_THROW(m_Api.GetSASZendrixEnclosureProperties(0, 0, list));
  EXPECT_NO_THROW(m_Api.GetPluginProperties(list));
}

TEST_F(MalformedPlugin, OperationsLevelsAndConfigurationsAnswerWithoutThrowing) {
  std::vector<PI::COperation> ops;
  EXPECT_NO_THROW(m_Api.GetAdapterOperations(0, ops));
  EXPECT_NO_THROW(m_Api.GetPortOperations(0, 0, ops));
  EXPECT_NO_THROW(m_Api.GetBatteryOperations(0, ops));
  PI::COperation levels(PI::_OPERATION_ID(50003));
  EXPECT_NO_THROW(m_Api.AdapterGetRaidLevelInformation(0, levels));
  PI::COperation migrations(PI::_OPERATION_ID(50004));
  EXPECT_NO_THROW(m_Api.AdapterGetRaidMigrationInformation(0, migrations));
  PI::CLogicalDrive drive;
  EXPECT_NO_THROW(m_Api.GetLogicalDriveConfiguration(0, 0, drive));
  EXPECT_LE(drive.GetContainerCount(), 7);
  for (int i = 0; i < drive.GetContainerCount(); ++i) EXPECT_LE(drive.GetContainer(i).GetDriveCount(), 1);

  // Host records that hold no value of their declared type.
  PI::COperation advanced(PI::_OPERATION_ID(50017));
  advanced.SetType(2);
  PI::CProperty odd(PI::_PROPERTY_ID(30115), true);
  odd.SetType(PI::PROPTYPE_STRING);  // no text stored
  advanced.AddProperty(odd);
  PI::CProperty floaty(PI::_PROPERTY_ID(30115), true);
  floaty.SetValue(1.5f);
  floaty.SetType(PI::PROPTYPE_U64);  // says 64-bit, holds a float
  advanced.AddProperty(floaty);
  QUORPLUGIN::COperationInfo info;
  VCWrap::TVector<QUORPLUGIN::CPropertyInfo> params;
  EXPECT_NO_THROW(m_Api.GetCOperationInfo(advanced, info, params, "ADAPTER"));
  ASSERT_EQ(2u, params.size());
  VCWrap::TVector<QUORPLUGIN::CPropertyInfo> copies(params);  // copies stay sound
  EXPECT_TRUE(copies[0] == params[0]);
}

TEST_F(MalformedPlugin, UnterminatedEventTextAndOddLocations) {
  QUORPLUGIN::CEventInfo full;
  full.EventID = 10002;  // host 10017: the text is the third text
  full.AdapterID = 0;
  full.ChannelID = 0;
  full.DeviceID = 2;
  memset(full.Text, 'z', sizeof(full.Text));
  QUORPLUGIN::CEventInfo odd;
  odd.EventID = -5;
  odd.AdapterID = -1;
  odd.ChannelID = 0x7fffffff;  // no device, no logical drive: adapter level
  odd.LocationForm = -9;
  odd.ObjectIndex = -1000;
  QUORPLUGIN::CEventInfo fan;
  fan.EventID = 10403;
  fan.AdapterID = 0;
  fan.ChannelID = 0;
  fan.DeviceID = 2;
  fan.ObjectIndex = 1 << 30;
  m_Fake.Fixture().m_EventQueues[0].m_Events = {full, odd, fan};

  std::vector<PI::CEvent> events;
  EXPECT_NO_THROW(m_Api.GetResolvedAdapterEvents(0, events));
  ASSERT_EQ(2u, events.size());
  EXPECT_EQ(2u, events[0].GetID());
  EXPECT_EQ("", events[0].GetText(0));  // the adapter's 1001 is not a text: no texts
  EXPECT_EQ("", events[0].GetText(2));
  EXPECT_EQ(1u, events[1].GetID());  // fan not registered: its adapter
  EXPECT_TRUE(m_Api.HasUnresolvedEvents());
  EXPECT_NO_THROW(m_Api.GetUnresolvedAdapterEvents(events));
  ASSERT_EQ(1u, events.size());
  EXPECT_EQ(1, events[0].GetEventID());
  EXPECT_EQ(0u, events[0].GetID());

  // With a proper name, the full 200 bytes of text and nothing beyond.
  char name[] = "Named";
  m_Fake.Fixture().m_Adapters[0].m_Properties[0].CreateString(name);
  PI::CEvent withText;
  EXPECT_EQ(0, m_Api.GetCEvent(withText, full));
  EXPECT_EQ("Named", withText.GetText(0));
  EXPECT_EQ(std::string(200, 'z'), withText.GetText(2));
}

}  // namespace
