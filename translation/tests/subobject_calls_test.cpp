// Sub-object property calls: batteries, temperature sensors, fans, power
// supplies and SAS enclosures read through their carrier's slots and
// picked out in the order of the item table; setting through the carrier.
#include <functional>
#include <string>
#include <vector>

#include "bound_fake.h"

using namespace FAKELEGACY;
using API_TRANSLATION_LAYER::SubObjectItemTable;

namespace {

// Checks how items of batteries, sensors, fans, power supplies and SAS enclosures are gathered
// from the device that carries them. SetUp loads this JSON into a fake legacy library, the tests
// call m_Api, and the recorded calls show which slots were used, in which order and with which
// address. Reads join two sources through the item table: the carrier's properties and the
// parameters of its advanced operations. The expected lists are worked out from the ids and values
// below, so a change here moves them.
const char* kFixture = R"({
  "adapters": [
    {"adapter": 0,
     "properties": [{"id": 1157, "type": "string", "value": "BAT-1"},
                    {"id": 1001, "type": "string", "value": "Adapter"},
                    {"id": 1081, "type": "long", "value": 30},
                    {"id": 1014, "type": "choice", "value": 2205, "choices": [2205, 2206]},
                    {"id": 1014, "type": "choice", "value": 2206, "choices": [2205, 2206]}],
     "operations": [{"id": 5019, "type": 3, "action": 1}, {"id": 5018, "type": 3, "action": 1}],
     "advanced": {"5018": [{"id": 3017, "type": "long", "value": 12}, {"id": 3017, "type": "long", "value": 13}],
                  "5019": [{"id": 3017, "type": "long", "value": 77}]},
     "checks": {"5018": 17}}
  ],
  "channels": [
    {"adapter": 0, "channel": 1,
     "properties": [{"id": 1170, "type": "string", "value": "Encl Vendor"},
                    {"id": 1062, "type": "long", "value": 3},
                    {"id": 1169, "type": "string", "value": "Encl"}]}
  ],
  "physicalDrives": [
    {"adapter": 0, "channel": 0, "target": 6, "params": [3],
     "properties": [{"id": 1119, "type": "long", "value": 35},
                    {"id": 1122, "type": "long", "value": 40},
                    {"id": 1099, "type": "long", "value": 4},
                    {"id": 1101, "type": "long", "value": 5},
                    {"id": 1110, "type": "long", "value": 6}],
     "operations": [{"id": 7025, "type": 3, "action": 20107}, {"id": 7022, "type": 3, "action": 20107}],
     "advanced": {"7025": [{"id": 3009, "type": "long", "value": 41, "display": 2}],
                  "7022": [{"id": 3009, "type": "long", "value": 36}]}}
  ]
})";

class SubObjectCalls : public BoundFakeTest {
 protected:
  void SetUp() override { Load(kFixture); }
  // v starts at 0 and GetValue's result is not looked at, so a property that yields no number
  // reads as 0 here.
  static long long Long(const PI::CProperty& p) {
    unsigned long long v = 0;
    p.GetValue(v);
    return static_cast<long long>(v);
  }
};

// Answers come in row order, so positions matter as much as contents. Row 9 has m_IsProperty 0:
// its legacy id 5018 names an operation and not a property. m_Index tells like items apart, as in
// 1122 for sensor 3 and 7031 for sensor 9.
TEST(SubObjectItems, TableHasItsRowsInOrder) {
  ASSERT_EQ(69u, SubObjectItemTable.size());
  EXPECT_EQ(1014, SubObjectItemTable[0].m_LegacyID);
  EXPECT_EQ(19026, SubObjectItemTable[0].m_ObjectType);
  EXPECT_EQ(5018, SubObjectItemTable[9].m_LegacyID);
  EXPECT_EQ(0, SubObjectItemTable[9].m_IsProperty);
  EXPECT_EQ("PORT", SubObjectItemTable[22].m_Context);
  EXPECT_EQ(1086, SubObjectItemTable[22].m_LegacyID);
  EXPECT_EQ(1122, SubObjectItemTable[32].m_LegacyID);
  EXPECT_EQ(3, SubObjectItemTable[32].m_Index);
  EXPECT_EQ(7031, SubObjectItemTable[48].m_LegacyID);
  EXPECT_EQ(9, SubObjectItemTable[48].m_Index);
  EXPECT_EQ(19028, SubObjectItemTable[68].m_ObjectType);
  EXPECT_EQ(1118, SubObjectItemTable[68].m_LegacyID);
}

