// Property record conversion both ways: every value form, the unit scaling,
// enumerated values, the name-text and help ids by context, confirmations,
// and the list forms that leave out what does not convert.
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DataStructure.h"
#include "tlx/strings.h"

using API_TRANSLATION_LAYER::DataStructure;
using API_TRANSLATION_LAYER::GetPIPropertyHelpID;
using API_TRANSLATION_LAYER::GetPIPropertyNlsID;
using QUORPLUGIN::CPropertyInfo;

namespace {

// The record leaves here with sub id -1, not settable and without a value. The three-argument
// constructor already sets units 2248, so the default argument changes nothing and only tests of
// scaling pass another unit.
CPropertyInfo Legacy(int id, int units = 2248) {
  CPropertyInfo p(id, -1, false);
  p.SetUnits(units);
  return p;
}

// Units are set before the value is created, so the tests using this helper also rely on
// CreateLong leaving the units alone.
CPropertyInfo LegacyLong(int id, long long value, int units) {
  CPropertyInfo p = Legacy(id, units);
  p.CreateLong(value);
  return p;
}

// The selection is passed on without checking that it occurs in the choices, so a test can build a
// record whose selection lies outside its own list.
CPropertyInfo LegacyChoice(int id, int value, std::vector<int> choices) {
  CPropertyInfo p = Legacy(id);
  p.CreateChoice(value, choices.data(), static_cast<int>(choices.size()));
  return p;
}

CPropertyInfo LegacyMulti(int id, std::vector<int> values) {
  CPropertyInfo p = Legacy(id);
  p.CreateMultiValue(values.data(), static_cast<int>(values.size()));
  return p;
}

// CreateString takes a writable char pointer, hence the local copy of the literal. That copy dies
// on return, so the record has to keep text of its own for the tests to read it later.
CPropertyInfo LegacyString(int id, const char* text) {
  CPropertyInfo p = Legacy(id);
  std::string copy(text);
  p.CreateString(&copy[0]);
  return p;
}

// The framework builds a new fixture for each test, so nothing a conversion might leave in m_DS
// reaches the next test.
class PropertyConversion : public ::testing::Test {
 protected:
  DataStructure m_DS;
};

// ---- Name-text and help tables ----------------------------------------------

TEST(PropertyTexts, NameTextAndHelpByContext) {
  // The two lookups fall back differently: without a name row the result is the property id
  // itself, without a help row it is 1. So 12345 gives 12345 and 1. Context can pick the row, as
  // for 30007, whose help id is 23141 for PROCESSOR, 23105 for PHYSICALDRIVE and the fallback 1
  // for FAN.
  struct Case {
    int property;
    const char* context;
    int nameText;
    int help;
  } cases[] = {
      {30120, "ADAPTER", 35004, 1},  // name row only
      {30120, "", 35004, 1},
      {30075, "ADAPTER", 35008, 23072},
      {30075, "PORT", 30075, 23090},  // no name row for PORT: the id itself
      {30076, "PORT", 35005, 1},
      {30155, "ADAPTER", 30155, 23106},
      {30155, "LOGICALDRIVE", 30155, 23106},
      {30155, "", 30155, 23106},
      {30007, "PROCESSOR", 30007, 23141},
      {30007, "PHYSICALDRIVE", 30007, 23105},
      {30007, "FAN", 30007, 1},
      {30004, "", 35016, 1},
      {12345, "ADAPTER", 12345, 1},
      {-1, "ADAPTER", -1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.property) + " " + c.context);
    // The cast lets the table hold plain integers, so it can also feed in -1 and 12345, for which
    // both lookups must take their fallback.
    EXPECT_EQ(c.nameText, GetPIPropertyNlsID(PI::_PROPERTY_ID(c.property), c.context));
    EXPECT_EQ(c.help, GetPIPropertyHelpID(PI::_PROPERTY_ID(c.property), c.context));
  }
}

// ---- Legacy to host ------------------------------------------------------------

