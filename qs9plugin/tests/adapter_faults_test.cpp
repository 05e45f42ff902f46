// Two QS9 adapters of which one stops answering the driver's requests that
// name it: the other answers exactly as with both well, the silent one is
// left unread (or keeps what it last read) and is asked again with a
// back-off, and once it answers it comes back with the rescan its poll asks for.
#include "hwio/hwio.h"
#include "qs9plugin_fixture.h"

namespace {

using namespace qs9test;
using Props = VCWrap::TVector<QUORPLUGIN::CPropertyInfo>;

constexpr int kForceScan = 19998;
constexpr int kRescan = 5000;
constexpr int64_t kPollMs = 2000;  // the worker's poll interval

json TwoAdapters() {
  json s = Section();
  json second = s["adapters"][0];
  second["slot"] = 3;
  second["scsi_target_base"] = 8;
  s["adapters"].push_back(second);
  return s;
}

struct Answer {
  std::string what;
  int result;
  Props props;
  bool operator==(const Answer& o) const { return what == o.what && result == o.result && props == o.props; }
};
void PrintTo(const Answer& a, std::ostream* os) {
  *os << a.what << " -> " << a.result << " {";
  for (const QUORPLUGIN::CPropertyInfo& p : a.props) {
    QUORPLUGIN::CPropertyInfo c(p);
    char value[128] = "";
    try {
      c.GetValueAsString(value, sizeof value);
    } catch (...) {
      snprintf(value, sizeof value, "(type %d)", p.GetType());
    }
    *os << " " << p.GetID() << "=" << value;
  }
  *os << " }";
}

// Where two readings part: the answer and the property.
std::string FirstDifference(const std::vector<Answer>& a, const std::vector<Answer>& b) {
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (a[i] == b[i]) continue;
    std::string at = a[i].what + ": result " + std::to_string(a[i].result) + " / " + std::to_string(b[i].result);
    for (size_t k = 0; k < a[i].props.size() && k < b[i].props.size(); ++k)
      if (!(a[i].props[k] == b[i].props[k])) {
        QUORPLUGIN::CPropertyInfo x(a[i].props[k]), y(b[i].props[k]);
        std::vector<int> vx(size_t(std::max(0, x.GetTypeSpecificInformationCount())) + 1),
            vy(size_t(std::max(0, y.GetTypeSpecificInformationCount())) + 1);
        x.GetTypeSpecificInformation(vx.data());
        y.GetTypeSpecificInformation(vy.data());
        at += ", property " + std::to_string(x.GetID()) + ":";
        if (x.GetType() == 4 && y.GetType() == 4)
          at += " " + std::to_string(x.GetLongVal()) + " / " + std::to_string(y.GetLongVal());
        for (int v : vx) at += " " + std::to_string(v);
        at += " /";
        for (int v : vy) at += " " + std::to_string(v);
        return at;
      }
    return at + ", lists of " + std::to_string(a[i].props.size()) + " / " + std::to_string(b[i].props.size());
  }
  return a.size() == b.size() ? "(none)" : "answer counts differ";
}

class Qs9AdapterFaults : public Qs9Plugin {
 protected:
  // Every object the plug-in serves under one adapter, read.
  std::vector<Answer> Read(int adapter) {
    std::vector<Answer> out;
    auto at = [adapter](int channel, int device, int logical) {
      CIdentificationInfo id;
      id.AdapterID = adapter;
      id.ChannelID = channel;
      id.DeviceID = device;
      id.LogicalDriveID = logical;
      return id;
    };
    Props p;
    CIdentificationInfo id = at(0, 0, 0);
    out.push_back({"adapter", m_Plugin->AdapterGetProperties(id, p), p});
    for (int c = 0; c < 4; ++c) {
      id = at(c, 0, 0);
      p.clear();
      out.push_back({"channel " + std::to_string(c), m_Plugin->ChannelGetProperties(id, p), p});
      p.clear();
      out.push_back({"disk " + std::to_string(c), m_Plugin->PhysicalDriveGetProperties(id, p), p});
    }
    for (int l = 0; l < 4; ++l) {
      id = at(0, 0, l);
      p.clear();
      out.push_back({"logical drive " + std::to_string(l), m_Plugin->LogicalDriveGetProperties(id, p), p});
    }
    return out;
  }
  // The answers of both adapters with nothing failing.
  void ReadGood() {
    Start(TwoAdapters());
    m_Good[0] = Read(0);
    m_Good[1] = Read(1);
    Stop();
    ASSERT_EQ(0, m_Good[0][0].result);
    ASSERT_EQ(0, m_Good[1][0].result);
  }
  json WithDeadAdapter(int adapter) {
    json s = TwoAdapters();
    s["faults"] = json::array({{{"adapter", adapter}, {"errno", "EIO"}, {"persistent", true}}});
    return s;
  }
  static bool Has(const std::vector<CEventInfo>& events, int id) {
    return std::any_of(events.begin(), events.end(), [id](const CEventInfo& e) { return e.EventID == id; });
  }
  std::vector<Answer> m_Good[2];
};

