// RAID-level and migration information built from an adapter's legacy
// parameters and properties: the level table, stripe sizes, name and
// settings properties, size bounds, the failures, and the migration table.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "APIFunction.h"
#include "FakeLegacy.h"

using API_TRANSLATION_LAYER::APIFunction;
using FAKELEGACY::CFakeLegacy;
using QUORPLUGIN::CAdapterParameters;
using QUORPLUGIN::CPropertyInfo;

namespace {

// Makes a list record, the form used here for levels (1012), stripe sizes (1038) and settings
// (1013). The type counts as much as the id: the level building treats a record of another type as
// absent.
CPropertyInfo Multi(int id, std::vector<int> values) {
  CPropertyInfo p(id, -1, false);
  p.CreateMultiValue(values.data(), static_cast<int>(values.size()));
  return p;
}

// Makes a record with a current value out of a list of choices. The list holds just that value, so
// the two always agree. The controller kind, 1197, comes in this form.
CPropertyInfo Choice(int id, int value) {
  CPropertyInfo p(id, -1, false);
  int choices[1] = {value};
  p.CreateChoice(value, choices, 1);
  return p;
}

CPropertyInfo Long(int id, long long value) {
  CPropertyInfo p(id, -1, false);
  p.CreateLong(value);
  return p;
}

// The seven inputs of the level building, all absent to begin with.
struct LevelInputs {
  CAdapterParameters params;
  CPropertyInfo p1012, p1038, p1013, p1147, p1150, p1151, p1197;