TEST_F(PropertyConversion, LongValuesScaleByUnits) {
  // The unit decides both divisor and host type. 2252 divides by 100 (1234 becomes 12.34), 2249
  // and 2251 by 10, and 2253, 2254, 2264 and 2265 by 1000. 2250 keeps the number but still yields
  // a float, while 2248 and 2262 stay 64-bit integers. An enumerated match wins over the unit:
  // 2205 with unit 2252 becomes 40000, not 22.05.
  struct Case {
    int legacyId;
    long long value;
    int units;
    int hostType;
    double expected;
  } cases[] = {
      {1017, 1234, 2252, PI::PROPTYPE_FLOAT, 12.34},
      {1017, 1234, 2248, PI::PROPTYPE_U64, 1234},
      {1017, 1953525168, 2249, PI::PROPTYPE_FLOAT, 195352516.8},
      {1017, 125, 2251, PI::PROPTYPE_FLOAT, 12.5},
      {1017, 77, 2250, PI::PROPTYPE_FLOAT, 77},
      {1017, 1500, 2253, PI::PROPTYPE_FLOAT, 1.5},
      {1017, 1500, 2254, PI::PROPTYPE_FLOAT, 1.5},
      {1017, 2500, 2264, PI::PROPTYPE_FLOAT, 2.5},
      {1017, -2500, 2265, PI::PROPTYPE_FLOAT, -2.5},
      {1017, 5000000000ll, 2262, PI::PROPTYPE_U64, 5000000000.0},
      // An enumerated property: the low 32 bits are looked up first.
      {1025, 2205, 2252, PI::PROPTYPE_U64, 40000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.value) + " units " + std::to_string(c.units));
    CPropertyInfo in = LegacyLong(c.legacyId, c.value, c.units);
    PI::CProperty out;
    EXPECT_EQ(0, m_DS.GetCProperty(out, in, "PHYSICALDRIVE"));
    EXPECT_EQ(c.hostType, out.GetType());
    // GetValue is overloaded on its argument, so the variable must fit the host type. The float
    // comparison tolerates rounding, which 195352516.8 needs because a float cannot hold it
    // exactly.
    if (c.hostType == PI::PROPTYPE_FLOAT) {
      float f = 0;
      ASSERT_EQ(0, out.GetValue(f));
      EXPECT_FLOAT_EQ(static_cast<float>(c.expected), f);
    } else {
      unsigned long long v = 0;
      ASSERT_EQ(0, out.GetValue(v));
      EXPECT_EQ(static_cast<unsigned long long>(c.expected), v);
    }
  }
}

// For legacy ids 1061 and 1156 the selection stands for a number: 2149 is 1, 2150 is 8 and 2151 is
// 16. Selection 2152 has no number, yet the call still returns 0 and sets type and units, so a
// caller has to ask HasValue before reading.
TEST_F(PropertyConversion, SizeChoicesBecomeNumbers) {
  struct Case {
    int legacyId;
    int selection;
    bool hasValue;
    unsigned long long value;
  } cases[] = {
      {1061, 2149, true, 1},
      {1061, 2150, true, 8},
      {1156, 2151, true, 16},
      {1061, 2152, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.selection);
    // The choice list is the same in each case, so 2152 is also a selection that its own list does
    // not contain.
    CPropertyInfo in = LegacyChoice(c.legacyId, c.selection, {2149, 2150, 2151});
    PI::CProperty out;
    EXPECT_EQ(0, m_DS.GetCProperty(out, in, "PORT"));
    EXPECT_EQ(PI::PROPTYPE_U64, out.GetType());
    EXPECT_EQ(21009, out.GetUnits());
    EXPECT_EQ(c.hasValue, out.HasValue());
    unsigned long long v = 0;
    if (c.hasValue) {
      ASSERT_EQ(0, out.GetValue(v));
      EXPECT_EQ(c.value, v);
    }
  }
}

