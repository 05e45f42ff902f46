// One rescan of the FSA plug-in front: the snapshot read from the library
// tree (ScanSystem), the comparison with the previous snapshot
// (HandleDataChanges) and the task evaluation (HandleTaskChanges), over a
// generated system of 8 controllers at full size (128 drives and 64 logical
// drives each) and at a tenth of it, with a few changes between the two
// snapshots. Reported per object (controllers, channels, drives, logical
// drives).
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include "Front.h"
#include "FsaLib.h"
#include "FsaxFake.h"
#include "vztest/simulation.h"

namespace {

std::string frontBenchConfig(int controllers, int drives, int logicalDrives) {
  std::string t = "<Rivlib><System numControllers=\"" + std::to_string(controllers) + "\">";
  for (int c = 0; c < controllers; ++c) {
    t += "<Controller controllerID=\"" + std::to_string(c) +
         "\" controllerType=\"1\" maxChannels=\"4\" maxTargetID=\"127\" maxTotalLogicalDrives=\"" +
         std::to_string(logicalDrives) + "\" vendor=\"FSA\" model=\"M\">";
    for (int ch = 0; ch < 4; ++ch) {
      t += "<Channel typeName=\"SasChannel\" channelID=\"" + std::to_string(ch) + "\" channelSpeed=\"7\">";
      for (int d = ch; d < drives; d += 4)
        t += "<HardDrive deviceID=\"" + std::to_string(d) + "\" deviceType=\"0\" vendor=\"VEND\" model=\"DISK\" " +
             "deviceState=\"1\" numBlocks=\"286749488\" scsiID=\"" + std::to_string(d) + "\"/>";
      t += "</Channel>";
    }
    for (int l = 0; l < logicalDrives; ++l) {
      t += "<LogicalDrive logicalDriveID=\"" + std::to_string(l) +
           "\" state=\"2\" raidLevel=\"1\" dataSpace=\"1000000\" logicalName=\"LD" + std::to_string(l) + "\">";
      for (int k = 0; k < 2; ++k) {
        const int d = (2 * l + k) % drives;
        t += "<Chunk channelID=\"" + std::to_string(d % 4) + "\" deviceID=\"" + std::to_string(d) +
             "\" startBlock=\"128\" numBlocks=\"1000000\" logicalDriveID=\"" + std::to_string(l) + "\"/>";
      }
      t += "</LogicalDrive>";
    }
    t += "</Controller>";
  }
  return t + "</System></Rivlib>";
}

void BM_FrontRescan(benchmark::State& state) {
  vztest::Simulation sim;
  if (!sim.Boot({{"procdir", "/opt/suite/sbin"}})) {
    state.SkipWithError("no simulated system");
    return;
  }
  std::filesystem::create_directories(sim.System().sandbox() + "/var/lock");
  const int drives = static_cast<int>(state.range(0)), logicalDrives = static_cast<int>(state.range(1));
  const std::string config = frontBenchConfig(8, drives, logicalDrives);
  std::vector<char> text(config.size() + 1);
  std::memcpy(text.data(), config.c_str(), config.size() + 1);
  System root;
  SimpleXmlParser parser(text.data(), config.size());
  while (parser.parseNext())
    if (std::strcmp(parser.getElementName(), "Controller") == 0 && (parser.getEvent() & SimpleXmlParser::startTag))
      root.addChild(new FsaAdapter(parser));
  fsaxfake::reset();
  FsaLib lib;
  using namespace NAMESPACE_ZendrixRivlibFSA;
  IQUORAPI_IMPL plugin;
  plugin.m_Lib = &lib;
  plugin.m_System = &root;
  plugin.m_AdapterCount = 8;
  // The previous snapshot: the same system with some changes (a drive gone,
  // a logical drive renamed and degraded, a channel paused per controller).
  CRivlib* previous = nullptr;
  plugin.ScanSystem(&previous);
  for (CController* c : previous->Controllers) {
    c->Channels[0]->IsPaused = 1;
    delete c->Channels[1]->HardDrives.back();
    c->Channels[1]->HardDrives.pop_back();
    std::strcpy(c->LogicalDrives[0]->LogicalName, "old");
    c->LogicalDrives[1]->State = 1;
  }
  plugin.m_PrevRivlib = previous;
  plugin.m_FirstTaskScan = false;
  size_t events = 0;
  for (auto _ : state) {
    // The stand-in binding's call log is the harness's, not the front's work.
    state.PauseTiming();
    fsaxfake::state().calls.clear();
    state.ResumeTiming();
    CRivlib* fresh = nullptr;
    plugin.ScanSystem(&fresh);
    delete plugin.m_Rivlib;
    plugin.m_Rivlib = fresh;
    plugin.HandleDataChanges(fresh);
    plugin.HandleTaskChanges();
    events = plugin.m_Events.size();
    plugin.m_Events.clear();
  }
  plugin.m_Lib = nullptr;
  plugin.m_System = nullptr;
  root.deleteAllChildren();
  fsaxfake::reset();
  const double objects = 8.0 * (1 + 4 + drives + logicalDrives);
  state.counters["objects"] = objects;
  state.counters["events"] = static_cast<double>(events);
  state.counters["perObject"] =
      benchmark::Counter(objects, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_FrontRescan)->Args({13, 6})->Args({128, 64})->Unit(benchmark::kMillisecond);

}  // namespace