TEST_F(Qs9AdapterFaults, ASecondAdapterDeadFromTheStartCostsTheFirstNothingAndArrivesWhenItAnswers) {
  ReadGood();
  Start(WithDeadAdapter(1));
  EXPECT_EQ(2, m_Info.AdapterCount);
  EXPECT_EQ(m_Good[0], Read(0));
  CIdentificationInfo id;
  id.AdapterID = 1;
  Props p;
  EXPECT_NE(0, m_Plugin->AdapterGetProperties(id, p)) << "an adapter never read is no adapter without values";

  // Asked again while it stays silent: at the next poll, then once its
  // back-off (twice the last) has passed.
  for (int round = 0; round < 2; ++round) {
    m_Sim.Clock().advance_ms(kPollMs << round);
    m_Sim.System().clear_ioctl_log();
    unsigned count = 0;
    EXPECT_NE(0, Poll(count, 1));
    EXPECT_GT(Requests(qs9::kReqControllerType), 0u);
    EXPECT_EQ(m_Good[0], Read(0));
  }

  Model().clear_faults();
  m_Sim.Clock().advance_ms(2 * kPollMs);
  EXPECT_TRUE(Has(PollAndFetch(1), kForceScan)) << "the poll that reads it asks for the rescan that brings it in";
  EXPECT_EQ(m_Good[1], Read(1)) << FirstDifference(m_Good[1], Read(1));
  EXPECT_EQ(m_Good[0], Read(0));
}

// On hardware every read of a silent adapter costs its time-outs: the poll
// asks it again at the next poll, then twice as late each time it stays
// silent, never later than a minute, and the first poll after it answers
// brings it in. The other adapter's poll reads nothing of it.
TEST_F(Qs9AdapterFaults, ASilentAdapterIsAskedTwiceAsLateEachTimeUpToAMinuteAndArrivesWhenItAnswers) {
  Start(WithDeadAdapter(1));
  sim::Clock& clock = m_Sim.Clock();
  const int64_t start = clock.steady_ms();
  std::vector<int64_t> reads;  // when the polls asked it, from the start
  auto poll = [&](int adapter) {
    m_Sim.System().clear_ioctl_log();
    unsigned count = 0;
    const int rc = Poll(count, adapter);
    if (Requests(qs9::kReqControllerType) > 0) reads.push_back(clock.steady_ms() - start);
    return rc;
  };
  for (int i = 0; i < 150; ++i) {
    clock.advance_ms(kPollMs);
    EXPECT_EQ(0, poll(0));
    ASSERT_TRUE(reads.empty() || reads.back() != clock.steady_ms() - start) << "adapter 0's poll asked adapter 1";
    EXPECT_NE(0, poll(1));
  }
  std::vector<int64_t> gaps;
  for (size_t i = 1; i < reads.size(); ++i) gaps.push_back(reads[i] - reads[i - 1]);
  ASSERT_FALSE(reads.empty());
  EXPECT_EQ(kPollMs, reads[0]) << "asked again at the first poll";
  EXPECT_EQ((std::vector<int64_t>{2000, 4000, 8000, 16000, 32000, 60000, 60000, 60000}), gaps);

  Model().clear_faults();
  const int64_t cleared = clock.steady_ms();
  bool arrived = false;
  while (!arrived && clock.steady_ms() - cleared < 2 * 60000) {
    clock.advance_ms(kPollMs);
    unsigned count = 0;
    if (Poll(count, 1) != 0) continue;
    CIdentificationInfo id;
    id.AdapterID = 1;
    VCWrap::TVector<CEventInfo> events;
    EXPECT_EQ(0, m_Plugin->AdapterGetEvents(id, events));
    arrived = Has(std::vector<CEventInfo>(events.begin(), events.end()), kForceScan);
  }
  EXPECT_TRUE(arrived);
  EXPECT_LE(clock.steady_ms() - cleared, 60000) << "within the longest back-off";
  CIdentificationInfo id;
  id.AdapterID = 1;
  Props p;
  EXPECT_EQ(0, m_Plugin->AdapterGetProperties(id, p));
}

