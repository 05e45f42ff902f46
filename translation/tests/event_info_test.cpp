// The legacy event record: defaults, Clear, and text copies that stay within
// the 200 bytes whether or not the text is terminated.
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "quor/EventInfo.h"

using QUORPLUGIN::CEventInfo;

namespace {
// A new record and a cleared one must both pass this. Location words default to -1 because 0 is a
// usable adapter or channel number. Only the first text byte is checked, as that alone makes the
// text empty.
void ExpectDefaults(const CEventInfo& e) {
  EXPECT_EQ(19999, e.EventID);
  EXPECT_EQ(0, e.Severity);
  EXPECT_EQ(-1, e.SourceCode);
  EXPECT_EQ(0u, e.Time);
  EXPECT_EQ(-1, e.AdapterID);
  EXPECT_EQ(-1, e.ChannelID);
  EXPECT_EQ(-1, e.DeviceID);
  EXPECT_EQ(-1, e.LUN);
  EXPECT_EQ(-1, e.LogicalDriveID);
  EXPECT_EQ(-1, e.ObjectIndex);
  EXPECT_EQ(2, e.LocationForm);
  EXPECT_EQ(0, e.Spare[0]);
  EXPECT_EQ(0, e.Spare[1]);
  EXPECT_EQ('\0', e.Text[0]);
}
}  // namespace

TEST(EventInfo, DefaultsAndClear) {
  CEventInfo e;
  ExpectDefaults(e);
  e.EventID = 10300;
  e.Severity = 3;
  // Needs more than 32 bits, so a Clear that reset only the lower half would be noticed.
  e.Time = 1ull << 40;
  e.AdapterID = 1;
  e.LocationForm = 3;
  e.Spare[1] = 4;
  strcpy(e.Text, "rebuild started");
  e.Clear();
  ExpectDefaults(e);
}

// Each word gets a value other than its default, so a word left out of the copy constructor or the
// assignment shows up in the loop.
TEST(EventInfo, CopiesEveryWordAndTheText) {
  CEventInfo e;
  e.EventID = 10403;
  e.Severity = 2;
  e.SourceCode = 77;
  e.Time = 123456789012345ull;
  e.AdapterID = 0;
  e.ChannelID = 1;
  e.DeviceID = 6;
  e.LUN = 9;
  e.LogicalDriveID = 3;
  e.ObjectIndex = 2;
  e.LocationForm = 3;
  e.Spare[0] = 5;
  e.Spare[1] = 6;
  strcpy(e.Text, "fan 2 failed");
  CEventInfo c(e);
  CEventInfo a;
  a = e;
  for (const CEventInfo* x : {&c, &a}) {
    EXPECT_EQ(10403, x->EventID);
    EXPECT_EQ(2, x->Severity);
    EXPECT_EQ(77, x->SourceCode);
    EXPECT_EQ(123456789012345ull, x->Time);
    EXPECT_EQ(0, x->AdapterID);
    EXPECT_EQ(1, x->ChannelID);
    EXPECT_EQ(6, x->DeviceID);
    EXPECT_EQ(9, x->LUN);
    EXPECT_EQ(3, x->LogicalDriveID);
    EXPECT_EQ(2, x->ObjectIndex);
    EXPECT_EQ(3, x->LocationForm);
    EXPECT_EQ(5, x->Spare[0]);
    EXPECT_EQ(6, x->Spare[1]);
    EXPECT_STREQ("fan 2 failed", x->Text);
  }
}

TEST(EventInfo, TextCopyFollowsStrncpyOverTwoHundredBytes) {
  struct Case {
    size_t length;
    bool terminated;
  };
  // The empty text, the longest one with room for a terminator, and one that fills all 200 bytes
  // without any.
  for (const Case& k : {Case{0, true}, Case{199, true}, Case{200, false}}) {
    SCOPED_TRACE(k.length);
    CEventInfo src;
    memset(src.Text, 'a', k.length);
    if (k.terminated) src.Text[k.length] = '\0';
    // What follows the terminator is not carried over.
    if (k.terminated && k.length + 1 < sizeof(src.Text)) src.Text[k.length + 1] = 'x';
    CEventInfo dst;
    // The filler makes sure that zeros found after the text were written by the assignment.
    memset(dst.Text, 'z', sizeof(dst.Text));
    dst = src;
    EXPECT_EQ(0, memcmp(dst.Text, src.Text, k.length));
    for (size_t i = k.length; i < sizeof(dst.Text); ++i) ASSERT_EQ('\0', dst.Text[i]) << i;
    // A full text is never read past its 200 bytes (ASan would see it).
    CEventInfo copy(src);
    EXPECT_EQ(0, memcmp(copy.Text, src.Text, k.length));
  }
}

TEST(EventInfo, SelfAssignmentKeepsTheRecord) {
  CEventInfo e;
  e.EventID = 1;
  strcpy(e.Text, "text");
  // Source and target are one object, so an assignment that cleared its target first would lose
  // the text.
  CEventInfo& alias = e;
  e = alias;
  EXPECT_EQ(1, e.EventID);
  EXPECT_STREQ("text", e.Text);
}