TEST_F(PropertyConversion, ChoicesRangesAndListsAreLookedUp) {
  {
    // Selection and choices go through the same lookup: 2205 becomes 40000 and 2206 becomes 40001.
    // Translating only one of them would leave a selection that is missing from its list.
    CPropertyInfo in = LegacyChoice(1155, 2206, {2205, 2206, 9999});
    PI::CProperty out;
    EXPECT_EQ(0, m_DS.GetCProperty(out, in, "ADAPTER"));
    EXPECT_EQ(30095, out.GetID());
    int sel = 0;
    std::vector<int> choices;
    ASSERT_EQ(0, out.GetValue(sel, choices));
    EXPECT_EQ(40001, sel);
    EXPECT_EQ((std::vector<int>{40000, 40001, 9999}), choices);  // no row: kept
  }
  {
    // A legacy range has a value and two bounds but no step, so the conversion supplies it from
    // the property: 4 for this one.
    CPropertyInfo in = Legacy(1077);
    in.CreateRange(7, 0, 100);
    PI::CProperty out;
    EXPECT_EQ(0, m_DS.GetCProperty(out, in, "ADAPTER"));
    EXPECT_EQ(30065, out.GetID());
    int v = 0, lo = 0, hi = 0;
    unsigned step = 0;
    ASSERT_EQ(0, out.GetValue(v, lo, hi, step));
    EXPECT_EQ(7, v);
    EXPECT_EQ(0, lo);
    EXPECT_EQ(100, hi);
    EXPECT_EQ(4u, step);
  }
  {
    // A range without its two bounds: -1 and -1; other properties step 1.
    CPropertyInfo in = Legacy(1017);
    in.CreateRange(3, 1, 9);
    // CreateRange has just stored the bounds 1 and 9. Setting the count to 0 declares them absent,
    // so the conversion must go by the count and report -1 for both while the value 3 survives.
    in.SetTypeSpecificInformationCount(0);
    PI::CProperty out;
    m_DS.GetCProperty(out, in, "ADAPTER");
    int v = 0, lo = 0, hi = 0;
    unsigned step = 0;
    ASSERT_EQ(0, out.GetValue(v, lo, hi, step));
    EXPECT_EQ(3, v);
    EXPECT_EQ(-1, lo);
    EXPECT_EQ(-1, hi);
    EXPECT_EQ(1u, step);
  }
  {
    // The host list is unsigned, so -5 is turned into 0. A plain cast would make it a huge number
    // instead.
    CPropertyInfo in = LegacyMulti(1000, {3, -5});  // not enumerated
    PI::CProperty out;
    EXPECT_EQ(0, m_DS.GetCProperty(out, in, "ADAPTER"));
    EXPECT_EQ(PI::PROPTYPE_U64_LIST, out.GetType());
    std::vector<unsigned long long> v;
    ASSERT_EQ(0, out.GetValue(v));
    EXPECT_EQ((std::vector<unsigned long long>{3, 0}), v);
  }
  {
    // Three rules meet in one list: 2205 has a row and becomes 40000, -5 becomes 0, and 7 has no
    // row and is kept. The integer list also carries choices, which are filled with the converted
    // values themselves.
    CPropertyInfo in = LegacyMulti(1063, {2205, -5, 7});  // host 30054: an integer list
    PI::CProperty out;
    EXPECT_EQ(0, m_DS.GetCProperty(out, in, "LOGICALDRIVE"));
    EXPECT_EQ(PI::PROPTYPE_INT_LIST, out.GetType());
    std::vector<int> values, choices;
    ASSERT_EQ(0, out.GetValue(values, choices));
    EXPECT_EQ((std::vector<int>{40000, 0, 7}), values);
    EXPECT_EQ(values, choices);
  }
}

