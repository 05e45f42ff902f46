// Test helpers: an in-process spy server and a way to run client code in a
// fresh process (the client keeps its state process-wide).
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "child_process.h"
#include "sim/spy_server.h"
#include "spy/spyclient.h"

namespace spytest {

inline std::string address(uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

// A server on a free loopback port, with the clock held still.
inline std::unique_ptr<spysim::SpyServer> startServer(spysim::SpyModel model = spysim::defaultModel(),
                                                      uint16_t port = 0) {
  auto server = std::make_unique<spysim::SpyServer>(std::move(model));
  std::string error;
  EXPECT_TRUE(server->start(port, &error)) << error;
  server->setAutoAdvance(false);
  return server;
}

// Runs a case of the helper program spyclient_child (see there) in a
// process of its own and returns its exit status (or 128 + the signal that
// ended it). No test forks itself: its server threads would be copied into
// a child that can then hang on a lock one of them held.
inline int runChild(const std::string& name, const std::string& argument) {
  simtest::ChildProcess child({SPYCLIENT_CHILD, name, argument});
  EXPECT_TRUE(child.started());
  return child.wait();
}

}  // namespace spytest
