// The simulated FSA driver through the seam: the default scenario's
// adapter, container replies continued in pieces, scripted replies, AIF
// queues per reader, the progress reports of tasks and when tasks start
// and end.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>
#include <vector>

#include "hwio/hwio.h"
#include "sim/fsa.h"
#include "vztest/simulation.h"

namespace {

class FsaModelTest : public vztest::SimTest {
 protected:
  std::shared_ptr<simfsa::FsaModel> Model() { return m_Sim.Family<simfsa::FsaModel>("fsa"); }
  // One container request from its eight payload words; the reply block.
  std::vector<uint8_t> Request(int fd, const uint32_t (&w)[8]) {
    std::vector<uint8_t> b(512, 0);
    aacabi::FibHeader h{};
    h.XferState = 0x100001;
    h.Command = 500;
    h.StructType = 1;
    h.Size = 464;
    h.SenderSize = 512;
    std::memcpy(b.data(), &h, sizeof h);
    std::memcpy(b.data() + 32, w, sizeof w);
    EXPECT_EQ(hwio::ioctl(fd, aacabi::FSACTL_SENDFIB, b.data()), 0);
    return b;
  }
  // One container request: VM, subcommand, params, reply length; the reply block.
  std::vector<uint8_t> Container(int fd, uint32_t vm, uint32_t sub, uint32_t p1 = 0, uint32_t handle = 0,
                                 uint32_t piece = 0, uint32_t replyLength = 0) {
    return Request(fd, {vm, sub, p1, 0, 0, handle, piece, replyLength});
  }
  // One AIF request (FIB 700): its words; the reply block.
  std::vector<uint8_t> Aif(int fd, std::initializer_list<uint32_t> words) {
    std::vector<uint8_t> b(512, 0);
    aacabi::FibHeader h{};
    h.XferState = 33;
    h.Command = 700;
    h.StructType = 1;
    h.Size = 68;
    h.SenderSize = 512;
    std::memcpy(b.data(), &h, sizeof h);
    size_t at = 32;
    for (uint32_t w : words) {
      std::memcpy(b.data() + at, &w, 4);
      at += 4;
    }
    EXPECT_EQ(hwio::ioctl(fd, aacabi::FSACTL_SENDFIB, b.data()), 0);
    return b;
  }
  static uint32_t Word(const std::vector<uint8_t>& b, size_t payloadOffset) {
    uint32_t v;
    std::memcpy(&v, b.data() + 32 + payloadOffset, 4);
    return v;
  }
};

// The default system's FSA controllers are the two-controller scenario's, kept
// as a copy (scenarios include nothing): the copy must not drift.
TEST(FsaScenarios, TheDefaultScenarioCarriesTheTwoControllerSection) {
  auto section = [](const char* path) {
    std::ifstream in(path);
    EXPECT_TRUE(in.good()) << path;
    const nlohmann::json scenario = nlohmann::json::parse(in, nullptr, false);
    EXPECT_FALSE(scenario.is_discarded()) << path;
    return scenario.is_object() ? scenario.at("families").at("fsa") : nlohmann::json();
  };
  const nlohmann::json two = section(FSA_TWO_SCENARIO);
  ASSERT_EQ(two.at("adapters").size(), 2u);
  EXPECT_EQ(section(FSA_DEFAULT_SCENARIO), two);
}

TEST_F(FsaModelTest, TheDefaultScenarioHasAnAdapterWithDisksAndABattery) {
  ASSERT_TRUE(m_Sim.BootFile(FSA_DEFAULT_SCENARIO));
  ASSERT_TRUE(Model());
  ASSERT_GE(Model()->adapters(), 1u);
  simfsa::Adapter a = Model()->adapter(0);
  EXPECT_FALSE(a.disks.empty());
  EXPECT_TRUE(a.batteryPresent);
  EXPECT_TRUE(m_Sim.System().exists("/dev/aac0"));
  EXPECT_NE(m_Sim.System().read_file("/proc/devices").find("aac"), std::string::npos);
  EXPECT_EQ(m_Sim.System().read_file("/sys/class/scsi_host/host" + std::to_string(a.scsiHost) + "/proc_name"),
            "aacraid\n");
}

TEST_F(FsaModelTest, LongContainerRepliesComeInPieces) {
  ASSERT_TRUE(m_Sim.Boot(nlohmann::json{{"families", {{"fsa", {{"adapters", {{{"nvram_bytes", 900}}}}}}}}}));
  int fd = hwio::open("/dev/aac0", O_RDWR, 0);
  ASSERT_GE(fd, 0);
  auto first = Container(fd, 2, 95);
  EXPECT_EQ(Word(first, 0), 0u);
  EXPECT_EQ(Word(first, 4), 95u);
  EXPECT_EQ(Word(first, 8), 201u);
  EXPECT_EQ(Word(first, 12), 900u);
  EXPECT_EQ(Word(first, 16), 213u);
  uint32_t handle = Word(first, 20);
  std::vector<uint8_t> got;
  for (uint32_t i = 0; i < 3; ++i) {
    auto piece = Container(fd, 2, 83, 0, handle, i);
    EXPECT_EQ(Word(piece, 4), 83u);
    size_t n = i < 2 ? 432 : 36;
    got.insert(got.end(), piece.begin() + 64, piece.begin() + 64 + n);
  }
  auto close = Container(fd, 2, 84, 0, handle);
  EXPECT_EQ(Word(close, 8), 198u);
  EXPECT_EQ(got, Model()->adapter(0).nvram);
  // A short reply comes whole.
  auto serial = Container(fd, 2, 13);
  EXPECT_EQ(Word(serial, 8), 0u);
  EXPECT_EQ(std::memcmp(serial.data() + 64, Model()->adapter(0).serial8, 8), 0);
  // An unknown subcommand answers 37.
  EXPECT_EQ(Word(Container(fd, 2, 250), 8), 37u);
  hwio::close(fd);
}

TEST_F(FsaModelTest, ScriptsAndAifQueues) {
  ASSERT_TRUE(m_Sim.Boot(nlohmann::json{{"families", {{"fsa", {{"adapters", {nlohmann::json::object()}}}}}}}));
  int fd = hwio::open("/dev/aac0", O_RDWR, 0);
  ASSERT_GE(fd, 0);
  simfsa::Script s;
  s.command = 500;
  s.vm = 2;
  s.subcommand = 13;
  s.status = 219;
  Model()->add_script(s);
  EXPECT_EQ(Word(Container(fd, 2, 13), 8), 219u);
  EXPECT_EQ(Word(Container(fd, 2, 13), 8), 0u);  // once only
  auto log = Model()->fib_log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].vm, 2u);
  EXPECT_EQ(log[0].subcommand, 13u);
  EXPECT_EQ(log[0].status, 219u);
  EXPECT_NE(log[0].text.find("cmd=500"), std::string::npos);

  uint32_t r1 = 0, r2 = 0;
  ASSERT_EQ(hwio::ioctl(fd, aacabi::FSACTL_OPEN_GET_ADAPTER_FIB, &r1), 0);
  ASSERT_EQ(hwio::ioctl(fd, aacabi::FSACTL_OPEN_GET_ADAPTER_FIB, &r2), 0);
  EXPECT_NE(r1, r2);
  EXPECT_EQ(Model()->inject_aif(0, 2, {1, 2, 3}), 2u);
  uint8_t fib[512];
  aacabi::AifNextRequest req{r1, 0, uint64_t(reinterpret_cast<uintptr_t>(fib))};
  EXPECT_EQ(hwio::ioctl(fd, aacabi::FSACTL_GET_NEXT_ADAPTER_FIB, &req), 0);
  EXPECT_EQ(fib[32], 2);
  EXPECT_EQ(hwio::ioctl(fd, aacabi::FSACTL_GET_NEXT_ADAPTER_FIB, &req), -1);
  EXPECT_EQ(errno, EAGAIN);
  req.handle = r2;
  EXPECT_EQ(hwio::ioctl(fd, aacabi::FSACTL_GET_NEXT_ADAPTER_FIB, &req), 0);  // its own copy
  EXPECT_EQ(hwio::ioctl(fd, aacabi::FSACTL_CLOSE_GET_ADAPTER_FIB, reinterpret_cast<void*>(uintptr_t(r1))), 0);
  EXPECT_EQ(hwio::ioctl(fd, aacabi::FSACTL_CLOSE_GET_ADAPTER_FIB, reinterpret_cast<void*>(uintptr_t(r1))), -1);
  EXPECT_EQ(hwio::ioctl(fd, 0x4299, fib), -1);
  EXPECT_EQ(errno, ENOTTY);
  hwio::close(fd);
}

