// The legacy property record: every type through create / get / set / copy /
// compare, the two misuse codes with their exact triggers, and copies that
// outlive their source.
#include <string.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quor/PropertyInfo.h"
#include "tlx/exceptions.h"

using QUORPLUGIN::CPropertyInfo;

namespace {

// The tests expect this code for a null pointer, a negative count or a text buffer that is too
// small.
const unsigned kArg = 0x211D0002u;
// Raised when a typed Get or Set is called on a record that currently holds another type.
const unsigned kType = 0x211D0003u;

// The code a call raises, 0 when it raises nothing.
unsigned Raised(const std::function<void()>& fn) {
  // Only the library's own exception is turned into a code. Any other exception passes through and
  // fails the test instead of being mistaken for one of the two codes.
  try {
    fn();
  } catch (const TLX::Exceptions::CException& e) {
    return e.GetCode();
  }
  return 0;
}

// Gives the writable pointer the record's string calls take. For an empty string it points at the
// terminator and is not null, so it counts as a valid argument.
char* Text(std::string& s) { return &s[0]; }

// Here size is the number of value bytes and count the number of ints in the type-specific list.
// Keeping checkValue apart from create lets the same check run on the original, its copy and an
// assigned record.
struct TypeCase {
  const char* name;
  int type;
  int size;
  int count;
  std::function<bool(CPropertyInfo&)> create;
  std::function<void(CPropertyInfo&)> checkValue;
};

std::vector<TypeCase> Cases() {
  // The lambdas below use these arrays without capturing them and run after this function has
  // returned, so both arrays must be static.
  static int choices[3] = {2205, 2206, 2207};
  static int multi[3] = {5, -6, 7};
  return {
      {"string", 1, 5, 0,
       [](CPropertyInfo& p) {
         // The local string is gone once create returns, so the later checks also prove that the
         // text was copied. Without its leading blanks it is "abc " plus the terminator, 5 bytes.
         std::string s = "  abc ";
         return p.CreateString(Text(s));
       },
       [](CPropertyInfo& p) {
         char buf[5];
         p.GetValueAsString(buf, 5);
         EXPECT_STREQ("abc ", buf);
       }},
      {"choice", 2, 4, 3, [](CPropertyInfo& p) { return p.CreateChoice(2206, choices, 3); },
       [](CPropertyInfo& p) {
         EXPECT_EQ(2206, p.GetChoiceVal());
         int got[3] = {};
         p.GetTypeSpecificInformation(got);
         EXPECT_EQ(0, memcmp(got, choices, sizeof(got)));
       }},
      {"boolean", 3, 4, 0, [](CPropertyInfo& p) { return p.CreateBoolean(true); },
       [](CPropertyInfo& p) { EXPECT_TRUE(p.GetBoolean()); }},
      {"long", 4, 8, 0, [](CPropertyInfo& p) { return p.CreateLong(-5000000000LL); },
       [](CPropertyInfo& p) { EXPECT_EQ(-5000000000LL, p.GetLongVal()); }},
      {"range", 5, 4, 2, [](CPropertyInfo& p) { return p.CreateRange(7, 0, 100); },
       [](CPropertyInfo& p) {
         EXPECT_EQ(7, p.GetRangeVal());
         int bounds[2] = {};
         p.GetTypeSpecificInformation(bounds);
         EXPECT_EQ(0, bounds[0]);
         EXPECT_EQ(100, bounds[1]);
       }},
      {"multi", 6, 12, 0, [](CPropertyInfo& p) { return p.CreateMultiValue(multi, 3); },
       [](CPropertyInfo& p) {
         int got[3] = {};
         p.GetMultiVal(got);
         EXPECT_EQ(0, memcmp(got, multi, sizeof(got)));
       }},
  };
}

// Calls every typed Get and Set of a type on the record.
unsigned GetOfType(CPropertyInfo& p, int type) {
  return Raised([&] {
    // Both buffers are larger than any value in the cases, so a matching Get cannot fail for lack
    // of room and the only code to expect is the wrong-type one.
    char buf[64];
    int ints[16];
    switch (type) {
      case 1: p.GetValueAsString(buf, sizeof(buf)); break;
      case 2: (void)p.GetChoiceVal(); break;
      case 3: (void)p.GetBoolean(); break;
      case 4: (void)p.GetLongVal(); break;
      case 5: (void)p.GetRangeVal(); break;
      case 6: p.GetMultiVal(ints); break;
    }
  });
}

unsigned SetOfType(CPropertyInfo& p, int type) {
  // The arguments are all valid, so a raised code can only come from the type check. A type
  // outside 1 to 6 calls nothing and gives 0.
  return Raised([&] {
    std::string s = "x";
    int ints[1] = {1};
    switch (type) {
      case 1: p.SetValueAsString(Text(s)); break;
      case 2: p.SetChoiceVal(1); break;
      case 3: p.SetBoolean(false); break;
      case 4: p.SetLongVal(1); break;
      case 5: p.SetRangeVal(1); break;
      case 6: p.SetMultiVal(ints, 1); break;
    }
  });
}

}  // namespace