  // The baseline is an adapter of kind 2286 with three stripe sizes and size bounds taken from
  // 1150 and 1151. p1012, p1013 and p1147 stay absent, so a test has to fill p1012 before any
  // level comes out.
  LevelInputs() {
    params.Words[CAdapterParameters::MaxSpanCount] = 8;
    params.Words[CAdapterParameters::MaxDrivesPerLevel] = 16;
    params.Words[CAdapterParameters::SizeBoundsFromProperties] = 1;
    p1150 = Long(1150, 100);
    p1151 = Long(1151, 900000);
    p1197 = Choice(1197, 2286);
    p1038 = Multi(1038, {2097, 2100, 2101});  // 40050, 40053, 40054
  }
  // The records are passed in the order the method takes them, which is not numeric: 1038 comes
  // before 1013. As they all have the same type, the compiler would not notice two of them
  // swapped.
  int Build(APIFunction& api, std::vector<PI::CLevel>& out) {
    return api.AdapterCreateCLevelVec(params, p1012, p1038, p1013, p1147, p1150, p1151, p1197, out);
  }
};

// Returns the first level with that id, or null. The pointer leads into the vector and is good
// only until the vector is cleared or grows.
const PI::CLevel* Find(const std::vector<PI::CLevel>& levels, int id) {
  for (const PI::CLevel& l : levels) {
    if (l.GetLevel() == id) return &l;
  }
  return nullptr;
}

const PI::CProperty* FindProperty(const PI::CLevel& level, int id) {
  for (const PI::CProperty& p : level.m_Properties) {
    if (p.GetID() == id) return &p;
  }
  return nullptr;
}

// Builds each level alone and checks every bound. The 16 drives and 8 spans come from the
// parameters, except that 2012 is fixed at two drives and 2025 at one. Levels without spans have 0
// for both span bounds. 2014 is not in the table and has a test of its own.
TEST(RaidLevels, TableOfLevels) {
  struct Row {
    int legacy, level, minDrives, maxDrives, minSpans, maxSpans;
  } rows[] = {
      {2010, 40007, 1, 16, 0, 0}, {2011, 40008, 4, 16, 2, 8}, {2012, 40009, 2, 2, 0, 0},  {2013, 40010, 3, 16, 0, 0},
      {2015, 40012, 3, 16, 0, 0}, {2016, 40013, 3, 16, 0, 0}, {2017, 40014, 3, 16, 0, 0}, {2018, 40015, 4, 16, 0, 0},
      {2019, 40016, 4, 16, 0, 0}, {2020, 40017, 4, 16, 0, 0}, {2021, 40018, 4, 16, 2, 8}, {2022, 40019, 6, 16, 2, 8},
      {2023, 40020, 8, 16, 2, 8}, {2024, 40021, 2, 16, 0, 0}, {2025, 40022, 1, 1, 0, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.legacy);
    APIFunction api;
    LevelInputs in;
    in.p1012 = Multi(1012, {r.legacy});
    std::vector<PI::CLevel> out;
    ASSERT_EQ(0, in.Build(api, out));
    ASSERT_EQ(1u, out.size());
    const PI::CLevel& l = out[0];
    EXPECT_EQ(r.level, l.GetLevel());
    EXPECT_EQ(r.minDrives, l.m_MinDrives);
    EXPECT_EQ(r.maxDrives, l.m_MaxDrives);
    EXPECT_EQ(r.minSpans, l.m_MinSpans);
    EXPECT_EQ(r.maxSpans, l.m_MaxSpans);
    EXPECT_EQ(100u, l.m_MinSize);
    EXPECT_EQ(900000u, l.m_MaxSize);
    EXPECT_EQ(21006, l.m_SizeUnits);
    // These two levels take no stripe size, so their list is empty and the default stays -1. The
    // others get the adapter's three sizes with 40053 as default.
    const bool noStripes = r.level == 40021 || r.level == 40022;
    EXPECT_EQ(noStripes ? std::vector<int>() : std::vector<int>({40050, 40053, 40054}), l.m_StripeSizes);
    EXPECT_EQ(noStripes ? -1 : 40053, l.m_DefaultStripeSize);
    const PI::CProperty* name = FindProperty(l, 30007);
    ASSERT_NE(nullptr, name);
    EXPECT_TRUE(name->IsSettable());
    EXPECT_EQ(1, name->GetLowerSize());
    EXPECT_EQ(15, name->GetUpperSize());
    // The text starts as "x" so that an empty result shows that GetValue wrote the empty name and
    // did not just leave the string alone.
    std::string text = "x";
    EXPECT_EQ(0, name->GetValue(text));
    EXPECT_EQ("", text);
  }
}

TEST(RaidLevels, SimpleVolumeAndJbodTogether) {
  APIFunction api;
  LevelInputs in;
  // 2025 in the list changes its neighbour: 2010 needs at least one drive when alone, as in the
  // table test, but two when 2025 is offered beside it.
  in.p1012 = Multi(1012, {2010, 2025});
  std::vector<PI::CLevel> out;
  ASSERT_EQ(0, in.Build(api, out));
  ASSERT_EQ(2u, out.size());
  EXPECT_EQ(40007, out[0].GetLevel());
  EXPECT_EQ(2, out[0].m_MinDrives);
  EXPECT_EQ(40022, out[1].GetLevel());
  EXPECT_EQ(1, out[1].m_MinDrives);
  EXPECT_EQ(1, out[1].m_MaxDrives);
}

TEST(RaidLevels, UnknownLevelValueKeepsDefaults) {
  APIFunction api;
  LevelInputs in;
  // A level value with no host counterpart still yields an entry. Its id is -1 and its minimum 0,
  // while the stripe sizes and size units are filled in as usual, so a caller has to be ready for
  // a level with id -1.
  in.p1012 = Multi(1012, {2014});
  std::vector<PI::CLevel> out;
  ASSERT_EQ(0, in.Build(api, out));
  ASSERT_EQ(1u, out.size());
  EXPECT_EQ(-1, out[0].GetLevel());
  EXPECT_EQ(0, out[0].m_MinDrives);
  EXPECT_EQ(3u, out[0].m_StripeSizes.size());
  EXPECT_EQ(21006, out[0].m_SizeUnits);
}

TEST(RaidLevels, MirrorRuleWithholdsStripesAndNameRuleWithholdsName) {
  APIFunction api;
  LevelInputs in;
  in.p1012 = Multi(1012, {2012, 2017});
  // With these 1147 values 2012 loses its stripe sizes, 2017 keeps its three, and both lose the
  // name property 30007. The three values are given together, so the test does not tell which of
  // them does what. 2005 in 1013 still brings in 30047, the one property left.
  in.p1147 = Multi(1147, {2217, 2219, 2001});
  in.p1013 = Multi(1013, {2005});
  std::vector<PI::CLevel> out;
  ASSERT_EQ(0, in.Build(api, out));
  ASSERT_EQ(2u, out.size());
  EXPECT_TRUE(out[0].m_StripeSizes.empty());
  EXPECT_EQ(3u, out[1].m_StripeSizes.size());
  for (const PI::CLevel& l : out) {
    EXPECT_EQ(nullptr, FindProperty(l, 30007));
    ASSERT_EQ(1, l.GetPropertyCount());
    EXPECT_EQ(30047, l.GetProperty(0).GetID());
  }
}

// Under kind 2285 the spanned level 2021 gets exactly one span instead of 2 to 8 and, of the three
// stripe sizes, just 40053. 2017 keeps all three. The upper size of the name rises from 15 to 63
// for both levels.
TEST(RaidLevels, ControllerKind2285) {
  APIFunction api;
  LevelInputs in;
  in.p1012 = Multi(1012, {2021, 2017});
  in.p1197 = Choice(1197, 2285);
  std::vector<PI::CLevel> out;
  ASSERT_EQ(0, in.Build(api, out));
  const PI::CLevel* spanned = Find(out, 40018);
  ASSERT_NE(nullptr, spanned);
  EXPECT_EQ(1, spanned->m_MinSpans);
  EXPECT_EQ(1, spanned->m_MaxSpans);
  EXPECT_EQ(std::vector<int>({40053}), spanned->m_StripeSizes);
  EXPECT_EQ(40053, spanned->m_DefaultStripeSize);
  for (const PI::CLevel& l : out) EXPECT_EQ(63, FindProperty(l, 30007)->GetUpperSize());
  EXPECT_EQ(3u, Find(out, 40014)->m_StripeSizes.size());

  // Without 40053 among the adapter's stripe sizes the spanned level gets none.
  in.p1038 = Multi(1038, {2097});
  // This ends the life of the `spanned` pointer, which is why the level is looked up again below.
  out.clear();
  ASSERT_EQ(0, in.Build(api, out));
  EXPECT_TRUE(Find(out, 40018)->m_StripeSizes.empty());
  EXPECT_EQ(-1, Find(out, 40018)->m_DefaultStripeSize);
}

// Each row gives the legacy list, then the property, current value and allowed values expected
// from it. Allowed values keep the order of the legacy list, but the current one is not simply the
// first: {2133, 2134} gives 40086 and 40087 with 40087 current, while {2005, 2133} gives 40006 and
// 40086 with 40006 current.
TEST(RaidLevels, SettingsProperties) {
  struct Case {
    std::vector<int> legacy;
    int property, current;
    std::vector<int> allowed;
    // In these rows the confirmation is type 2 with id 22067 where the list contains 2211, and 1
    // with 1 elsewhere.
    int confirmationType, confirmationID;
  } cases[] = {
      {{2133, 2134}, 30047, 40087, {40086, 40087}, 1, 1},
      {{2005, 2133}, 30047, 40006, {40006, 40086}, 1, 1},
      {{2209}, 30033, 40158, {40158}, 1, 1},
      {{2211, 2209}, 30033, 40160, {40160, 40158}, 2, 22067},
      {{2211, 2210}, 30033, 40159, {40160, 40159}, 2, 22067},
      {{2136, 2135}, 30048, 40088, {40089, 40088}, 1, 1},
  };
  for (const Case& c : cases) {
    APIFunction api;
    LevelInputs in;
    in.p1012 = Multi(1012, {2010});
    in.p1013 = Multi(1013, c.legacy);
    std::vector<PI::CLevel> out;
    ASSERT_EQ(0, in.Build(api, out));
    const PI::CProperty* p = FindProperty(out[0], c.property);
    ASSERT_NE(nullptr, p) << c.property;
    int value = 0;
    std::vector<int> allowed;
    ASSERT_EQ(0, p->GetValue(value, allowed));
    EXPECT_EQ(c.current, value);
    EXPECT_EQ(c.allowed, allowed);
    EXPECT_EQ(c.property, p->GetNameID());
    EXPECT_TRUE(p->IsSettable());
    EXPECT_EQ(c.confirmationType, p->GetConfirmationType());
    EXPECT_EQ(c.confirmationID, p->GetConfirmationID());
  }
}

TEST(RaidLevels, SettingsComeInListOrderAfterTheName) {
  APIFunction api;
  LevelInputs in;
  in.p1012 = Multi(1012, {2010});
  // The order of the properties is fixed and does not follow this list: 2005 gives 30047, 2209
  // gives 30033 and 2135 gives 30048, the reverse of how they stand here. 9999 is skipped without
  // a failure, unlike an unknown stripe size in 1038, which fails the whole build.
  in.p1013 = Multi(1013, {2135, 2209, 2005, 9999});
  std::vector<PI::CLevel> out;
  ASSERT_EQ(0, in.Build(api, out));
  ASSERT_EQ(4, out[0].GetPropertyCount());
  EXPECT_EQ(30007, out[0].GetProperty(0).GetID());
  EXPECT_EQ(30047, out[0].GetProperty(1).GetID());
  EXPECT_EQ(30033, out[0].GetProperty(2).GetID());
  EXPECT_EQ(30048, out[0].GetProperty(3).GetID());
}

// The bounds are read from 1150 and 1151 when the kind is 2286 and the flag is 1, and then both
// records must be there or the build fails with 20000. With flag 0, or with kind 2287, the bounds
// are 0 whether or not the records exist. The units are set in each successful case.
TEST(RaidLevels, SizeBounds) {
  struct Case {
    int kind;
    bool haveBounds;
    int flag;
    int result;
    unsigned long long first, second;
  } cases[] = {
      {2286, true, 1, 0, 100, 900000}, {2286, true, 0, 0, 0, 0}, {2286, false, 1, 20000, 0, 0},
      {2287, false, 1, 0, 0, 0},       {2287, true, 1, 0, 0, 0},
  };
  for (const Case& c : cases) {
    APIFunction api;
    LevelInputs in;
    in.p1012 = Multi(1012, {2010});
    in.p1197 = Choice(1197, c.kind);
    in.params.Words[CAdapterParameters::SizeBoundsFromProperties] = c.flag;
    // A default-made record has none of the expected ids and so counts as absent.
    if (!c.haveBounds) in.p1150 = in.p1151 = CPropertyInfo();
    std::vector<PI::CLevel> out;
    EXPECT_EQ(c.result, in.Build(api, out));
    if (c.result != 0) {
      EXPECT_TRUE(out.empty());
      // A failed build leaves no levels, so there is no out[0] to look at.
      continue;
    }
    ASSERT_EQ(1u, out.size());
    EXPECT_EQ(c.first, out[0].m_MinSize);
    EXPECT_EQ(c.second, out[0].m_MaxSize);
    EXPECT_EQ(21006, out[0].m_SizeUnits);
  }
}

TEST(RaidLevels, FailuresAndAbsentRecords) {
  APIFunction api;
  std::vector<PI::CLevel> out;
  {  // No 1012: nothing, and no failure.
    LevelInputs in;
    // The controller kind is needed only once there are levels to build. With 1012 absent too, its
    // absence is no failure.
    in.p1197 = CPropertyInfo();
    EXPECT_EQ(0, in.Build(api, out));
    EXPECT_TRUE(out.empty());
  }
  {  // Levels without a controller kind.
    LevelInputs in;
    in.p1012 = Multi(1012, {2010, 2012});
    in.p1197 = CPropertyInfo();
    EXPECT_EQ(20000, in.Build(api, out));
    EXPECT_TRUE(out.empty());
  }
  {  // A stripe size without a host value.
    LevelInputs in;
    in.p1012 = Multi(1012, {2010});
    // 2100 is a known size, yet the one unknown value beside it makes the whole build fail and no
    // level is returned.
    in.p1038 = Multi(1038, {2100, 9999});
    EXPECT_EQ(20000, in.Build(api, out));
    EXPECT_TRUE(out.empty());
  }
  {  // Records of unexpected types count as absent instead of throwing.
    LevelInputs in;
    in.p1012 = Multi(1012, {2010});
    // The value would be a valid kind, but the record is a long and not a choice, so it is taken
    // as absent and the build fails as if there were no 1197.
    in.p1197 = Long(1197, 2285);
    EXPECT_EQ(20000, in.Build(api, out));
    // The kind is put right again before 1150 is spoiled, so that each failure has a single cause.
    in.p1197 = Choice(1197, 2286);
    in.p1150 = Choice(1150, 5);
    EXPECT_EQ(20000, in.Build(api, out));
    in.p1150 = Long(1150, 100);
    // The same rule leads to a different result for 1012: a record of the wrong type means no
    // levels and success, not 20000.
    in.p1012 = Choice(1012, 2010);
    EXPECT_EQ(0, in.Build(api, out));
    EXPECT_TRUE(out.empty());
  }
  {  // A record under another id is absent.
    LevelInputs in;
    in.p1012 = Multi(1013, {2010});
    EXPECT_EQ(0, in.Build(api, out));
    EXPECT_TRUE(out.empty());
  }
}

// ---- Through the adapter's legacy slots -------------------------------------

const char* kAdapterFixture = R"({
  "adapters": [
    {"adapter": 0, "params": [2, 0, 8, 4, 12, 0, 0, 0, 0, 0, 0, 0, 1],
     "properties": [
        {"id": 1012, "type": "multi", "value": [2010]},
        {"id": 1012, "type": "multi", "value": [2017, 2021]},
        {"id": 1038, "type": "multi", "value": [2100]},
        {"id": 1197, "type": "choice", "value": 2286, "choices": [2285, 2286, 2287]},
        {"id": 1150, "type": "long", "value": 64},
        {"id": 1151, "type": "long", "value": 4096},
        {"id": 1023, "type": "multi", "value": [2079, 2080, 2072, 2298]},
        {"id": 1023, "type": "multi", "value": [2071]}]},
    {"adapter": 1, "params": [1], "properties": []},
    {"adapter": 2, "params": [1], "properties": [{"id": 1001, "type": "string", "value": "x"}]}
  ]
})";

