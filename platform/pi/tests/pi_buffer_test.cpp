// Buffer stream operators of the host records: round trips of every record
// and list, and clean failure on truncated, corrupted and forged input.
#include <gtest/gtest.h>
#include <tlxx/buffer.h>

#include <functional>
#include <string>
#include <vector>

#include "pi_samples.h"

using TLXX::CBuffer;

namespace {

// One table row: writes a sample, reads it back into a default record and
// tells whether the read record equals the sample and whether the read
// target still equals a default one.
struct Case {
  // Goes into the failure messages, the only way to tell which row failed when all rows share one
  // test body.
  std::string name;
  std::function<void(CBuffer&)> write;
  // Reads into a fresh default target; returns {equal to sample, unchanged}.
  std::function<std::pair<bool, bool>(CBuffer&)> read;
};

// Hides the record type behind two plain function objects, so rows of different types fit in one
// vector. Both lambdas capture the sample by value and stay usable after the argument is gone.
template <typename T>
Case MakeCase(const std::string& name, const T& sample) {
  Case c;
  c.name = name;
  c.write = [sample](CBuffer& b) { b << sample; };
  c.read = [sample](CBuffer& b) {
    T target{};
    // Compared with target after the read, to show whether a failed read left anything behind.
    const T fresh{};
    b >> target;
    return std::make_pair(target == sample, target == fresh);
  };
  return c;
}

std::vector<Case> Cases() {
  using namespace pisamples;
  std::vector<Case> cases;
  int i = 0;
  for (const PI::CProperty& p : EveryPropertyForm())
    cases.push_back(MakeCase("property form " + std::to_string(i++), p));
  cases.push_back(MakeCase("property list", EveryPropertyForm()));
  cases.push_back(MakeCase("operation, every list filled", FullOperation()));
  cases.push_back(MakeCase("operation, default", PI::COperation()));
  cases.push_back(
      MakeCase("operation list", std::vector<PI::COperation>{FullOperation(), PI::COperation(PI::OP_GET_EVENTS)}));
  cases.push_back(MakeCase("object", SampleObject()));
  cases.push_back(MakeCase("object list", std::vector<PI::CObject>{SampleObject(), PI::CObject(1, PI::OBJ_PLUGIN)}));
  cases.push_back(MakeCase("event", SampleEvent(3)));
  cases.push_back(MakeCase("event list", std::vector<PI::CEvent>{SampleEvent(1), SampleEvent(2), SampleEvent(3)}));
  cases.push_back(MakeCase("adapter id", PI::CAdapterID(3, 0, 1, 0, 7)));
  cases.push_back(MakeCase("adapter id list",
                           std::vector<PI::CAdapterID>{PI::CAdapterID(3, 0, 1, 0, 7), PI::CAdapterID(4, 2, 0, 1, -1)}));
  cases.push_back(MakeCase("logical drive", SampleLogicalDrive()));
  cases.push_back(
      MakeCase("logical drive list", std::vector<PI::CLogicalDrive>{SampleLogicalDrive(), PI::CLogicalDrive()}));
  // The container belongs to a temporary logical drive that lives until the end of this statement;
  // MakeCase copies it before then.
  cases.push_back(MakeCase("container", SampleLogicalDrive().GetContainer(0)));
  cases.push_back(MakeCase("drive", PI::CDrive(1, 2, 3)));
  cases.push_back(MakeCase("level", SampleLevel()));
  cases.push_back(MakeCase("level list", std::vector<PI::CLevel>{SampleLevel(), PI::CLevel()}));
  cases.push_back(MakeCase("migration", PI::CMigration(40019, 40009)));
  cases.push_back(MakeCase("migration list", std::vector<PI::CMigration>{PI::CMigration(1, 2), PI::CMigration(3, 4)}));
  // The sample equals a fresh target, so the comparison can't tell a correct read from one that
  // did nothing; Good and AtEnd have to show it.
  cases.push_back(MakeCase("empty property list", std::vector<PI::CProperty>{}));
  return cases;
}

std::vector<uint8_t> Encode(const Case& c) {
  CBuffer b;
  b.StartWrite();
  c.write(b);
  // EXPECT and not ASSERT, because ASSERT returns without a value and so can't be used in a
  // function that returns one.
  EXPECT_TRUE(b.Good()) << c.name;
  return b.Bytes();
}

TEST(PIBuffer, EveryRecordAndListRoundTrips) {
  for (const Case& c : Cases()) {
    CBuffer b(Encode(c));
    ASSERT_TRUE(b.StartRead()) << c.name;
    auto r = c.read(b);
    EXPECT_TRUE(b.Good()) << c.name << ": " << b.ErrorText();
    EXPECT_TRUE(r.first) << c.name;
    // Equality alone would miss a writer that puts out more than the reader takes; leftover bytes
    // show up here.
    EXPECT_TRUE(b.AtEnd()) << c.name;
  }
}

TEST(PIBuffer, EveryTruncationPointFailsCleanlyAndLeavesTargetAlone) {
  for (const Case& c : Cases()) {
    const std::vector<uint8_t> bytes = Encode(c);
    // Runs from no bytes at all to one short of the full length. The full length is left out
    // because that read should succeed.
    for (size_t len = 0; len < bytes.size(); ++len) {
      CBuffer b(bytes.data(), len);
      // The result is not checked: a cut inside the header and one inside the record both have to
      // end in Fail after the read.
      b.StartRead();
      auto r = c.read(b);
      EXPECT_TRUE(b.Fail()) << c.name << " cut at " << len;
      EXPECT_TRUE(r.second) << c.name << " cut at " << len << ": target changed";
    }
  }
}

TEST(PIBuffer, EveryFlippedByteEitherFailsOrReadsInBounds) {
  // No byte value anywhere may crash the reader or make it run past the end.
  for (const Case& c : Cases()) {
    const std::vector<uint8_t> bytes = Encode(c);
    for (size_t at = CBuffer::kHeaderSize; at < bytes.size(); ++at) {
      // A value may equal the byte already there, or merely change a number to another valid one.
      // Such a read can rightly succeed, so only the position is checked. 0x02 is there because it
      // is no valid bool byte.
      for (uint8_t v : {uint8_t(0x00), uint8_t(0x02), uint8_t(0x7F), uint8_t(0xFF)}) {
        std::vector<uint8_t> bad = bytes;
        bad[at] = v;
        CBuffer b(bad);
        b.StartRead();
        c.read(b);
        EXPECT_LE(b.Position(), bad.size());
      }
    }
  }
}

struct Malformed {
  const char* name;
  std::function<void(CBuffer&)> write;
};

TEST(PIBuffer, MalformedRecordsAreRefused) {
  // Each row departs from what the reader accepts at one point and stops there. The first has the
  // wrong tag with the right field count, the second the right tag with the wrong count; the later
  // rows have both right and go wrong further in.
  const std::vector<Malformed> rows = {
      {"wrong tag", [](CBuffer& b) { b << (unsigned char)0x4F << (unsigned short)16; }},
      {"wrong field count", [](CBuffer& b) { b << (unsigned char)0x50 << (unsigned short)17; }},
      {"unknown value form",
       [](CBuffer& b) {
         b << (unsigned char)0x50 << (unsigned short)16;
         for (int i = 0; i < 8; ++i) b << 0;
         b << false << 0 << (unsigned char)0 << 0 << 0 << 0 << 77;
       }},
      {"bool byte of 2",
       [](CBuffer& b) {
         b << (unsigned char)0x50 << (unsigned short)16;
         for (int i = 0; i < 8; ++i) b << 0;
         // Written raw because a C++ bool can't carry the value 2.
         b.WriteRaw("\x02", 1);
       }},
      {"forged choice count",
       [](CBuffer& b) {
         b << (unsigned char)0x50 << (unsigned short)16;
         for (int i = 0; i < 8; ++i) b << 0;
         // The count announces 4294967295 choices and none follow.
         b << false << 0 << (unsigned char)0 << 0 << 0 << 0 << int(PI::PROPTYPE_CHOICE) << 5 << 0xFFFFFFFFu;
       }},
  };
  for (const Malformed& m : rows) {
    CBuffer b;
    b.StartWrite();
    m.write(b);
    b.StartRead();
    PI::CProperty p;
    b >> p;
    EXPECT_TRUE(b.Fail()) << m.name;
    // A refused record must leave the target at its defaults, even when many fields were read
    // before the bad one.
    EXPECT_TRUE(p == PI::CProperty()) << m.name;
  }
}

TEST(PIBuffer, ForgedListCountsFailWithoutAllocating) {
  // Nothing follows the count, so the read has to fail for 1000 as well, a number that a simple
  // upper limit could let through.
  for (uint32_t n : {0xFFFFFFFFu, 0x10000000u, 1000u}) {
    CBuffer b;
    b.StartWrite();
    b << n;
    b.StartRead();
    std::vector<PI::COperation> ops;
    b >> ops;
    EXPECT_TRUE(b.Fail()) << n;
    EXPECT_TRUE(ops.empty());
  }
}

TEST(PIBuffer, EventWithWrongTextCountIsRefused) {
  CBuffer b;
  b.StartWrite();
  b << pisamples::SampleEvent(1);
  // A copy of the encoded bytes, so that a single one can be changed while the rest of the event
  // stays as written.
  std::vector<uint8_t> bytes = b.Bytes();
  // Text count sits after tag(1) + fields(2) + id(8) + event id(4) + severity(4) + time(8).
  bytes[CBuffer::kHeaderSize + 27] = 6;
  CBuffer r(bytes);
  r.StartRead();
  PI::CEvent e;
  r >> e;
  EXPECT_TRUE(r.Fail());
}

TEST(PIBuffer, ObjectReadKeepsTheDerivedPart) {
  struct CRecord : PI::CObject {
    std::string m_Name = "kept";
  };
  CBuffer b;
  b.StartWrite();
  b << pisamples::SampleObject();
  b.StartRead();
  CRecord r;
  // The cast picks the CObject reader for the base part of the record, which must fill that part
  // in place and leave m_Name as it was.
  b >> static_cast<PI::CObject&>(r);
  ASSERT_TRUE(b.Good());
  EXPECT_TRUE(static_cast<PI::CObject&>(r) == pisamples::SampleObject());
  EXPECT_EQ(r.m_Name, "kept");
}

}  // namespace