// A running task reports its progress to the readers when its whole percent
// moves and when it ends, not at every tick of the clock: 1000 ticks at 10 a
// second, stepped a tenth of a second at a time, give 100 reports, the last
// the end (status 1 at 1000).
TEST_F(FsaModelTest, TasksReportProgressByWholePercents) {
  ASSERT_TRUE(m_Sim.Boot(nlohmann::json{{"families", {{"fsa", {{"adapters", {nlohmann::json::object()}}}}}}}));
  int fd = hwio::open("/dev/aac0", O_RDWR, 0);
  ASSERT_GE(fd, 0);
  uint32_t reader = 0;
  ASSERT_EQ(hwio::ioctl(fd, aacabi::FSACTL_OPEN_GET_ADAPTER_FIB, &reader), 0);
  const uint32_t task = Model()->start_task(0, 107, 0, 1000);
  std::vector<std::vector<uint32_t>> reports;  // status, current tick
  uint8_t fib[512];
  aacabi::AifNextRequest req{reader, 0, uint64_t(reinterpret_cast<uintptr_t>(fib))};
  for (int step = 0; step < 1050; ++step) {
    m_Sim.Clock().advance_ms(100);
    while (hwio::ioctl(fd, aacabi::FSACTL_GET_NEXT_ADAPTER_FIB, &req) == 0) {
      uint32_t w[9];
      ASSERT_EQ(fib[32], 2);  // a job-progress AIF with one report
      std::memcpy(w, fib + 40, sizeof w);
      ASSERT_EQ(w[0], task);
      reports.push_back({w[4], w[6]});
    }
  }
  ASSERT_EQ(reports.size(), 100u);
  EXPECT_EQ(reports[0], (std::vector<uint32_t>{102, 10}));
  EXPECT_EQ(reports[49], (std::vector<uint32_t>{102, 500}));
  EXPECT_EQ(reports[99], (std::vector<uint32_t>{1, 1000}));
  hwio::close(fd);
}