TEST_F(PropertyConversion, StringsBooleansAndAttributes) {
  // Leading blanks are dropped and the trailing one is kept, so the host text is "Fake Storage "
  // with its last space.
  CPropertyInfo in = LegacyString(1073, "  Fake Storage ");
  in.SetConfirmation(3);
  in.SetDisplay(3);
  in.SetIsSettable(true);
  PI::CProperty out;
  EXPECT_EQ(0, m_DS.GetCProperty(out, in, "ADAPTER"));
  EXPECT_EQ(30003, out.GetID());
  std::string text;
  ASSERT_EQ(0, out.GetValue(text));
  EXPECT_EQ("Fake Storage ", text);
  // The help id was not set beforehand, so it is filled in by the conversion. The name id equals
  // the property id, the same result a property without a name row gets.
  EXPECT_EQ(23074, out.GetHelpID());
  EXPECT_EQ(30003, out.GetNameID());
  EXPECT_EQ(-1, out.GetSupportedClient());  // display 3 has host -1
  EXPECT_TRUE(out.IsSettable());
  EXPECT_EQ(1, out.GetUnits());
  EXPECT_EQ(1, out.GetFlag());
  // 30003 has no confirmation id: type and id both 1.
  EXPECT_EQ(1, out.GetConfirmationType());
  EXPECT_EQ(1, out.GetConfirmationID());

  // The same legacy confirmation 3 gives host type 2 here, because this property has a
  // confirmation id to go with it. In the string case above, it falls back to 1. Display 2 becomes
  // client 1, where display 3 became -1.
  CPropertyInfo b = Legacy(1027);  // host 30028, confirmation id 22012
  b.CreateBoolean(true);
  b.SetConfirmation(3);
  b.SetDisplay(2);
  PI::CProperty bo;
  bo.SetHelpID(777);  // a help id the caller set is kept
  EXPECT_EQ(0, m_DS.GetCProperty(bo, b, "ADAPTER"));
  bool v = false;
  ASSERT_EQ(0, bo.GetValue(v));
  EXPECT_TRUE(v);
  EXPECT_EQ(2, bo.GetConfirmationType());
  EXPECT_EQ(22012, bo.GetConfirmationID());
  EXPECT_EQ(1, bo.GetSupportedClient());
  EXPECT_EQ(777, bo.GetHelpID());
}

// An unknown id is reported through the result 20000 and host id -1, but it does not stop the
// conversion. A caller that ignores the result would therefore get a property with a usable value
// and no valid id.
TEST_F(PropertyConversion, UnknownIdsAndTypes) {
  CPropertyInfo in = LegacyLong(9999, 5, 2248);
  PI::CProperty out;
  EXPECT_EQ(20000, m_DS.GetCProperty(out, in, "ADAPTER"));
  EXPECT_EQ(-1, out.GetID());
  unsigned long long v = 0;
  EXPECT_EQ(0, out.GetValue(v));  // the rest still converts
  EXPECT_EQ(5u, v);

  // A type without a host form carries no value.
  CPropertyInfo odd = Legacy(1017);
  // Only the type is set, no value is created. The result is still 0, so success alone does not
  // mean that the host property holds a value.
  odd.SetType(42);
  PI::CProperty o2;
  EXPECT_EQ(0, m_DS.GetCProperty(o2, odd, "ADAPTER"));
  EXPECT_EQ(-1, o2.GetType());
  EXPECT_FALSE(o2.HasValue());

  // A string record that never got its text.
  CPropertyInfo bare = Legacy(1073);
  bare.SetType(QUORPLUGIN::PT_STRING);
  PI::CProperty o3;
  EXPECT_EQ(0, m_DS.GetCProperty(o3, bare, "ADAPTER"));
  // The text starts as "x" so that the empty result proves GetValue wrote to it. A missing text
  // thus arrives as an empty string that can be read, not as a property without a value.
  std::string text = "x";
  EXPECT_EQ(0, o3.GetValue(text));
  EXPECT_EQ("", text);
}

