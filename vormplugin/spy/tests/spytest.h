// Test helpers: an in-process spy server and a way to run client code in a
// fresh child process (the client keeps its state process-wide).
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "spy/spyclient.h"
#include "spyserver/spyserver.h"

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

// Runs `body` in a forked child and returns its exit status (or 128 + the
// signal that ended it). The child's checks report through the status.
inline int inChild(const std::function<int()>& body) {
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int rc = body();
    fflush(nullptr);
    _exit(rc);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace spytest
