// The spy port 127.0.0.1:5554 as the client dials it. Each client runs in a
// helper process with a simulated system of its own, whose spy server sits
// on a free port that the system maps 5554 to: no test needs the real port,
// and tests side by side never meet.
#include <gtest/gtest.h>
#include <string.h>

#include <set>
#include <sstream>
#include <vector>

#include "spytest.h"

namespace {

struct Frame {
  unsigned opcode = 0, pid = 0;
  std::string header;  // hex
  size_t payload = 0;
};

// The "frame ..." lines a system-* case prints; other lines are kept in rest.
std::vector<Frame> readFrames(simtest::ChildProcess& child, std::vector<std::string>* rest = nullptr) {
  std::vector<Frame> frames;
  std::string line;
  while (child.read_line(line)) {
    std::istringstream in(line);
    std::string word;
    in >> word;
    if (word != "frame") {
      if (rest) rest->push_back(line);
      continue;
    }
    Frame f;
    in >> f.opcode >> f.pid >> f.header >> f.payload;
    frames.push_back(f);
  }
  return frames;
}

std::string hex(const uint8_t* p, size_t n) {
  std::string out;
  char b[3];
  for (size_t i = 0; i < n; ++i) {
    snprintf(b, sizeof b, "%02x", p[i]);
    out += b;
  }
  return out;
}

TEST(SpyDefaultPort, EveryAcceptedAddressFormRegistersWithTheExactHeader) {
  const uint8_t expected[44] = {
      0,  0, 0,    0,                   // no text answer
      0,  0, 0,    0,                   // process id (compared apart)
      2,  0, 0x15, 0xB2, 127, 0, 0, 1,  // family 2, port 5554, 127.0.0.1
      0,  0, 0,    0,    0,   0, 0, 0,  // eight zero bytes
      1,  0, 0,    0,                   // sequence number 1
      10, 0, 0,    0,                   // opcode 10
      0,  0, 0,    0,                   // no payload
      0,  0, 0,    0,                   // status not set
      1,  0, 0,    0,                   // value 1
  };
  for (const char* form : {"127.0.0.1:5554", ":5554", "127.0.0.1:", ":", "", "(null)"}) {
    SCOPED_TRACE(form);
    simtest::ChildProcess child({SPYCLIENT_CHILD, "system-register", form});
    ASSERT_TRUE(child.started());
    auto frames = readFrames(child);
    EXPECT_EQ(child.wait(), 0);
    ASSERT_EQ(frames.size(), 1u);
    const Frame& f = frames[0];
    EXPECT_EQ(f.opcode, 10u);
    EXPECT_EQ(static_cast<pid_t>(f.pid), child.pid());
    std::string header = f.header;
    ASSERT_EQ(header.size(), 88u);
    header.replace(8, 8, "00000000");
    EXPECT_EQ(header, hex(expected, sizeof expected));
    EXPECT_EQ(f.payload, 0u);
  }
}

// Two clients at once, each registered with the server of its own system
// through 5554, each seen by its own server only.
TEST(SpyDefaultPort, TwoSystemsSideBySideEachReachTheirOwnServer) {
  simtest::ChildProcess one({SPYCLIENT_CHILD, "system-parallel"});
  simtest::ChildProcess two({SPYCLIENT_CHILD, "system-parallel"});
  ASSERT_TRUE(one.started());
  ASSERT_TRUE(two.started());
  std::string a, b;
  ASSERT_TRUE(one.read_line(a)) << "status " << one.wait();
  ASSERT_TRUE(two.read_line(b)) << "status " << two.wait();
  // Both are registered now, each with a server on a port of its own.
  unsigned portA = 0, portB = 0;
  ASSERT_EQ(sscanf(a.c_str(), "registered %u", &portA), 1) << a;
  ASSERT_EQ(sscanf(b.c_str(), "registered %u", &portB), 1) << b;
  EXPECT_NE(portA, portB);
  EXPECT_NE(portA, 5554u);
  one.write_line("go");
  two.write_line("go");
  for (auto* child : {&one, &two}) {
    auto frames = readFrames(*child);
    EXPECT_EQ(child->wait(), 0);
    std::vector<unsigned> opcodes;
    for (const auto& f : frames) {
      opcodes.push_back(f.opcode);
      EXPECT_EQ(static_cast<pid_t>(f.pid), child->pid());
      EXPECT_EQ(f.header.substr(16, 16), "020015b27f000001");  // dialled 127.0.0.1:5554
    }
    EXPECT_EQ(opcodes, (std::vector<unsigned>{10, 207, 11}));
  }
}

}  // namespace