// The controller starts a task of its own later, and another ends between
// the list that names it and the next request.
TEST_F(FsaModelTest, TasksStartLaterOrEndOnceListed) {
  ASSERT_TRUE(m_Sim.Boot(nlohmann::json{
      {"families",
       {{"fsa",
         {{"adapters",
           {{{"tasks",
              {{"list", {{{"code", 400}, {"start_ms", 1000}}, {{"code", 106}, {"ends_when_listed", true}}}}}}}}}}}}}}));
  int fd = hwio::open("/dev/aac0", O_RDWR, 0);
  ASSERT_GE(fd, 0);
  auto listed = [&] {
    auto b = Aif(fd, {100});
    uint16_t size;
    std::memcpy(&size, b.data() + 8, 2);
    std::vector<uint32_t> ids;
    for (size_t i = 0; 40 + 16 * i < size; ++i) ids.push_back(Word(b, 8 + 16 * i));
    return ids;
  };
  EXPECT_EQ(Word(Aif(fd, {103, 1}), 4), 4u);  // not started: no such task
  EXPECT_EQ(Word(Aif(fd, {103, 2}), 4), 1u);
  EXPECT_EQ(listed(), (std::vector<uint32_t>{2}));
  EXPECT_EQ(Word(Aif(fd, {103, 2}), 4), 5u);  // ended once listed
  m_Sim.Clock().advance_ms(999);
  EXPECT_EQ(listed(), (std::vector<uint32_t>{}));
  m_Sim.Clock().advance_ms(1);
  EXPECT_EQ(listed(), (std::vector<uint32_t>{1}));
  auto details = Aif(fd, {103, 1});
  EXPECT_EQ(Word(details, 4), 1u);
  EXPECT_EQ(Word(details, 8 + 16), 102u);  // running
  hwio::close(fd);
}

