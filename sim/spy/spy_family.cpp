// The spy server as the simulator core's family "spy".
#include "sim/spy_family.h"

#include <cstdio>

#include <nlohmann/json.hpp>

namespace spysim {

namespace {
constexpr uint16_t kSpyPort = 5554;
}

SpyFamily::SpyFamily(sim::System& system, const nlohmann::json& section) : m_system(system) {
  SpyModel model;
  // A free port unless the section names one: connects to 5554 from above
  // the seam reach it, so systems side by side each have their own server.
  uint16_t port = 0;
  std::vector<Fault> faults;
  try {
    model = section.is_null() ? defaultModel() : modelFromJson(section);
    faults = faultsFromJson(section);
    if (section.is_object() && section.contains("port")) {
      // A fraction would be cut (one past long's range is undefined).
      const nlohmann::json& v = section["port"];
      if (!v.is_number_integer() || (!v.is_number_unsigned() && v.get<long long>() < 0) ||
          v.get<unsigned long long>() > 65535)
        throw std::runtime_error("spy: \"port\" is not a port number");
      long p = v.get<long>();
      port = static_cast<uint16_t>(p);
    }
  } catch (const std::exception& e) {
    throw sim::ScenarioError(e.what());
  }
  m_server = std::make_unique<SpyServer>(std::move(model));
  m_server->setAutoAdvance(false);
  m_server->setLogLimit(m_system.log_limit());
  for (const Fault& f : faults) m_server->addFault(f);
  // A fault's "at_ms" and "until_ms" are scenario time, as the other families'.
  sim::Clock* clock = &m_system.clock();
  const int64_t origin = clock->steady_ms();
  m_server->setClock([clock, origin] { return clock->steady_ms() - origin; });
  std::string error;
  m_serving = m_server->start(port, &error);
  // Another server on the port must not take the rest of the system down.
  if (!m_serving) fprintf(stderr, "spy: cannot listen on 127.0.0.1:%u: %s\n", port, error.c_str());
  if (m_serving && m_server->port() != kSpyPort) {
    m_system.map_port(kSpyPort, m_server->port());
    m_mapped = true;
  }
  SpyServer* server = m_server.get();
  m_tick = m_system.clock().on_tick(
      [server](int64_t, int64_t delta) { server->withModel([delta](SpyModel& m) { m.advance(delta); }); });
}

SpyFamily::~SpyFamily() {
  if (m_mapped) m_system.unmap_port(kSpyPort);
  m_system.clock().remove_tick(m_tick);
  m_server->stop();
}

namespace {
sim::FamilyRegistrar registrar("spy",
                               [](sim::System& s, const nlohmann::json& section) -> std::shared_ptr<sim::Family> {
                                 return std::make_shared<SpyFamily>(s, section);
                               });
}  // namespace

}  // namespace spysim