TEST_F(SubObjectCalls, BatteryInTableOrder) {
  // Three stale entries go in and exactly five items come out, so the call replaces the list.
  std::vector<PI::CProperty> list(3);
  EXPECT_EQ(0, m_Api.GetBatteryProperties(0, list));
  // 1014 first though the adapter lists it last; the first 1014 only;
  // then the operation rows 5018 and 5019 in table order.
  ASSERT_EQ((std::vector<int>{30017, 30003, 30069, 30141, 30069}), Ids(list));
  // Legacy choice 2205 becomes 40000; had the second 1014 entry been taken, the selection would be
  // 40001.
  int sel = 0;
  std::vector<int> choices;
  ASSERT_EQ(0, list[0].GetValue(sel, choices));
  EXPECT_EQ(40000, sel);

  // 5018's check fails: its first parameter only, read-only, client 0.
  EXPECT_EQ(12, Long(list[3]));
  EXPECT_FALSE(list[3].IsSettable());
  EXPECT_EQ(0, list[3].GetSupportedClient());
  // 5019 could run: the conversion's client.
  EXPECT_EQ(77, Long(list[4]));
  EXPECT_EQ(-1, list[4].GetSupportedClient());

  // The property list and the operation list are both fetched before the first operation row is
  // worked on.
  EXPECT_EQ(SLOT_AdapterGetProperties, Call(0).m_Slot);
  EXPECT_EQ(SLOT_AdapterGetOperations, Call(1).m_Slot);
  EXPECT_TRUE(SameAddress(Address(0), Call(0).m_Id));
  EXPECT_EQ(SLOT_AdapterGetAdvancedOperationParameters, Call(2).m_Slot);
  EXPECT_TRUE(SameAddress(Address(0, 0, 0, 0, 5018), Call(2).m_Id));
  EXPECT_EQ(SLOT_AdapterCheckOperation, Call(3).m_Slot);
  EXPECT_EQ(SLOT_AdapterGetAdvancedOperationParameters, Call(4).m_Slot);  // no execute after a failed check
}

// Host id 30069 comes from two rows: property 1081 with 30 and operation 5019 with 77. The list
// form gives both in table order, the single form just the first.
TEST_F(SubObjectCalls, BatteryByIdAppendsEveryMatch) {
  std::vector<PI::CProperty> list;
  EXPECT_EQ(0, m_Api.GetBatteryProperties(0, list, PI::_PROPERTY_ID(30069)));
  ASSERT_EQ((std::vector<int>{30069, 30069}), Ids(list));
  EXPECT_EQ(30, Long(list[0]));
  EXPECT_EQ(77, Long(list[1]));

  PI::CProperty one;
  EXPECT_EQ(0, m_Api.GetBatteryProperty(0, one, PI::_PROPERTY_ID(30069)));
  EXPECT_EQ(30, Long(one));
}

// The two fetches fail differently. Without the operation list the caller gets the translated code
// and an empty list. A failed property fetch also gives a code, but keeps what the operation rows
// supplied.
TEST_F(SubObjectCalls, CarrierOperationsFailureEmptiesTheAnswer) {
  FailSlot(SLOT_AdapterGetOperations, QUORPLUGIN::PE_ADAPTER_BUSY);
  std::vector<PI::CProperty> list(1);
  EXPECT_EQ(20029, m_Api.GetBatteryProperties(0, list));
  EXPECT_TRUE(list.empty());

  // Fans have no operation rows; the failure still counts.
  FailSlot(SLOT_PhysicalDriveGetOperations, QUORPLUGIN::PE_INVALID_PHYSICALDRIVE_ID);
  EXPECT_EQ(20008, m_Api.GetFanProperties(0, 0, 6, 2, list));
  EXPECT_TRUE(list.empty());

  // The properties call's failure alone is reported too: the items it would
  // have given are missing, so what is left is no answer.
  FailSlot(SLOT_PhysicalDriveGetProperties, QUORPLUGIN::PE_ERROR);
  EXPECT_EQ(20000, m_Api.GetTemperatureSensorProperties(0, 0, 6, 3, list));
  // 30069 is the parameter of operation 7025, so the operations failure set earlier is no longer
  // in force here. A caller learns from the code, not from the list, that 30017 is absent.
  EXPECT_EQ((std::vector<int>{30069}), Ids(list));
}