// Runs the translation object against the fake. Adapter 0 has a full set of records with 1012 and
// 1023 listed twice, adapter 1 has no properties, and adapter 2 has one that is unrelated to
// levels.
class LevelsOnFake : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(m_Fake.LoadFixture(kAdapterFixture, error)) << error;
    m_Api.SetLegacyPlugin(&m_Fake);
    m_Fake.Calls().clear();
  }
  // Members are destroyed in reverse order, so m_Api, which was given a pointer to m_Fake, goes
  // first.
  CFakeLegacy m_Fake;
  APIFunction m_Api;
};

TEST_F(LevelsOnFake, LevelInformationFromAdapterProperties) {
  PI::COperation op(PI::_OPERATION_ID(50003));
  // The level put in beforehand must be gone afterwards: the call replaces the list and does not
  // add to it.
  op.AddLevel(PI::CLevel());
  ASSERT_EQ(0, m_Api.AdapterGetRaidLevelInformation(0, op));
  // The last 1012 counts.
  ASSERT_EQ(2, op.GetLevelCount());
  EXPECT_EQ(40014, op.GetLevel(0).GetLevel());
  // The 12 drives and the 4 spans below come from the parameters of adapter 0, the sizes 64 and
  // 4096 from its properties 1150 and 1151.
  EXPECT_EQ(12, op.GetLevel(0).m_MaxDrives);
  EXPECT_EQ(40018, op.GetLevel(1).GetLevel());
  EXPECT_EQ(4, op.GetLevel(1).m_MaxSpans);
  EXPECT_EQ(64u, op.GetLevel(1).m_MinSize);
  EXPECT_EQ(4096u, op.GetLevel(1).m_MaxSize);
  // One read of the parameters and one of the properties must be enough, in that order.
  ASSERT_EQ(2u, m_Fake.Calls().size());
  EXPECT_EQ(FAKELEGACY::SLOT_AdapterGetParameters, m_Fake.Calls()[0].m_Slot);
  EXPECT_EQ(FAKELEGACY::SLOT_AdapterGetProperties, m_Fake.Calls()[1].m_Slot);
  for (const FAKELEGACY::CCall& c : m_Fake.Calls()) {
    EXPECT_EQ(0, c.m_Id.AdapterID);
    EXPECT_EQ(0, c.m_Id.OperationID);
    EXPECT_EQ(0u, c.m_Id.DeviceID);
  }
}