TEST(PropertyInfo, ConstructorsInitialiseEveryField) {
  // A default record has no value and no list, so its total size of 44 is the fixed part on which
  // the later size sums build.
  CPropertyInfo d;
  EXPECT_EQ(3, d.GetDisplay());
  EXPECT_EQ(0, d.GetCurrentSize());
  EXPECT_EQ(0, d.GetTypeSpecificInformationCount());
  EXPECT_EQ(44, d.GetTotalSize());

  CPropertyInfo p(1001, -1, true);
  EXPECT_EQ(1001, p.GetID());
  EXPECT_EQ(-1, p.GetSubID());
  EXPECT_TRUE(p.GetIsSettable());
  EXPECT_EQ(1, p.GetConfirmation());
  EXPECT_EQ(3, p.GetDisplay());
  EXPECT_EQ(2248, p.GetUnits());
  // An incomplete record copies and compares without a value.
  CPropertyInfo q(p);
  EXPECT_TRUE(q == p);
  EXPECT_EQ(0, q.GetCurrentSize());
}

TEST(PropertyInfo, EveryTypeCreatesGetsCopiesAndCompares) {
  for (const TypeCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    // The source lives on the heap so that it can be destroyed in the middle of the test while its
    // copies stay in use.
    auto src = std::make_unique<CPropertyInfo>(1000 + c.type, -1, false);
    src->SetUnits(2263);
    ASSERT_TRUE(c.create(*src));
    EXPECT_EQ(c.type, src->GetType());
    EXPECT_EQ(c.size, src->GetCurrentSize());
    EXPECT_EQ(c.count, src->GetTypeSpecificInformationCount());
    // Fixed part, plus 4 bytes for each list entry, plus the value. For the choice that is 44 + 12
    // + 4 = 60, for the string 44 + 0 + 5 = 49.
    EXPECT_EQ(44 + 4 * c.count + c.size, src->GetTotalSize());
    c.checkValue(*src);

    CPropertyInfo copy(*src);
    // The target starts with a different id, sub id and settable flag, so an assignment that
    // missed one of them would fail the comparison.
    CPropertyInfo assigned(7, 7, true);
    assigned = *src;
    EXPECT_TRUE(copy == *src);
    EXPECT_TRUE(assigned == *src);
    EXPECT_EQ(2263, copy.GetUnits());

    // Copies survive their source.
    src.reset();
    c.checkValue(copy);
    c.checkValue(assigned);

    // Wrong-type Get and Set raise 0x211D0003 and change nothing.
    for (int other = 1; other <= 6; ++other) {
      if (other == c.type) continue;
      // A new snapshot for each wrong type pins a change to the call that made it.
      CPropertyInfo before(copy);
      EXPECT_EQ(kType, GetOfType(copy, other)) << "get of type " << other;
      EXPECT_EQ(kType, SetOfType(copy, other)) << "set of type " << other;
      EXPECT_TRUE(before == copy);
    }
    EXPECT_EQ(0u, GetOfType(copy, c.type));
  }
}