// The middle record has no host id and would give 20000 on its own. In the list form it is left
// out, the result stays 0 and the others keep their order, so input and output positions no longer
// match: input 2 becomes output 1.
TEST_F(PropertyConversion, ListFormSkipsWhatDoesNotConvert) {
  VCWrap::TVector<CPropertyInfo> in;
  in.push_back(LegacyString(1073, "vendor"));
  in.push_back(LegacyLong(9999, 1, 2248));
  in.push_back(LegacyLong(1017, 1234, 2252));
  std::vector<PI::CProperty> out(3);  // replaced, not appended to
  EXPECT_EQ(0, m_DS.GetCProperty(out, in, "ADAPTER"));
  ASSERT_EQ(2u, out.size());
  EXPECT_EQ(30003, out[0].GetID());
  EXPECT_EQ(30020, out[1].GetID());

  // The output still holds two properties from the previous call, so an empty result shows that it
  // is cleared even when no record converts.
  VCWrap::TVector<CPropertyInfo> none;
  none.push_back(LegacyLong(9999, 1, 2248));
  EXPECT_EQ(0, m_DS.GetCProperty(out, none, "ADAPTER"));
  EXPECT_TRUE(out.empty());
}

// ---- Host to legacy --------------------------------------------------------------

PI::CProperty HostU64(int id, unsigned long long value, int units) {
  PI::CProperty p(PI::_PROPERTY_ID(id), false);
  p.SetValue(value);
  p.SetUnits(units);
  return p;
}

// Sizes 1, 8 and 16 on 30096 and 30053 turn into choices 2149, 2150 and 2151, whatever the host
// unit, and the legacy unit becomes 2248. Size 4 has no choice and stays a long with unit 2262.
// Otherwise the unit scales: 21011 and 21012 multiply by 1000 (12 becomes 12000), 21000 by 10 (125
// becomes 1250).
TEST_F(PropertyConversion, HostLongsScaleAndSizeChoices) {
  struct Case {
    int hostId;
    unsigned long long value;
    int units;
    int legacyType;
    long long expected;  // long value or choice
    int legacyUnits;
  } cases[] = {
      {30096, 16, 21009, QUORPLUGIN::PT_CHOICE, 2151, 2248},
      {30096, 1, 1, QUORPLUGIN::PT_CHOICE, 2149, 2248},
      {30053, 8, 21009, QUORPLUGIN::PT_CHOICE, 2150, 2248},
      {30096, 4, 21009, QUORPLUGIN::PT_LONG, 4, 2262},
      {30020, 12, 21011, QUORPLUGIN::PT_LONG, 12000, 2264},
      {30020, 12, 21012, QUORPLUGIN::PT_LONG, 12000, 2265},
      {30020, 125, 21000, QUORPLUGIN::PT_LONG, 1250, 2249},  // inverse of the legacy /10
      {30020, 5000000000ull, 1, QUORPLUGIN::PT_LONG, 5000000000ll, 2248},
      {30024, 40001, 1, QUORPLUGIN::PT_LONG, 2206, 2248},  // enumerated value
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.hostId) + " " + std::to_string(c.value));
    PI::CProperty in = HostU64(c.hostId, c.value, c.units);
    CPropertyInfo out;
    EXPECT_EQ(0, m_DS.GetCPropertyInfo(in, out, "PORT"));
    EXPECT_EQ(c.legacyType, out.GetType());
    EXPECT_EQ(c.legacyUnits, out.GetUnits());
    if (c.legacyType == QUORPLUGIN::PT_CHOICE) {
      EXPECT_EQ(c.expected, out.GetChoiceVal());
      // A single host number brings no list of alternatives, so the legacy choice list holds just
      // the selection. The count is asserted first because the next call takes no size and writes
      // into one int.
      ASSERT_EQ(1, out.GetTypeSpecificInformationCount());
      int only = 0;
      out.GetTypeSpecificInformation(&only);
      EXPECT_EQ(c.expected, only);
    } else {
      EXPECT_EQ(c.expected, out.GetLongVal());
    }
  }
}