// The index selects the rows: sensor 3 reads property 1122 (40) and operation 7025 (41), sensor 0
// reads 1119 (35) and 7022 (36).
TEST_F(SubObjectCalls, EnclosureDeviceItemsByIndex) {
  std::vector<PI::CProperty> list;
  EXPECT_EQ(0, m_Api.GetTemperatureSensorProperties(0, 0, 6, 3, list));
  ASSERT_EQ((std::vector<int>{30017, 30069}), Ids(list));
  EXPECT_EQ(40, Long(list[0]));
  EXPECT_EQ(41, Long(list[1]));
  EXPECT_EQ(1, list[1].GetSupportedClient());
  // Reading has an effect on the legacy side: once the check passes, operation 7025 is executed.
  // The drive lists 7022 too, but that row belongs to sensor 0 and causes no call.
  EXPECT_EQ((std::vector<int>{SLOT_PhysicalDriveGetProperties, SLOT_PhysicalDriveGetOperations,
                              SLOT_PhysicalDriveGetAdvancedOperationParameters, SLOT_PhysicalDriveCheckOperation,
                              SLOT_PhysicalDriveExecuteAdvancedOperation}),
            Slots());
  EXPECT_TRUE(SameAddress(Address(0, 0, 6), Call(0).m_Id));
  EXPECT_TRUE(SameAddress(Address(0, 0, 6, 0, 7025), Call(2).m_Id));

  EXPECT_EQ(0, m_Api.GetTemperatureSensorProperties(0, 0, 6, 0, list));
  EXPECT_EQ(35, Long(list[0]));
  EXPECT_EQ(36, Long(list[1]));

  // An index without a row is no error: the code is 0, and the list, still filled by the previous
  // call, comes back empty.
  EXPECT_EQ(0, m_Api.GetTemperatureSensorProperties(0, 0, 6, 10, list));
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(0, m_Api.GetTemperatureSensorProperties(0, 0, 6, -1, list));
  EXPECT_TRUE(list.empty());

  EXPECT_EQ(0, m_Api.GetFanProperties(0, 0, 6, 2, list));
  ASSERT_EQ(1u, list.size());
  EXPECT_EQ(5, Long(list[0]));
  PI::CProperty fan;
  // Asked for id 1, the single form still hands back this fan's item 1099, so the index decides
  // here and not the id.
  EXPECT_EQ(0, m_Api.GetFanProperty(0, 0, 6, 0, fan, PI::_PROPERTY_ID(1)));
  EXPECT_EQ(4, Long(fan));

  EXPECT_EQ(0, m_Api.GetPowerSupplyProperties(0, 0, 6, 1, list));
  EXPECT_EQ((std::vector<int>{30017}), Ids(list));
  PI::CProperty untouched(PI::_PROPERTY_ID(31000), false);
  // Nothing matches supply 5, yet the return is 0 all the same; the unchanged id 31000 shows that
  // no property was written.
  EXPECT_EQ(0, m_Api.GetPowerSupplyProperty(0, 0, 6, 5, untouched, PI::_PROPERTY_ID(1)));
  EXPECT_EQ(31000, untouched.GetID());
}

