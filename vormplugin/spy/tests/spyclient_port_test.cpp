// Registration through every accepted form of the server address, against
// the server on the default port 127.0.0.1:5554, down to the header bytes.
#include <gtest/gtest.h>
#include <string.h>

#include "spytest.h"

namespace {

TEST(SpyDefaultPort, EveryAcceptedAddressFormRegistersWithTheExactHeader) {
  auto server = spytest::startServer(spysim::defaultModel(), SPY_DEFAULT_PORT);
  ASSERT_EQ(server->port(), SPY_DEFAULT_PORT);
  const char* forms[] = {"127.0.0.1:5554", ":5554", "127.0.0.1:", ":", "", nullptr};
  for (const char* form : forms) {
    SCOPED_TRACE(form ? form : "(null)");
    server->clearLog();
    int rc = spytest::inChild([&] {
      if (init_Talk2Spy(form) != 0) return 10;
      if (!IsRegistered || giRegisterType != 2) return 11;
      if (Communication.kind != SPY_CLIENT_KIND) return 12;
      return 0;
    });
    EXPECT_EQ(rc, 0);
    auto frames = server->frames();
    ASSERT_EQ(frames.size(), 1u);
    const auto& f = frames[0];
    const uint8_t expected[44] = {
        0, 0, 0, 0,                          // no text answer
        0, 0, 0, 0,                          // process id (checked below)
        2, 0, 0x15, 0xB2, 127, 0, 0, 1,      // family 2, port 5554, 127.0.0.1
        0, 0, 0, 0, 0, 0, 0, 0,              // eight zero bytes
        1, 0, 0, 0,                          // sequence number 1
        10, 0, 0, 0,                         // opcode 10
        0, 0, 0, 0,                          // no payload
        0, 0, 0, 0,                          // status not set
        1, 0, 0, 0,                          // value 1
    };
    uint8_t header[44];
    memcpy(header, f.header, sizeof header);
    EXPECT_NE(f.processId, 0u);
    EXPECT_NE(f.processId, static_cast<uint32_t>(getpid()));
    memset(header + 4, 0, 4);
    EXPECT_EQ(0, memcmp(header, expected, sizeof expected));
    EXPECT_TRUE(f.payload.empty());
  }
}

TEST(SpyDefaultPort, ProcessRegistrationUsesTheFormattedAddress) {
  auto server = spytest::startServer(spysim::defaultModel(), SPY_DEFAULT_PORT);
  char address[32];
  snprintf(address, sizeof address, "127.0.0.1:%d", 5554);
  int rc = spytest::inChild([&] {
    if (init_Talk2Spy_process(address) != 0) return 10;
    if (giRegisterType != 1) return 11;
    if (spy__get_ControllersNumber() != 1) return 12;
    return 0;
  });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(server->frameCount(SPY_REGISTER), 1u);
}

}  // namespace