TEST_F(PropertyConversion, HostFormsToLegacy) {
  {
    // This runs the choice lookup backwards, for selection and list alike: 40001 becomes 2206 and
    // 40000 becomes 2205. Confirmation type 2 returns to 3 and client 1 to display 2, the inverse
    // of the boolean case in the other direction.
    PI::CProperty in(PI::_PROPERTY_ID(30095), true);
    in.SetValue(40001, std::vector<int>{40000, 40001});
    in.SetConfirmationType(2);
    in.SetSupportedClient(1);
    CPropertyInfo out;
    EXPECT_EQ(0, m_DS.GetCPropertyInfo(in, out, "ADAPTER"));
    EXPECT_EQ(1155, out.GetID());
    EXPECT_EQ(1155, out.GetSubID());  // from the name-text id
    EXPECT_EQ(2206, out.GetChoiceVal());
    int choices[2] = {};
    ASSERT_EQ(2, out.GetTypeSpecificInformationCount());
    out.GetTypeSpecificInformation(choices);
    EXPECT_EQ(2205, choices[0]);
    EXPECT_EQ(2206, choices[1]);
    EXPECT_EQ(3, out.GetConfirmation());
    EXPECT_EQ(2, out.GetDisplay());
    EXPECT_TRUE(out.GetIsSettable());
  }
  {
    PI::CProperty in(PI::_PROPERTY_ID(30003), false);
    in.SetValue(std::string("Vendor"));
    CPropertyInfo out;
    EXPECT_EQ(0, m_DS.GetCPropertyInfo(in, out, "ADAPTER"));
    char text[16] = {};
    out.GetValueAsString(text, sizeof(text));
    EXPECT_STREQ("Vendor", text);
    // The size counts the terminator: six letters plus one byte.
    EXPECT_EQ(7, out.GetCurrentSize());
  }
  {
    PI::CProperty in(PI::_PROPERTY_ID(30065), true);
    // The legacy range is created from a value and two bounds, so the host step of 4 has no
    // counterpart there.
    in.SetValue(7, 0, 100, 4u);
    CPropertyInfo out;
    EXPECT_EQ(0, m_DS.GetCPropertyInfo(in, out, "ADAPTER"));
    EXPECT_EQ(QUORPLUGIN::PT_RANGE, out.GetType());
    EXPECT_EQ(7, out.GetRangeVal());
  }
  {
    PI::CProperty in(PI::_PROPERTY_ID(30006), false);
    in.SetValue(std::vector<unsigned long long>{3, 4});
    CPropertyInfo out;
    EXPECT_EQ(0, m_DS.GetCPropertyInfo(in, out, "ADAPTER"));
    EXPECT_EQ(QUORPLUGIN::PT_MULTIVALUE, out.GetType());
    int v[2] = {};
    // Two 64-bit host values become two 4-byte ints, hence 8 bytes. The size is asserted before
    // GetMultiVal, which takes no length and writes into an array of two.
    ASSERT_EQ(8, out.GetCurrentSize());
    out.GetMultiVal(v);
    EXPECT_EQ(3, v[0]);
    EXPECT_EQ(4, v[1]);
  }
  {
    PI::CProperty in(PI::_PROPERTY_ID(30028), true);
    in.SetValue(true);
    CPropertyInfo out;
    EXPECT_EQ(0, m_DS.GetCPropertyInfo(in, out, "ADAPTER"));
    EXPECT_TRUE(out.GetBoolean());
  }
}

// Host floats and integer lists have no legacy type: the legacy record has
// no value and size 0, and copies and compares safely.
TEST_F(PropertyConversion, HostTypesWithoutLegacyFormHaveNoValue) {
  std::vector<PI::CProperty> hosts;
  PI::CProperty f(PI::_PROPERTY_ID(30020), false);
  f.SetValue(12.5f);
  hosts.push_back(f);
  PI::CProperty l(PI::_PROPERTY_ID(30054), false);
  l.SetValue(std::vector<int>{1, 2, 3}, std::vector<int>{1, 2, 3});
  hosts.push_back(l);
  for (PI::CProperty& h : hosts) {
    CPropertyInfo out;
    EXPECT_EQ(0, m_DS.GetCPropertyInfo(h, out, "ADAPTER"));
    // The call reports success although the value is lost. Type -1 together with size 0 is how a
    // caller can tell.
    EXPECT_EQ(-1, out.GetType());
    EXPECT_EQ(0, out.GetCurrentSize());
    CPropertyInfo copy(out);
    EXPECT_TRUE(copy == out);
    // 44 is the fixed part of a record, so neither value bytes nor list entries are counted.
    EXPECT_EQ(44, copy.GetTotalSize());
  }
  // A record that held a value before loses it.
  CPropertyInfo reused = LegacyString(1017, "old text");
  EXPECT_EQ(0, m_DS.GetCPropertyInfo(hosts[0], reused, "ADAPTER"));
  EXPECT_EQ(0, reused.GetCurrentSize());
  // Copying again checks that the old text does not come back through a buffer or size left over
  // from before the conversion.
  CPropertyInfo copy(reused);
  EXPECT_EQ(0, copy.GetCurrentSize());
}

