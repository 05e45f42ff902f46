// Host records: value forms, indexed access, estimated time and helpers.
#include <gtest/gtest.h>
#include <hwio/hwio.h>

#include <limits>
#include <stdexcept>

#include "pi_samples.h"

namespace {

// Checks host records in memory: what is set comes back, a getter of the wrong form fails, and bad
// indexes are handled. Most records come from pi_samples.h, whose counts and ids are expected here
// as they stand. Getters that fill in arguments return 0 on success. The tests of the estimated
// time pass their own clock values in milliseconds, and the sleep test puts in a fake function, so
// nothing waits.
TEST(PIProperty, EachValueFormSetsTheTypeAndOnlyItsOwnGetterSucceeds) {
  for (const PI::CProperty& p : pisamples::EveryPropertyForm()) {
    std::string s;
    bool b;
    unsigned long long u;
    float f;
    int v, mn, mx;
    unsigned step;
    std::vector<int> vi, ci;
    std::vector<unsigned long long> vu;
    const int form = p.GetValueForm();
    // The sample without a value has a declared type but an unknown form, so the two differ there.
    // Every getter below has to fail for it.
    if (form != PI::PROPTYPE_UNKNOWN) {
      EXPECT_EQ(int(p.GetType()), form);
    }
    EXPECT_EQ(p.GetValue(s) == 0, form == PI::PROPTYPE_STRING);
    EXPECT_EQ(p.GetValue(b) == 0, form == PI::PROPTYPE_BOOL);
    EXPECT_EQ(p.GetValue(u) == 0, form == PI::PROPTYPE_U64);
    EXPECT_EQ(p.GetValue(f) == 0, form == PI::PROPTYPE_FLOAT);
    EXPECT_EQ(p.GetValue(v, ci) == 0, form == PI::PROPTYPE_CHOICE);
    EXPECT_EQ(p.GetValue(v, mn, mx, step) == 0, form == PI::PROPTYPE_RANGE);
    EXPECT_EQ(p.GetValue(vi, ci) == 0, form == PI::PROPTYPE_INT_LIST);
    EXPECT_EQ(p.GetValue(vu) == 0, form == PI::PROPTYPE_U64_LIST);
  }
}

TEST(PIProperty, ValuesComeBackAsSet) {
  PI::CProperty p(PI::PROP_POLL_INTERVAL, true);
  EXPECT_EQ(p.GetID(), PI::PROP_POLL_INTERVAL);
  EXPECT_TRUE(p.IsSettable());
  EXPECT_EQ(p.GetHelpID(), 1);
  p.SetValue(7, 2, 255, 1u);
  int v = 0, mn = 0, mx = 0;
  unsigned step = 0;
  ASSERT_EQ(p.GetValue(v, mn, mx, step), 0);
  EXPECT_EQ(v, 7);
  EXPECT_EQ(mn, 2);
  EXPECT_EQ(mx, 255);
  EXPECT_EQ(step, 1u);
  int current = 0;
  // With a single int, the getter gives a range's current value without its limits.
  EXPECT_EQ(p.GetValue(current), 0);
  EXPECT_EQ(current, 7);

  p.SetValue("abc");
  std::string s;
  ASSERT_EQ(p.GetValue(s), 0);
  EXPECT_EQ(s, "abc");
  // The size counts the terminating zero: three letters make 4.
  EXPECT_EQ(p.GetCurrentSize(), 4);

  std::vector<int> choices{1, 2, 3};
  p.SetValue(2, choices);
  std::vector<int> got;
  ASSERT_EQ(p.GetValue(v, got), 0);
  EXPECT_EQ(v, 2);
  EXPECT_EQ(got, choices);
  // Passing the record's own list back in is safe.
  p.SetValue(3, p.m_Choices);
  ASSERT_EQ(p.GetValue(v, got), 0);
  EXPECT_EQ(got, choices);
}

TEST(PIProperty, CopiesAreIndependent) {
  PI::CProperty a = pisamples::TextProperty();
  PI::CProperty b = a;
  b.SetValue("other");
  std::string s;
  a.GetValue(s);
  EXPECT_NE(s, "other");
  EXPECT_FALSE(a == b);
}

TEST(PIProperty, AFloatNaNEqualsItsCopy) {
  PI::CProperty p(PI::_PROPERTY_ID(30041), false);
  p.SetValue(std::numeric_limits<float>::quiet_NaN());
  const PI::CProperty copy = p;
  // NaN is unequal to itself under a plain float comparison, so the record's operator== has to
  // treat it specially or a copy would look changed.
  EXPECT_TRUE(copy == p);
}

TEST(PIOperation, ListsAppendCopiesInOrderAndBadIndexesAreReported) {
  PI::COperation op = pisamples::FullOperation();
  EXPECT_EQ(op.GetID(), PI::OP_CREATE_LOGICAL_DRIVE);
  EXPECT_EQ(op.GetTextID(), 50000);
  EXPECT_EQ(op.GetLogicalDriveCount(), 2);
  EXPECT_EQ(op.GetMigrationCount(), 2);
  EXPECT_EQ(op.GetMigration(1).GetSourceLevel(), 40014);
  EXPECT_EQ(op.GetEvent(0).GetEventID(), 10001);
  PI::CLevel level;
  // There is one level, so index 5 is out of range. The form with an output argument returns a
  // code, while the form that returns the record throws.
  EXPECT_EQ(op.GetLevel(5, level), PI::ERR_GENERAL_ERROR);
  EXPECT_THROW(op.GetLevel(5), std::out_of_range);
  EXPECT_THROW(op.GetProperty(-1), std::out_of_range);
  op.ClearLogicalDrives();
  op.ClearLevels();
  op.ClearMigrations();
  op.ClearEvents();
  op.ClearProperties();
  // Counts cannot be negative, so a sum of 0 means that each list is empty.
  EXPECT_EQ(op.GetLogicalDriveCount() + op.GetLevelCount() + op.GetMigrationCount() + op.GetEventCount() +
                op.GetPropertyCount(),
            0);
}

TEST(PIObject, TreeLinks) {
  PI::CObject o = pisamples::SampleObject();
  EXPECT_EQ(o.GetParentCount(), 1);
  EXPECT_EQ(o.GetChildCount(), 2);
  EXPECT_EQ(o.GetChild(1), (282ULL << 48) | 7);
  // An index past the last child gives 0 and does not throw, unlike the lists of an operation.
  EXPECT_EQ(o.GetChild(2), 0u);
  o.ClearChildren();
  o.ClearParents();
  EXPECT_EQ(o.GetChildCount() + o.GetParentCount(), 0);
}

TEST(PIEvent, SevenTextsAndASource) {
  PI::CEvent e = pisamples::SampleEvent(4);
  EXPECT_EQ(e.GetText(6), "text 6 of 4");
  // Valid indexes are 0 to 6. Reading past them gives an empty text and writing past them does
  // nothing.
  EXPECT_EQ(e.GetText(7), "");
  e.SetText(9, "ignored");
  EXPECT_EQ(e.GetSource(), "host-4");
}

struct EtrText {
  unsigned long long seconds;
  const char* text;
};

TEST(PIETR, Texts) {
  // 3661 s is one hour, one minute and one second. 359999 s is the largest time that fits two
  // digits of hours; from 360000 on the text is capped, up to values near the 64-bit limit.
  const EtrText rows[] = {
      {0, ""},
      {1, "00:00:01"},
      {3661, "01:01:01"},
      {359999, "99:59:59"},
      {360000, "> 99:59:59"},
      {~0ULL - 1, "> 99:59:59"},
  };
  for (const EtrText& r : rows) EXPECT_EQ(PI::CETR::FormatSeconds(r.seconds), r.text) << r.seconds;
}

TEST(PIETR, EstimateFollowsTheProgressRate) {
  PI::CETR etr(77, 1000);
  EXPECT_EQ(etr.GetETR(), "");  // nothing known yet
  etr.Compute(-1, 1000);
  EXPECT_EQ(etr.GetETR(), "");
  etr.Compute(10, 1000);
  EXPECT_EQ(etr.GetETR(), "");  // one sample gives no rate
  // 10 % took 60 s, so the remaining 80 % take 480 s, which is eight minutes.
  etr.Compute(20, 61000);       // 10 % per minute: 80 % left
  EXPECT_EQ(etr.GetETR(), "00:08:00");
  etr.Compute(20, 61000);  // a repeated sample changes nothing
  EXPECT_EQ(etr.GetETR(), "00:08:00");
  // Progress that falls drops the old rate, and again two samples are needed before there is an
  // estimate.
  etr.Compute(5, 70000);  // started again: rate unknown
  EXPECT_EQ(etr.GetETR(), "");
  etr.Compute(6, 3670000);  // 1 % in an hour: 94 h left
  EXPECT_EQ(etr.GetETR(), "94:00:00");
  etr.Compute(100, 3680000);
  EXPECT_EQ(etr.GetETR(), "");  // done: 0 s
  EXPECT_EQ(etr.m_ObjectID, 77u);
}

TEST(PIETR, ThreeHoursLeftAndSlowActivitiesCapAt100Hours) {
  PI::CETR etr(1, 0);
  etr.Compute(0, 0);
  etr.Compute(50, 3661000ULL);  // half done in 3661 s
  EXPECT_EQ(etr.GetETR(), "01:01:01");
  PI::CETR slow(2, 0);
  slow.Compute(0, 0);
  // 99 % left at 7200 s each makes 712800 s, or 198 hours, which is over the cap.
  slow.Compute(1, 3600000ULL * 2);  // 1 % in two hours
  EXPECT_EQ(slow.GetETR(), "> 99:59:59");
}

TEST(PIETR, SamplesStayBounded) {
  PI::CETR etr(1, 0);
  for (int i = 0; i <= 100; ++i) etr.Compute(i, 1000ULL * unsigned(i));
  EXPECT_LE(etr.m_Progress.size(), PI::CETR::MAX_SAMPLES);
  // Progress and time of a sample share an index in two lists, so both must be shortened together.
  EXPECT_EQ(etr.m_Progress.size(), etr.m_SampleTimes.size());
}

struct SplitRow {
  const char* model;
  const char* vendor;
  const char* product;
};

TEST(PIHelpers, SplitSATAModelName) {
  const SplitRow rows[] = {
      {"WDC WD800JD-00LSA0", "WDC", "WD800JD-00LSA0"},
      {"  Maxtor   6Y080M0  ", "Maxtor", "6Y080M0"},
      {"ST3160812AS", "", "ST3160812AS"},
      {"", "", ""},
      {"   ", "", ""},
      {"A B C", "A", "B C"},
  };
  // Outer blanks are dropped and the first run of blanks inside separates vendor from product;
  // later blanks stay, so A B C gives A and B C. Without a blank the whole name is the product.
  for (const SplitRow& r : rows) {
    // Filled beforehand, so that an empty result has to be written and not just left.
    std::string v = "x", p = "y";
    PI::SplitSATAModelName(r.model, v, p);
    EXPECT_EQ(v, r.vendor) << r.model;
    EXPECT_EQ(p, r.product) << r.model;
  }
}

// A global, because the fake is installed as a plain function pointer and cannot capture anything.
unsigned g_Slept = 0;
void FakeSleep(unsigned ms) { g_Slept += ms; }

TEST(PIHelpers, SleepGoesThroughTheSeamSoSimulatedClocksApply) {
  ASSERT_TRUE(hwio::set_fn("sleep_ms", &FakeSleep));
  PI::Sleep(1500);
  PI::Sleep(0);
  // Takes the fake out again, so later tests in this process get the real function.
  hwio::reset();
  EXPECT_EQ(g_Slept, 1500u);
}

TEST(PIHelpers, ErrorCodeNames) {
  EXPECT_STREQ(PI::ErrorCodeName(20008), "invalid object id");
  EXPECT_STREQ(PI::ErrorCodeName(20002), "unsupported command");
  EXPECT_STREQ(PI::ErrorCodeName(0), "success");
  // An unknown code gives an empty string and not a null pointer, which EXPECT_STREQ would report
  // as different.
  EXPECT_STREQ(PI::ErrorCodeName(12345), "");
}

}  // namespace
