// The FSA object tree of a generated configuration text: built by the
// controller builds from the text (as the system object does after its
// fetch) and written back as a tree, at full size (8 controllers of 128
// drives and 64 logical drives) and at a tenth of it; and one rebuild of the
// library over the stand-in binding for the largest system whose text the
// fetch still takes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include "FsaLib.h"
#include "FsaxFake.h"
#include "Writer.h"

#include "vztest/simulation.h"

namespace {

// Generates configuration text and times two uses of it: parsing it into adapter objects that are
// written back out, and a getSystemConfig call on FsaLib with the text placed in the fake binding.
// Both benchmarks generate the text before their timed loops, and countObjects sizes the resulting
// trees for the counters.
std::string generatedConfig(int controllers, int drives, int logicalDrives) {
  std::string t = "<Rivlib><System numControllers=\"" + std::to_string(controllers) + "\">";
  for (int c = 0; c < controllers; ++c) {
    t += "<Controller controllerID=\"" + std::to_string(c) +
         "\" controllerType=\"1\" featRaid1=\"1\" featRaid5=\"1\" featExpandRaid5=\"1\" maxRaid5Members=\"16\">";
    for (int ch = 0; ch < 4; ++ch) {
      t += "<Channel typeName=\"SasChannel\" channelID=\"" + std::to_string(ch) + "\" channelSpeed=\"7\">";
      // Starting at ch and stepping by 4 puts drive d on channel d % 4. With 13 drives, channel 0
      // gets 0, 4, 8 and 12, and channel 1 gets 1, 5 and 9. The chunks of the logical drives below
      // derive their channelID by the same rule, so the two must change together.
      for (int d = ch; d < drives; d += 4) {
        t += "<HardDrive deviceID=\"" + std::to_string(d) +
             "\" deviceType=\"0\" vendor=\"VEND\" model=\"DISK\" serialNumber=\"S" + std::to_string(d) +
             "\" deviceState=\"1\" numBlocks=\"286749488\" assignedTo=\"" + std::to_string(d % logicalDrives) + "\">";
        t += "<Chunk channelID=\"" + std::to_string(ch) + "\" deviceID=\"" + std::to_string(d) +
             "\" startBlock=\"128\" numBlocks=\"1000000\" logicalDriveID=\"" + std::to_string(d % logicalDrives) +
             "\"/><SASPhy phyID=\"0\" SASaddress=\"5000c500000000" + std::to_string(10 + d % 90) + "\"/></HardDrive>";
      }
      t += "</Channel>";
    }
    for (int l = 0; l < logicalDrives; ++l) {
      t += "<LogicalDrive logicalDriveID=\"" + std::to_string(l) +
           "\" state=\"0\" raidLevel=\"1\" dataSpace=\"1000000\" logicalName=\"LD" + std::to_string(l) + "\">";
      for (int k = 0; k < 2; ++k) {
        // Each logical drive takes two neighbouring drives: l = 5 takes 10 and 11. The modulo
        // keeps the number in range if there are more than drives / 2 logical drives.
        const int d = (2 * l + k) % drives;
        t += "<Chunk channelID=\"" + std::to_string(d % 4) + "\" deviceID=\"" + std::to_string(d) +
             "\" startBlock=\"128\" numBlocks=\"1000000\" logicalDriveID=\"" + std::to_string(l) + "\"/>";
      }
      t += "</LogicalDrive>";
    }
    t += "<Array arrayID=\"0\" fsaDiskSetLabel=\"set\"/></Controller>";
  }
  return t + "</System></Rivlib>";
}

// Counts the object itself plus its descendants by recursion, so a leaf gives 1 and the root is
// part of the total. The pointer must not be null.
int countObjects(const RaidObject* o) {
  int n = 1;
  for (RaidObject* c : o->getChildren()) n += countObjects(c);
  return n;
}

void BM_BuildAndWriteTree(benchmark::State& state) {
  const int drives = static_cast<int>(state.range(0)), logicalDrives = static_cast<int>(state.range(1));
  const std::string config = generatedConfig(8, drives, logicalDrives);
  std::vector<char> text(config.size() + 1);
  int objects = 0;
  for (auto _ : state) {
    // The parser gets a writable buffer, so each iteration starts from a fresh copy of config; the
    // extra byte carries the terminating null.
    std::memcpy(text.data(), config.c_str(), config.size() + 1);
    System root;
    SimpleXmlParser parser(text.data(), config.size());
    // Only the start tag of a Controller makes an adapter here, and its constructor receives the
    // parser at that position. The adapters hang directly below root, since the System element of
    // the text creates no object in this loop.
    while (parser.parseNext())
      if (std::strcmp(parser.getElementName(), "Controller") == 0 && (parser.getEvent() & SimpleXmlParser::startTag))
        root.addChild(new FsaAdapter(parser));
    char* out = new char[1];
    out[0] = 0;
    {
      // The writer holds the address of out, so the pointer is read and freed only after this
      // scope has ended the writer's life.
      XMLWriter writer(&out);
      writer.writeTree(root);
    }
    benchmark::DoNotOptimize(out);
    delete[] out;
    // Must run before deleteAllChildren, which would leave only the root to count.
    objects = countObjects(&root);
    root.deleteAllChildren();
  }
  state.counters["objects"] = objects;
  state.counters["textBytes"] = static_cast<double>(config.size());
  // The two flags together turn the object count of one iteration into time per object.
  state.counters["perObject"] = benchmark::Counter(
      static_cast<double>(objects), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_BuildAndWriteTree)->Args({13, 6})->Args({128, 64})->Unit(benchmark::kMillisecond);

// The largest generated system whose text fits the last fetch buffer.
void BM_LibraryRebuildOverTheBinding(benchmark::State& state) {
  vztest::Simulation sim;
  if (!sim.Boot(nlohmann::json::object())) {
    state.SkipWithError("no simulated system");
    return;
  }
  std::filesystem::create_directories(sim.System().sandbox() + "/var/lock");
  int drives = 128;
  std::string config = generatedConfig(8, drives, drives / 2);
  // Drops 4 drives per controller at a time, which keeps the four channels equally full, until the
  // text is below 1,048,576 bytes. Halving drives keeps two drives per logical drive, and the stop
  // at 4 leaves 2 logical drives, so the modulo by logicalDrives never divides by zero.
  while (config.size() >= 1048576 && drives > 4) {
    drives -= 4;
    config = generatedConfig(8, drives, drives / 2);
  }
  fsaxfake::reset();
  // Set after the reset, so that the reset cannot discard it, and before the library first asks
  // for the configuration.
  fsaxfake::state().config = config;
  FsaLib lib;
  char* text = nullptr;
  for (auto _ : state) {
    Ret r = lib.getSystemConfig(&text);
    if (r.getReturn() != 0) state.SkipWithError("rebuild failed");
  }
  state.counters["drivesPerController"] = drives;
  state.counters["textBytes"] = static_cast<double>(config.size());
  state.counters["objects"] = countObjects(lib.getSystem());
  delete[] text;
  fsaxfake::reset();
}
BENCHMARK(BM_LibraryRebuildOverTheBinding)->Unit(benchmark::kMillisecond);

}  // namespace