TEST_F(Qs9AdapterFaults, AnAdapterDyingAfterAGoodReadKeepsWhatItReadAndCostsTheOtherNothing) {
  ReadGood();
  Start(TwoAdapters());
  EXPECT_EQ(m_Good[0], Read(0));
  EXPECT_EQ(m_Good[1], Read(1));
  Model().add_fault({1, EIO, 0, true});
  EXPECT_EQ(m_Good[0], Read(0));
  EXPECT_EQ(m_Good[1][0], Read(1)[0]) << "the adapter keeps its last values, its name among them";

  // A rescan does not drop it: its record stays as last read.
  CIdentificationInfo id;
  QUORPLUGIN::COperationInfo op;
  op.OperationID = kRescan;
  op.Type = QUORPLUGIN::OP_BASIC;
  EXPECT_EQ(0, m_Plugin->AdapterExecuteOperation(id, op));
  EXPECT_EQ(m_Good[0], Read(0));
  EXPECT_EQ(m_Good[1][0], Read(1)[0]);
  unsigned count = 0;
  EXPECT_EQ(0, Poll(count, 1));

  Model().clear_faults();
  EXPECT_EQ(m_Good[1], Read(1));
}

// The plug-in serves every adapter through the library's first controller
// object, so the disks and arrays shown under the second adapter are read
// through the first: with the first silent, every answer there is a failure
// or the answer it gives with both well, and the second is still counted.
TEST_F(Qs9AdapterFaults, AFirstAdapterDeadFromTheStartLeavesTheSecondCountedAndNeverWrong) {
  ReadGood();
  Start(WithDeadAdapter(0));
  EXPECT_EQ(0, m_Plugin == nullptr ? -1 : 0);
  EXPECT_EQ(2, m_Info.AdapterCount);
  const std::vector<Answer> got = Read(1);
  ASSERT_EQ(got.size(), m_Good[1].size());
  for (size_t i = 0; i < got.size(); ++i)
    if (got[i].result == 0) EXPECT_EQ(m_Good[1][i], got[i]);
  Model().clear_faults();
  EXPECT_TRUE(Has(PollAndFetch(0), kForceScan));
  EXPECT_EQ(m_Good[0], Read(0)) << FirstDifference(m_Good[0], Read(0));
  EXPECT_EQ(m_Good[1], Read(1)) << FirstDifference(m_Good[1], Read(1));
}

// An array the plug-in deleted is gone from what it serves at once, even
// when every driver request after the deletion fails: the reads that would
// learn it from the driver do not come through, and the array is not shown
// as it was.
TEST_F(Qs9AdapterFaults, ADeletedArrayIsGoneEvenWhenTheReadsAfterItFail) {
  Start(Section());
  CIdentificationInfo id;
  id.LogicalDriveID = 1;
  QUORPLUGIN::CLogicalDriveParameters params;
  ASSERT_EQ(0, m_Plugin->LogicalDriveGetParameters(id, params));
  QUORPLUGIN::COperationInfo op;
  op.OperationID = 8009;
  op.Type = QUORPLUGIN::OP_BASIC;
  ASSERT_EQ(0, m_Plugin->LogicalDriveExecuteOperation(id, op));
  hwio::inject_fault("ioctl", 0, EIO, true);
  EXPECT_EQ(11, m_Plugin->LogicalDriveGetParameters(id, params));
  Props p;
  EXPECT_NE(0, m_Plugin->LogicalDriveGetProperties(id, p));
  unsigned count = 0;
  Poll(count);
  EXPECT_EQ(11, m_Plugin->LogicalDriveGetParameters(id, params));
  id.LogicalDriveID = 0;
  EXPECT_EQ(0, m_Plugin->LogicalDriveGetParameters(id, params)) << "the other array stays";
  hwio::clear_faults();
}

}  // namespace