TEST(PropertyInfo, InPlaceSetsStoreUncheckedValues) {
  // In-place sets do not check against the record's own limits: 500 is stored despite the bounds 0
  // and 100, and below 99 is stored though the list holds only 1 and 2. Callers who need valid
  // values must check first.
  CPropertyInfo r(1, -1, true);
  r.CreateRange(7, 0, 100);
  r.SetRangeVal(500);
  EXPECT_EQ(500, r.GetRangeVal());

  int choices[2] = {1, 2};
  CPropertyInfo c(1, -1, true);
  c.CreateChoice(1, choices, 2);
  c.SetChoiceVal(99);
  EXPECT_EQ(99, c.GetChoiceVal());

  CPropertyInfo b(1, -1, true);
  b.CreateBoolean(true);
  b.SetBoolean(false);
  EXPECT_FALSE(b.GetBoolean());

  CPropertyInfo l(1, -1, true);
  l.CreateLong(1);
  l.SetLongVal(1LL << 40);
  EXPECT_EQ(1LL << 40, l.GetLongVal());

  std::string s = "\t new";
  CPropertyInfo t(1, -1, true);
  std::string first = "old";
  t.CreateString(Text(first));
  t.SetValueAsString(Text(s));
  // The leading tab and blank are both dropped, leaving "new" and its terminator, 4 bytes.
  EXPECT_EQ(4, t.GetCurrentSize());

  int values[2] = {3, 4};
  CPropertyInfo m(1, -1, true);
  // The number of values is not fixed at creation: an in-place set grows this record from 0 to 8
  // bytes and then shrinks it to 0 again.
  m.CreateMultiValue(values, 0);
  m.SetMultiVal(values, 2);
  EXPECT_EQ(8, m.GetCurrentSize());
  m.SetMultiVal(values, 0);
  EXPECT_EQ(0, m.GetCurrentSize());
}

TEST(PropertyInfo, StringEdgeCases) {
  std::string s = "  abc ";
  CPropertyInfo p(1, -1, false);
  p.CreateString(Text(s));
  EXPECT_EQ(5, p.GetCurrentSize());
  // The buffer length must include the terminator: 5 bytes are enough for "abc ", while 4 raise an
  // error and do not yield a cut-off text.
  char five[5];
  EXPECT_EQ(0u, Raised([&] { p.GetValueAsString(five, 5); }));
  char four[4];
  EXPECT_EQ(kArg, Raised([&] { p.GetValueAsString(four, 4); }));
  EXPECT_EQ(44 + 5, p.GetTotalSize());

  std::string empty;
  // Creating again replaces the earlier value, and an empty text still takes 1 byte for its
  // terminator. The totals show that nothing of the old value is counted: 44 + 3 = 47 for "ab",
  // then 44 + 12 + 4 = 60 for the choice.
  p.CreateString(Text(empty));
  EXPECT_EQ(1, p.GetCurrentSize());
  std::string ab = "ab";
  p.CreateString(Text(ab));
  EXPECT_EQ(47, p.GetTotalSize());

  int choices[3] = {1, 2, 3};
  p.CreateChoice(1, choices, 3);
  EXPECT_EQ(60, p.GetTotalSize());
}

TEST(PropertyInfo, MissingArgumentsRaise0x211D0002AndChangeNothing) {
  std::string keep = "keep";
  CPropertyInfo s(1, -1, false);
  s.CreateString(Text(keep));
  // The snapshot shows that arguments are checked before the old value is given up. Releasing
  // first would lose "keep" when the call raises.
  const CPropertyInfo before(s);
  EXPECT_EQ(kArg, Raised([&] { s.CreateString(nullptr); }));
  EXPECT_EQ(kArg, Raised([&] { s.SetValueAsString(nullptr); }));
  EXPECT_EQ(kArg, Raised([&] { s.GetValueAsString(nullptr, 100); }));
  EXPECT_TRUE(before == s);

  int values[1] = {1};
  CPropertyInfo m(2, -1, false);
  m.CreateMultiValue(values, 1);
  EXPECT_EQ(kArg, Raised([&] { m.SetMultiVal(nullptr, 1); }));
  // SetMultiVal refuses a null pointer even with count 0, whereas CreateMultiValue accepts that
  // same pair.
  EXPECT_EQ(kArg, Raised([&] { m.SetMultiVal(nullptr, 0); }));
  EXPECT_EQ(kArg, Raised([&] { m.CreateMultiValue(nullptr, 2); }));
  EXPECT_EQ(kArg, Raised([&] { m.CreateChoice(1, nullptr, 2); }));
  EXPECT_EQ(kArg, Raised([&] { m.CreateMultiValue(values, -1); }));
  // The failed CreateChoice and CreateMultiValue calls must not have switched the type or dropped
  // the one stored int.
  EXPECT_EQ(6, m.GetType());
  EXPECT_EQ(4, m.GetCurrentSize());
}