TEST_F(FsaModelTest, BadSectionsAreRefused) {
  for (
      const char* bad :
      {R"({"families": {"fsa": {"adapters": [{"colour": 1}]}}})", R"({"families": {"fsa": {"major": "x"}}})",
       R"({"families": {"fsa": {"adapters": [{"disks": [{"bus": 999}]}]}}})",
       R"({"families": {"fsa": {"adapters": [{"config": {"containers": [{"label": "seventeen letters"}]}}]}}})",
       R"({"families": {"fsa": {"adapters": [{"battery": {"status": "flat"}}]}}})",
       R"({"families": {"fsa": {"adapters": [{"tasks": {"list": [{"start_ms": -1}]}}]}}})",
       R"({"families": {"fsa": {"adapters": [{"tasks": {"list": [{"ends_when_listed": 2}]}}]}}})",
       R"({"families": {"fsa": {"adapters": [{"tasks": {"list": [{"start_in": 5}]}}]}}})",
       R"({"families": {"fsa": {"adapters": [{}], "actions": [{"at_ms": 1, "do": "remove_controller", "controller": 1}]}}})",
       R"({"families": {"fsa": {"adapters": [{}], "actions": [{"at_ms": 1, "do": "remove_controller", "bus": 0}]}}})",
       R"({"families": {"fsa": {"adapters": [{}], "actions": [{"at_ms": 1, "do": "pull_disk"}]}}})"}) {
    EXPECT_THROW(sim::System::from_text(bad), sim::ScenarioError) << bad;
  }
}

// A controller taken out on the simulated clock leaves as a hot removal
// does: its SCSI host and node go, and a descriptor still open on it fails;
// the other controller stays.
TEST_F(FsaModelTest, ATimedActionTakesAControllerOut) {
  ASSERT_TRUE(m_Sim.Boot(
      nlohmann::json{{"families",
                      {{"fsa",
                        {{"adapters", {nlohmann::json::object(), nlohmann::json::object()}},
                         {"actions", {{{"at_ms", 5000}, {"do", "remove_controller"}, {"controller", 1}}}}}}}}}));
  const std::string host = "/sys/class/scsi_host/host" + std::to_string(Model()->adapter(1).scsiHost);
  int fd = hwio::open("/dev/aac1", O_RDWR, 0);
  ASSERT_GE(fd, 0);
  m_Sim.Clock().advance_ms(4999);
  EXPECT_FALSE(Model()->adapter_removed(1));
  EXPECT_EQ(Word(Container(fd, 2, 1), 8), 1u);

  m_Sim.Clock().advance_ms(1);
  EXPECT_TRUE(Model()->adapter_removed(1));
  EXPECT_FALSE(m_Sim.System().exists("/dev/aac1"));
  EXPECT_FALSE(m_Sim.System().exists(host));
  EXPECT_LT(hwio::open("/dev/aac1", O_RDWR, 0), 0);
  std::vector<uint8_t> b(512, 0);
  EXPECT_EQ(hwio::ioctl(fd, aacabi::FSACTL_SENDFIB, b.data()), -1);
  EXPECT_EQ(errno, ENODEV);
  hwio::close(fd);

  EXPECT_FALSE(Model()->adapter_removed(0));
  int other = hwio::open("/dev/aac0", O_RDWR, 0);
  ASSERT_GE(other, 0);
  EXPECT_EQ(Word(Container(other, 2, 1), 8), 1u);
  hwio::close(other);
}

}  // namespace

// The OEM id (193) and the SCSI method (64) are the replies' first parameter,
// which the transport hands back through the status word.
TEST_F(FsaModelTest, TheOemIdAndTheScsiMethodAreTheReplysStatusWord) {
  ASSERT_TRUE(m_Sim.Boot(
      nlohmann::json{{"families", {{"fsa", {{"adapters", {{{"services", {{"oem_id", 9}, {"scsi_method", 3}}}}}}}}}}}));
  int fd = hwio::open("/dev/aac0", O_RDWR, 0);
  ASSERT_GE(fd, 0);
  const auto oem = Container(fd, 2, 193);
  EXPECT_EQ(Word(oem, 0), 0u);
  EXPECT_EQ(Word(oem, 4), 193u);
  EXPECT_EQ(Word(oem, 8), 9u);
  EXPECT_EQ(Word(Container(fd, 2, 64), 8), 3u);
  hwio::close(fd);
}