// The output starts with two default records and ends with one, so it is replaced as in the other
// direction. The unmapped 30120 is skipped without an error here, while the single form below
// returns 20000 and leaves the id at -1.
TEST_F(PropertyConversion, HostListFormSkipsUnmapped) {
  std::vector<PI::CProperty> in;
  in.push_back(HostU64(30120, 1, 1));  // no legacy id
  in.push_back(HostU64(30020, 5, 1));
  VCWrap::TVector<CPropertyInfo> out(2);
  EXPECT_EQ(0, m_DS.GetCPropertyInfo(in, out, "ADAPTER"));
  ASSERT_EQ(1u, out.size());
  EXPECT_EQ(1017, out[0].GetID());

  CPropertyInfo single;
  PI::CProperty unmapped = HostU64(30120, 1, 1);
  EXPECT_EQ(20000, m_DS.GetCPropertyInfo(unmapped, single, "ADAPTER"));
  EXPECT_EQ(-1, single.GetID());
}

// Unit 2248 matters for the long: it stays an integer and comes back as 99. With a scaling unit
// such as 2252 it would become a host float, which has no legacy form, and the value would be lost
// on the way back.
TEST_F(PropertyConversion, RoundTripKeepsValues) {
  VCWrap::TVector<CPropertyInfo> legacy;
  legacy.push_back(LegacyString(1073, "Vendor"));
  legacy.push_back(LegacyChoice(1155, 2205, {2205, 2206}));
  legacy.push_back(LegacyLong(1017, 99, 2248));
  legacy.push_back(LegacyMulti(1000, {1, 2}));
  std::vector<PI::CProperty> host;
  m_DS.GetCProperty(host, legacy, "ADAPTER");
  // The list forms return 0 even when they skip a record, so these size checks are what detects a
  // loss. They also guard the indexing below.
  ASSERT_EQ(4u, host.size());
  VCWrap::TVector<CPropertyInfo> back;
  m_DS.GetCPropertyInfo(host, back, "ADAPTER");
  ASSERT_EQ(4u, back.size());
  for (size_t i = 0; i < back.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(legacy[i].GetID(), back[i].GetID());
    EXPECT_EQ(legacy[i].GetType(), back[i].GetType());
    EXPECT_EQ(legacy[i].GetCurrentSize(), back[i].GetCurrentSize());
  }
  EXPECT_EQ(2205, back[1].GetChoiceVal());
  EXPECT_EQ(99, back[2].GetLongVal());
}

// Only the property id comes from the record, and the other ids checked here are set to -1, which
// for the unsigned DeviceID means all bits set. The reserved entry keeps its 77, so the structure
// is not simply wiped first.
TEST_F(PropertyConversion, IdentificationFromProperty) {
  QUORPLUGIN::CIdentificationInfo id;
  id.Reserved[3] = 77;
  CPropertyInfo p = LegacyLong(1017, 1, 2248);
  m_DS.GetCIdentificationInfo(id, p);
  EXPECT_EQ(-1, id.OperationID);
  EXPECT_EQ(1017, id.PropertyID);
  EXPECT_EQ(-1, id.AdapterID);
  EXPECT_EQ(-1, id.ChannelID);
  EXPECT_EQ(~0ull, id.DeviceID);
  EXPECT_EQ(-1, id.LogicalDriveID);
  EXPECT_EQ(77, id.Reserved[3]);
}

}  // namespace