TEST_F(SubObjectCalls, SasEnclosureFromItsPort) {
  std::vector<PI::CProperty> list;
  EXPECT_EQ(0, m_Api.GetSASZendrixEnclosureProperties(0, 1, list));
  EXPECT_EQ((std::vector<int>{30007, 30003}), Ids(list));  // table order, 1062 is the port's
  // A second call with the same list does not double it.
  EXPECT_EQ(0, m_Api.GetSASZendrixEnclosureProperties(0, 1, list));
  EXPECT_EQ((std::vector<int>{30007, 30003}), Ids(list));
  EXPECT_EQ(SLOT_ChannelGetProperties, Call(0).m_Slot);
  EXPECT_TRUE(SameAddress(Address(0, 1), Call(0).m_Id));

  PI::CProperty vendor;
  EXPECT_EQ(0, m_Api.GetSASZendrixEnclosureProperty(0, 1, vendor, PI::_PROPERTY_ID(30003)));
  std::string text;
  ASSERT_EQ(0, vendor.GetValue(text));
  EXPECT_EQ("Encl Vendor", text);

  // Channel 7 is not in the fixture, so the call fails, and the two entries of the last read must
  // not survive it.
  EXPECT_EQ(20008, m_Api.GetSASZendrixEnclosureProperties(0, 7, list));
  EXPECT_TRUE(list.empty());
}

// One table drives both setter forms of the five kinds. The last argument of Address is the legacy
// property id that 30017 becomes under each kind's context word, for example 1099 for a fan and
// 1047 for a SAS enclosure.
TEST_F(SubObjectCalls, SettingGoesThroughTheCarrier) {
  struct Case {
    const char* kind;
    int slot;
    QUORPLUGIN::CIdentificationInfo address;
    std::function<int(PI::CProperty&)> one;
    std::function<int(std::vector<PI::CProperty>&)> list;
  } cases[] = {
      {"battery", SLOT_AdapterSetProperty, Address(0, 0, 0, 0, 0, 1014),
       [&](PI::CProperty& p) { return m_Api.SetBatteryProperty(0, p); },
       [&](std::vector<PI::CProperty>& l) { return m_Api.SetBatteryProperties(0, l); }},
      {"sensor", SLOT_PhysicalDriveSetProperty, Address(0, 0, 6, 0, 0, 1119),
       [&](PI::CProperty& p) { return m_Api.SetTemperatureSensorProperty(0, 0, 6, 3, p); },
       [&](std::vector<PI::CProperty>& l) { return m_Api.SetTemperatureSensorProperties(0, 0, 6, 3, l); }},
      {"fan", SLOT_PhysicalDriveSetProperty, Address(0, 0, 6, 0, 0, 1099),
       [&](PI::CProperty& p) { return m_Api.SetFanProperty(0, 0, 6, 2, p); },
       [&](std::vector<PI::CProperty>& l) { return m_Api.SetFanProperties(0, 0, 6, 2, l); }},
      {"power supply", SLOT_PhysicalDriveSetProperty, Address(0, 0, 6, 0, 0, 1109),
       [&](PI::CProperty& p) { return m_Api.SetPowerSupplyProperty(0, 0, 6, 1, p); },
       [&](std::vector<PI::CProperty>& l) { return m_Api.SetPowerSupplyProperties(0, 0, 6, 1, l); }},
      {"SAS enclosure", SLOT_ChannelSetProperty, Address(0, 1, 0, 0, 0, 1047),
       [&](PI::CProperty& p) { return m_Api.SetSASZendrixEnclosureProperty(0, 1, p); },
       [&](std::vector<PI::CProperty>& l) { return m_Api.SetSASZendrixEnclosureProperties(0, 1, l); }},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.kind);
    // Emptied before each call, so that Call(0) is the setter under test and not the one before
    // it.
    m_Fake.Calls().clear();
    PI::CProperty p(PI::_PROPERTY_ID(30017), true);
    p.SetValue(40000, std::vector<int>{40000, 40001});
    EXPECT_EQ(0, c.one(p));
    ASSERT_EQ(1u, m_Fake.Calls().size());
    EXPECT_EQ(c.slot, Call(0).m_Slot);
    EXPECT_TRUE(SameAddress(c.address, Call(0).m_Id));  // the index itself is never sent

    std::vector<PI::CProperty> l(1, p);
    m_Fake.Calls().clear();
    EXPECT_EQ(0, c.list(l));
    ASSERT_EQ(1u, m_Fake.Calls().size());
    // The list form uses the slot directly after the single one and sends the same address.
    EXPECT_EQ(c.slot + 1, Call(0).m_Slot);
    EXPECT_TRUE(SameAddress(c.address, Call(0).m_Id));
  }
}

}  // namespace