// SES page 10 (additional element status) describes each slot's disk by the
// SAS addresses its phys report themselves, and no two disks of a system share
// an address, so enclosures match their drives by address.
TEST_F(FsaModelTest, SesSlotsNameTheirDisksBySasAddressesNoOtherDiskHas) {
  ASSERT_TRUE(m_Sim.BootFile(FSA_TWO_SCENARIO));
  std::set<uint64_t> seen;
  size_t phys = 0;
  for (unsigned a = 0; a < Model()->adapters(); ++a)
    for (const simfsa::Disk& d : Model()->adapter(a).disks)
      for (unsigned i = 0; i < 2; ++i, ++phys) seen.insert(d.sasAddress(i));
  EXPECT_EQ(seen.size(), phys);

  int fd = hwio::open("/dev/aac0", O_RDWR, 0);
  ASSERT_GE(fd, 0);
  // Enclosure 0's page 10 (SES page operation 100, 8194), in one piece.
  const std::vector<uint8_t> b = Request(fd, {12, (100u << 16) | 8194, 0, 10, 0, 0, 0, 432});
  ASSERT_EQ(Word(b, 8), 0u);
  hwio::close(fd);
  const uint8_t* page = b.data() + 64;
  ASSERT_EQ(page[0], 10);
  const simfsa::Adapter ad = Model()->adapter(0);
  size_t at = 8;
  for (unsigned slot = 0; slot < 4; ++slot) {
    SCOPED_TRACE(slot);
    const uint8_t* e = page + at;
    EXPECT_EQ(e[0], 0x16);  // EIP, SAS
    EXPECT_EQ(e[3], slot);
    ASSERT_EQ(e[4], 2);  // the disk's two phys
    const simfsa::Disk* disk = nullptr;
    for (const simfsa::Disk& d : ad.disks)
      if (d.bus == 0 && d.target == slot) disk = &d;
    ASSERT_TRUE(disk);
    for (unsigned i = 0; i < 2; ++i) {
      uint64_t sas = 0;
      for (int k = 0; k < 8; ++k) sas = sas << 8 | e[8 + 28 * i + 12 + k];
      EXPECT_EQ(sas, disk->sasAddress(i));
    }
    at += e[1] + 2;
  }
}

