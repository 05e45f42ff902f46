// Reading a plug-in ini file: a file of N keys spread over sections, as a
// settings file grown by many adapters would be. Parsing is linear in the
// keys; the ratio of the two sizes shows it.
#include <benchmark/benchmark.h>

#include <string>

#include "tlx/ini.h"

namespace {

std::string IniText(int keys) {
  std::string text;
  for (int i = 0; i < keys; ++i) {
    if (i % 100 == 0) text += "[Config." + std::to_string(i / 100) + "]\n";
    text += "Key" + std::to_string(i) + "=Enabled\n";
  }
  return text;
}

void BM_IniParse(benchmark::State& state) {
  const std::string text = IniText(int(state.range(0)));
  for (auto _ : state) {
    TLX::INI_Files::CIniFile ini;
    ini.ParseText(TLX::Strings::CSubStringRef(text));
    benchmark::DoNotOptimize(ini.GetSectionCount());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_IniParse)->Arg(20000)->Arg(200000)->Unit(benchmark::kMillisecond);

}  // namespace