TEST_F(LevelsOnFake, LevelInformationFailures) {
  PI::COperation op(PI::_OPERATION_ID(50003));
  op.AddLevel(PI::CLevel());
  // An empty property list is a failure, while a list that merely lacks 1012, as on adapter 2, is
  // a success with no levels. Either way the old levels are dropped.
  EXPECT_EQ(20000, m_Api.AdapterGetRaidLevelInformation(1, op));  // empty property list
  EXPECT_EQ(0, op.GetLevelCount());
  EXPECT_EQ(0, m_Api.AdapterGetRaidLevelInformation(2, op));  // no 1012
  EXPECT_EQ(0, op.GetLevelCount());
  EXPECT_EQ(20008, m_Api.AdapterGetRaidLevelInformation(7, op));  // unknown adapter
  // The forced plug-in result 7 reaches the host as 20007. A level is added again first, to show
  // that this failure clears the list too.
  m_Fake.Fixture().m_ForcedResults[FAKELEGACY::SLOT_AdapterGetProperties] = 7;
  op.AddLevel(PI::CLevel());
  EXPECT_EQ(20007, m_Api.AdapterGetRaidLevelInformation(0, op));
  EXPECT_EQ(0, op.GetLevelCount());
}

TEST_F(LevelsOnFake, MigrationInformation) {
  PI::COperation op(PI::_OPERATION_ID(50004));
  // This pair must not survive the call. Of the two 1023 records the first is used, whereas for
  // 1012 it is the last; the second record here would have given 40007 to 40007.
  op.AddMigration(PI::CMigration(1, 2));
  ASSERT_EQ(0, m_Api.AdapterGetRaidMigrationInformation(0, op));
  // The first 1023 counts; 2080 has no pair and is skipped.
  ASSERT_EQ(3, op.GetMigrationCount());
  EXPECT_EQ(PI::CMigration(40014, 40014), op.GetMigration(0));
  EXPECT_EQ(PI::CMigration(40007, 40018), op.GetMigration(1));
  EXPECT_EQ(PI::CMigration(40019, 40018), op.GetMigration(2));

  EXPECT_EQ(0, m_Api.AdapterGetRaidMigrationInformation(2, op));
  EXPECT_EQ(0, op.GetMigrationCount());
  m_Fake.Fixture().m_ForcedResults[FAKELEGACY::SLOT_AdapterGetProperties] = 9;
  op.AddMigration(PI::CMigration(1, 2));
  EXPECT_EQ(20008, m_Api.AdapterGetRaidMigrationInformation(0, op));
  EXPECT_EQ(0, op.GetMigrationCount());
}