// The model answers from a request and a reply it keeps between requests, and
// keeps the room of finished continued transfers for the next ones: whatever
// came before, every answer is the one a freshly booted controller gives.
TEST_F(FsaModelTest, AnAnswerDoesNotDependOnTheRequestsBeforeIt) {
  struct Ask {
    uint32_t sub, p1, replyLength;
  };
  const std::vector<Ask> asks = {{178, 0, 1108}, {167, 0, 0}, {13, 0, 0},   {178, 9, 1108}, {87, 0, 0},
                                 {213, 3, 420},  {95, 0, 0},  {130, 0, 16}, {212, 0, 8192}, {96, 5, 100},
                                 {250, 0, 0},    {4, 0, 0},   {240, 1, 0},  {240, 2, 0},    {5, 1, 708},
                                 {63, 0, 0},     {194, 0, 0}, {219, 0, 0},  {178, 77, 1108}};
  auto boot = [&] {
    m_Sim.Shutdown();
    EXPECT_TRUE(m_Sim.BootFile(FSA_TWO_SCENARIO));
    // A handler of the returning form: data for odd words, none for even.
    Model()->register_container(2, 240, [](unsigned, const simfsa::ContainerRequest& q) {
      simfsa::ContainerReply r;
      r.status = q.params[0];
      r.word3 = 5;
      if (q.params[0] % 2) r.data.assign({1, 2, 3});
      return r;
    });
    return hwio::open("/dev/aac0", O_RDWR, 0);
  };
  // The reply block, a continued transfer's handle left out and its pieces
  // read and appended (the transfer closed unless asked to stay open).
  auto answer = [&](int fd, const Ask& a) {
    std::vector<uint8_t> b = Container(fd, 2, a.sub, a.p1, 0, 0, a.replyLength);
    if (Word(b, 8) != 201) return b;
    const uint32_t handle = Word(b, 20), total = Word(b, 12);
    std::memset(b.data() + 32 + 20, 0, 4);
    for (uint32_t piece = 0; piece * 432 < total; ++piece) {
      std::vector<uint8_t> got = Container(fd, 2, 83, 0, handle, piece);
      EXPECT_EQ(Word(got, 8), 201u);
      b.insert(b.end(), got.begin() + 64, got.begin() + 64 + Word(got, 12));
    }
    EXPECT_EQ(Word(Container(fd, 2, 84, 0, handle), 8), 198u);
    return b;
  };
  std::vector<std::vector<uint8_t>> first;
  for (const Ask& a : asks) {
    int fd = boot();
    ASSERT_GE(fd, 0);
    first.push_back(answer(fd, a));
    hwio::close(fd);
  }
  int fd = boot();
  ASSERT_GE(fd, 0);
  for (int round = 0; round < 2; ++round)
    for (size_t k = 0; k < asks.size(); ++k) {
      const size_t i = round == 0 ? k : asks.size() - 1 - k;
      EXPECT_EQ(answer(fd, asks[i]), first[i]) << "subcommand " << asks[i].sub << " word " << asks[i].p1;
    }
  // Transfers open side by side, finished in another order than opened, and
  // one opened after them in a finished one's room.
  std::vector<uint8_t> one = Container(fd, 2, 178, 0, 0, 0, 1108), two = Container(fd, 2, 178, 9, 0, 0, 1108);
  ASSERT_EQ(Word(one, 8), 201u);
  ASSERT_EQ(Word(two, 8), 201u);
  auto drain = [&](const std::vector<uint8_t>& opened) {
    std::vector<uint8_t> b = opened;
    std::memset(b.data() + 32 + 20, 0, 4);
    for (uint32_t piece = 0; piece * 432 < Word(opened, 12); ++piece) {
      std::vector<uint8_t> got = Container(fd, 2, 83, 0, Word(opened, 20), piece);
      b.insert(b.end(), got.begin() + 64, got.begin() + 64 + Word(got, 12));
    }
    EXPECT_EQ(Word(Container(fd, 2, 84, 0, Word(opened, 20)), 8), 198u);
    return b;
  };
  EXPECT_EQ(drain(two), first[3]);
  std::vector<uint8_t> three = Container(fd, 2, 5, 1, 0, 0, 708);
  EXPECT_EQ(drain(one), first[0]);
  EXPECT_EQ(drain(three), first[14]);
  EXPECT_EQ(Word(Container(fd, 2, 83, 0, Word(one, 20), 0), 8), 37u);  // a closed transfer is gone
  hwio::close(fd);
}

// Requests from several threads at once, each on its own descriptor: each
// gets its own answer, long ones continued in pieces among the others.
TEST_F(FsaModelTest, RequestsFromSeveralThreadsGetTheirOwnAnswers) {
  ASSERT_TRUE(m_Sim.BootFile(FSA_TWO_SCENARIO));
  auto read = [&](int fd, uint32_t sub, uint32_t p1, uint32_t replyLength) {
    std::vector<uint8_t> b = Container(fd, 2, sub, p1, 0, 0, replyLength);
    if (Word(b, 8) != 201) return b;
    std::vector<uint8_t> data;
    for (uint32_t piece = 0; piece * 432 < Word(b, 12); ++piece) {
      std::vector<uint8_t> got = Container(fd, 2, 83, 0, Word(b, 20), piece);
      data.insert(data.end(), got.begin() + 64, got.begin() + 64 + Word(got, 12));
    }
    Container(fd, 2, 84, 0, Word(b, 20));
    return data;
  };
  const int fd0 = hwio::open("/dev/aac0", O_RDWR, 0);
  ASSERT_GE(fd0, 0);
  const std::vector<uint8_t> record0 = read(fd0, 178, 0, 1108), record9 = read(fd0, 178, 9, 1108);
  const std::vector<uint8_t> serial = read(fd0, 13, 0, 0);
  hwio::close(fd0);
  ASSERT_EQ(record0.size(), 1108u);
  ASSERT_NE(record0, record9);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      const int fd = hwio::open("/dev/aac0", O_RDWR, 0);
      for (int i = 0; i < 40; ++i) {
        const bool nine = (i + t) % 2 != 0;
        if (read(fd, 178, nine ? 9 : 0, 1108) != (nine ? record9 : record0)) ++wrong;
        if (read(fd, 13, 0, 0) != serial) ++wrong;
      }
      hwio::close(fd);
    });
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}
