// The spy server as a family of the simulator core: scenario section "spy"
// (the model's JSON section plus "port", default 0 = a free port) starts a
// SpyServer for the life of the simulated system, and the system maps
// 127.0.0.1:5554 to it, so a client above the seam reaches it on the spy
// port; its activities follow the system's clock.
#pragma once

#include <memory>

#include <sim/core.h>

#include "sim/spy_server.h"

namespace spysim {

class __attribute__((visibility("default"))) SpyFamily : public sim::Family {
 public:
  SpyFamily(sim::System& system, const nlohmann::json& section);
  ~SpyFamily() override;
  SpyServer& server() { return *m_server; }
  // False when the port could not be taken (the reason went to stderr).
  bool serving() const { return m_serving; }

 private:
  sim::System& m_system;
  std::unique_ptr<SpyServer> m_server;
  int m_tick = -1;
  bool m_serving = false;
  bool m_mapped = false;
};

}  // namespace spysim