TEST(RaidMigrations, EveryPairOfTheTable) {
  // Each row holds the legacy value, the level migrated from and the level migrated to.
  const int pairs[][3] = {
      {2071, 40007, 40007}, {2072, 40007, 40018}, {2073, 40007, 40014}, {2074, 40009, 40007}, {2075, 40009, 40018},
      {2076, 40009, 40014}, {2077, 40014, 40007}, {2078, 40014, 40018}, {2079, 40014, 40014}, {2088, 40007, 40009},
      {2294, 40018, 40007}, {2295, 40018, 40014}, {2296, 40019, 40007}, {2297, 40019, 40009}, {2298, 40019, 40018},
  };
  std::string values;
  // Joins the first column into "2071,2072,..." for the fixture, with a comma before each value
  // but the first.
  for (const auto& p : pairs) values += (values.empty() ? "" : ",") + std::to_string(p[0]);
  CFakeLegacy fake;
  std::string error;
  ASSERT_TRUE(fake.LoadFixture(
      R"({"adapters": [{"adapter": 0, "properties": [{"id": 1023, "type": "multi", "value": [)" + values + "]}]}]}",
      error))
      << error;
  APIFunction api;
  api.SetLegacyPlugin(&fake);
  PI::COperation op;
  ASSERT_EQ(0, api.AdapterGetRaidMigrationInformation(0, op));
  // The count is written out here and in the loop below, so a new row in the table needs both
  // changed. The migrations must come in the order of the legacy list.
  ASSERT_EQ(15, op.GetMigrationCount());
  for (int i = 0; i < 15; ++i) EXPECT_EQ(PI::CMigration(pairs[i][1], pairs[i][2]), op.GetMigration(i));
}

}  // namespace
