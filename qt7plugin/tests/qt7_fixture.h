// Test fixture: a simulated system with a QT7 controller behind the seam and
// the real libpiYQT7.so loaded afresh (its controller objects open the driver
// when the library is loaded). The plug-in's ra functions have C++ names in
// their own namespace; they are bound by their demangled names, read from
// the library's dynamic symbol table.
#pragma once

#include <cxxabi.h>
#include <elf.h>
#include <gtest/gtest.h>

#include <vztest/loader.h>
#include <vztest/simulation.h>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <type_traits>
#include <vector>

#include "qt7plugin/raidapi.h"
#include "sim/qt7.h"

namespace qt7test {

using nlohmann::json;
namespace api = NAMESPACE_piYQT7;

// "NAMESPACE_piYQT7::raInitialize" -> its mangled name, for every function
// the library exports.
inline std::map<std::string, std::string> ExportedFunctions(const std::string& path) {
  std::map<std::string, std::string> out;
  // Read whole: byte by byte, a sanitized test spends seconds on the library.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  // The stream opens at its end, so tellg gives the file size. A file that cannot be opened gets
  // an empty buffer.
  std::vector<char> f(in ? size_t(in.tellg()) : 0);
  in.seekg(0);
  // A failed or short read empties the buffer, and the header check below then returns an empty
  // map instead of parsing half a file.
  if (!in.read(f.data(), std::streamsize(f.size()))) f.clear();
  if (f.size() < sizeof(Elf64_Ehdr)) return out;
  const auto* eh = reinterpret_cast<const Elf64_Ehdr*>(f.data());
  if (eh->e_shoff + size_t(eh->e_shnum) * sizeof(Elf64_Shdr) > f.size()) return out;
  const auto* sh = reinterpret_cast<const Elf64_Shdr*>(f.data() + eh->e_shoff);
  for (int i = 0; i < eh->e_shnum; ++i) {
    // For a dynamic symbol section, sh_link is the index of its string table, so it is checked
    // against the section count before it is used as one.
    if (sh[i].sh_type != SHT_DYNSYM || sh[i].sh_link >= eh->e_shnum) continue;
    const Elf64_Shdr& strs = sh[sh[i].sh_link];
    const auto* sym = reinterpret_cast<const Elf64_Sym*>(f.data() + sh[i].sh_offset);
    size_t n = sh[i].sh_size / sizeof(Elf64_Sym);
    for (size_t k = 0; k < n; ++k) {
      // An undefined entry is a symbol the library imports. Only symbols it defines may be bound.
      if (sym[k].st_shndx == SHN_UNDEF || sym[k].st_name >= strs.sh_size) continue;
      const char* name = f.data() + strs.sh_offset + sym[k].st_name;
      int status = 0;
      // Given no buffer, the demangler allocates one that the caller must free. For a name that is
      // not mangled it returns null, and the raw name becomes the key.
      char* d = abi::__cxa_demangle(name, nullptr, nullptr, &status);
      std::string key = status == 0 && d ? std::string(d) : std::string(name);
      std::free(d);
      // The parameter list is cut off: "NAMESPACE_piYQT7::semrequest(int)" is stored as
      // "NAMESPACE_piYQT7::semrequest". Variables have no list and keep their whole name.
      size_t paren = key.find('(');
      if (paren != std::string::npos) key.resize(paren);
      // emplace keeps the first entry, so overloads, which share a key once the parameters are
      // gone, resolve to the first one in the symbol table.
      out.emplace(key, name);
    }
  }
  return out;
}

// Expanded twice, to declare the pointers in Api and to bind them in Load. A name added here needs
// a declaration in raidapi.h and an export in the library, or Load fails.
#define QT7_FUNCS_PUBLIC(X)                                                                                           \
  X(raInitialize)                                                                                                     \
  X(raTerminate)                                                                                                      \
  X(raGetDLLVersion) X(raGetNumberOfAdapters) X(raGetControllerInfo) X(raGetHardwareType) X(raGetDriverVersion)       \
      X(raScanChannel) X(raGetChannelInfo) X(raGetDimmSize) X(raClearLog) X(raReadErrorLogPage)                       \
          X(raSetHardDiskWriteCache) X(raeIdentifyLEDStatus) X(raSetSignalHandler) X(raHotSparesEnabled)              \
              X(raHotSwapEnabled) X(raWriteCacheEnabled) X(raWriteMode) X(raReadThreshold) X(raChannelThreshold)      \
                  X(raGetChargeStatus) X(raGetBatteryVoltage) X(raEnumerateAllArrays) X(raGetArrayInfo)               \
                      X(raGetArrayName) X(raGetArrayDescription) X(raGetArrayStatus) X(raeGetArrayAbility)            \
                          X(raEnumerateDisksInArray) X(raMapLogicalToPhysicalArray) X(raCreateArray) X(raDeleteArray) \
                              X(raRenameArray) X(raExpanConvMode) X(raExpanConv) X(raArrayRebuildDisk)                \
                                  X(raCheckIntegrity) X(raNeedUpdate) X(raSetRebuildRate) X(raGetRebuildRate)         \
                                      X(raEnumerateAllDisks) X(raScanDevice) X(raGetDiskInfo) X(raGetDeviceName)      \
                                          X(raGetDiskDescription) X(raGetDiskTiming) X(raGetDiskStatus)               \
                                              X(raEnumerateAllEnclosures) X(raGetEnclosureType)                       \
                                                  X(raGetEnclosureStatus) X(raHasNewEvents) X(raGetEvents)            \
                                                      X(RaidTypeToApiTypeEvent) X(raGetErrorString)                   \
                                                          X(raErrorDescription) X(SeperateString)

// The pointers are null until Qt7Test::Load fills them, and they must not be used once the library
// is closed.
struct Api {
#define DECL(n) decltype(&api::n) n = nullptr;
  // Taking the type from the header keeps each call checked against the declared signature.
  QT7_FUNCS_PUBLIC(DECL)
#undef DECL
  int (*semrequest)(int) = nullptr;
  // These types are written by hand and Load casts to them unchecked, so they must be kept in step
  // with the library.
  int* sem_id = nullptr;
  void** gLogEvent = nullptr;
  // Returns the address of the exported pointer variable, not the text itself, or null if the name
  // is not exported. An empty name map returns before lib is touched.
  const char** text(const std::string& name) const {
    auto it = names.find("NAMESPACE_piYQT7::" + name);
    return it == names.end() ? nullptr : static_cast<const char**>(lib->Symbol(it->second.c_str()));
  }
  std::map<std::string, std::string> names;
  // Not owned: Load points it at the fixture's m_Lib.
  vztest::Library* lib = nullptr;
};

// Parses the scenario file anew on each call, so a test may change its copy freely.
inline json Section() {
  std::ifstream in(QT7_DEFAULT_SCENARIO);
  return json::parse(in).at("families").at("qt7");
}

// The order is Boot, Load, raInitialize. A test that calls raInitialize itself sets m_Initialised
// if TearDown is to call raTerminate.
class Qt7Test : public vztest::SimTest {
 protected:
  // Boots the system (machine as uname reports it) and loads the library.
  bool Boot(const json& section, const std::string& machine = "i686", bool load = true,
            const json& files = json::object()) {
    json scenario = {{"uname", {{"machine", machine}}}, {"families", {{"qt7", section}}}, {"files", files}};
    if (!m_Sim.Boot(scenario)) return false;
    m_Fam = m_Sim.Family<simqt7::Qt7Family>("qt7");
    if (!m_Fam) return false;
    // With load false the system is up but the library is not, which lets a test arm a fault
    // before the controller objects open the driver.
    return !load || Load();
  }
  bool Load() {
    if (!m_Lib.Open(QT7_LIB)) return false;
    m_Api.lib = &m_Lib;
    m_Api.names = ExportedFunctions(QT7_LIB);
    bool ok = true;
    // A missing export is reported and its slot set to null, but binding goes on, so one run names
    // all that are missing.
    auto bind = [&](const char* n, auto& slot) {
      auto it = m_Api.names.find(std::string("NAMESPACE_piYQT7::") + n);
      void* p = it == m_Api.names.end() ? nullptr : m_Lib.Symbol(it->second.c_str());
      if (!p) {
        ADD_FAILURE() << "export missing: " << n;
        ok = false;
      }
      slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(p);
    };
#define BIND(n) bind(#n, m_Api.n);
    QT7_FUNCS_PUBLIC(BIND)
#undef BIND
    bind("semrequest", m_Api.semrequest);
    bind("sem_id", m_Api.sem_id);
    bind("gLogEvent", m_Api.gLogEvent);
    return ok;
  }
  // Boots, loads and initialises.
  bool Init(const json& section = Section(), const std::string& machine = "i686") {
    if (!Boot(section, machine)) return false;
    api::RAHANDLE h = nullptr;
    if (m_Api.raInitialize(&h) != 0 || !h) return false;
    m_Initialised = true;
    return true;
  }
  void TearDown() override {
    // Must come before Close, as the pointer leads into the library. Clearing the flag lets a test
    // call TearDown itself before gtest runs it again.
    if (m_Initialised) m_Api.raTerminate(nullptr);
    m_Initialised = false;
    m_Lib.Close();
    m_Fam.reset();
    vztest::SimTest::TearDown();
  }
  // Returns copies in log order: back() is the latest request, and the result outlives a clearing
  // of the log.
  std::vector<sim::IoctlRecord> Requests(unsigned long code) {
    std::vector<sim::IoctlRecord> out;
    for (auto& r : m_Sim.System().ioctl_log())
      if (r.code == code) out.push_back(r);
    return out;
  }
  simqt7::Qt7Model& Model() { return m_Fam->model(); }

  vztest::Library m_Lib;
  Api m_Api;
  std::shared_ptr<simqt7::Qt7Family> m_Fam;
  bool m_Initialised = false;
};

}  // namespace qt7test