TEST(PropertyInfo, EmptyMultiValueHasNoBufferAndCompares) {
  CPropertyInfo a(5, -1, true), b(5, -1, true);
  EXPECT_TRUE(a.CreateMultiValue(nullptr, 0));
  int v[1] = {9};
  EXPECT_TRUE(b.CreateMultiValue(v, 0));
  EXPECT_EQ(0, a.GetCurrentSize());
  EXPECT_TRUE(a == b);
  CPropertyInfo c(a);
  EXPECT_TRUE(c == a);
  // Reading an empty record writes nothing, so the caller's 42 stays. Callers need to look at the
  // size to know whether their array was filled.
  int untouched[1] = {42};
  c.GetMultiVal(untouched);
  EXPECT_EQ(42, untouched[0]);
}

TEST(PropertyInfo, ComparisonLooksAtEveryFieldButTheReservedBytes) {
  std::string s = "x";
  CPropertyInfo base(1, -1, false);
  base.CreateString(Text(s));
  const std::vector<std::function<void(CPropertyInfo&)>> changes = {
      [](CPropertyInfo& p) { p.SetID(2); },
      [](CPropertyInfo& p) { p.SetSubID(0); },
      [](CPropertyInfo& p) { p.SetIsSettable(true); },
      [](CPropertyInfo& p) { p.SetConfirmation(4); },
      [](CPropertyInfo& p) { p.SetDisplay(1); },
      [](CPropertyInfo& p) { p.SetUnits(2249); },
      [](CPropertyInfo& p) {
        // "y" is as long as "x", so the sizes agree and only a comparison of the content can tell
        // the records apart.
        std::string y = "y";
        p.SetValueAsString(Text(y));
      },
  };
  for (size_t i = 0; i < changes.size(); ++i) {
    // Each change starts from a new copy of the base, so every inequality is due to that one
    // change.
    CPropertyInfo other(base);
    changes[i](other);
    EXPECT_FALSE(other == base) << "change " << i;
  }
  // The reserved bytes are neither copied nor compared: two records built
  // alike compare equal whatever those bytes hold.
  CPropertyInfo same(1, -1, false);
  same.CreateString(Text(s));
  EXPECT_TRUE(same == base);
}

TEST(PropertyInfo, SelfAssignmentAndRebuildFromOwnParts) {
  int choices[3] = {1, 2, 3};
  CPropertyInfo p(1, -1, true);
  p.CreateChoice(2, choices, 3);
  // The alias makes source and target the same object. Releasing the target's buffers before
  // reading the source would destroy the selection and the list.
  CPropertyInfo& alias = p;
  p = alias;
  EXPECT_EQ(2, p.GetChoiceVal());
  EXPECT_EQ(3, p.GetTypeSpecificInformationCount());
  p.Copy(alias);
  EXPECT_EQ(2, p.GetChoiceVal());

  // A list made from the record's own list.
  int own[3];
  p.GetTypeSpecificInformation(own);
  // This call takes no length, so the count already in the record, 3 here, says how many ints the
  // array must provide.
  EXPECT_TRUE(p.SetTypeSpecificInformation(own));
  p.GetTypeSpecificInformation(own);
  EXPECT_EQ(3, own[2]);
}

TEST(PropertyInfo, MisusedSizesNeverReadMissingBuffers) {
  // A size set by hand on a record without a value copies as no value.
  CPropertyInfo p(1, -1, true);
  p.SetType(6);
  // Size and count now claim 16 bytes and 4 entries although no buffer exists. A copy has to look
  // at the buffers, not at these numbers, and so ends with 0 for both, which is also why it
  // differs from its source.
  p.SetCurrentSize(16);
  p.SetTypeSpecificInformationCount(4);
  CPropertyInfo copy(p);
  EXPECT_EQ(0, copy.GetCurrentSize());
  EXPECT_EQ(0, copy.GetTypeSpecificInformationCount());
  EXPECT_FALSE(copy == p);
  // An in-place set on a record typed by hand gets its own buffer.
  CPropertyInfo r(2, -1, true);
  r.SetType(5);
  r.SetRangeVal(3);
  EXPECT_EQ(3, r.GetRangeVal());
  EXPECT_EQ(4, r.GetCurrentSize());
}
