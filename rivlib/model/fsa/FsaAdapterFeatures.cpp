/*
 * Maps feature numbers to attribute names and uses that one table to set default values, read
 * features from an attribute list, copy them and write them out. The table is built on first use
 * by featureNames and then shared by every object. Simple features have listed numbers, while the
 * expand and morph families are generated from the RAID level names, with a few members pinned to
 * fixed numbers. The loops run over the whole number range and rely on attributeName returning
 * null to skip the gaps.
 */
#include "FsaAdapterFeatures.h"

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "RivDebug.h"
#include "Writer.h"

namespace {
// The position in this array is the level index used below: fixedMorphNumber and the expand loop
// test for 0, 1, 3 and 6 by value, and the other numbers are handed out in this order. Reordering
// or inserting a level would therefore renumber features.
const char* const kFeatureLevels[12] = {"Raid0",  "Raid1",  "Raid1E", "Raid5",         "Raid5EE",    "Raid6",
                                        "Raid10", "Raid50", "Raid60", "SpannedVolume", "RaidVolume", "SimpleVolume"};

struct FeatureNames {
  std::array<std::string, AdapterFeatures::kCount> byNumber;
  std::vector<int> expandOrder;  // the twelve expand features in level order
  std::vector<int> morphOrder;   // the 144 morph features, source by source
};

// Nine morphs sit in the block 31 to 39, three targets per source; all others return -1 and get a
// running number. Raid1 to Raid10 is levels 1 and 6, so s = 1 and t = 1 give 31 + 3 + 1 = 35.
int fixedMorphNumber(int from, int to) {
  // Raid0, Raid1, Raid5 (levels 0, 1, 3) to Raid0, Raid10, Raid5 (0, 6, 3).
  const int sources[3] = {0, 1, 3};
  // The order differs from the sources: Raid10 comes before Raid5, so Raid0 to Raid10 is 32 and
  // Raid0 to Raid5 is 33.
  const int targets[3] = {0, 6, 3};
  for (int s = 0; s < 3; ++s)
    for (int t = 0; t < 3; ++t)
      if (sources[s] == from && targets[t] == to) return 31 + s * 3 + t;
  return -1;
}

// The table is a function-local static, so it is built once, on the first call, and the strings
// stay in place afterwards. That is what lets attributeName return a pointer into them.
const FeatureNames& featureNames() {
  static const FeatureNames names = [] {
    FeatureNames n;
    const std::pair<int, const char*> fixed[] = {{0, "featRaid0"},
                                                 {1, "featRaid1"},
                                                 {3, "featRaid5"},
                                                 {4, "featRaid10"},
                                                 {5, "featRaid50"},
                                                 {6, "featRaid5EE"},
                                                 {7, "featRaid1E"},
                                                 {8, "featRaid6"},
                                                 {11, "featSimpleVolume"},
                                                 {12, "featSpannedVolume"},
                                                 {13, "featBuildQuick"},
                                                 {14, "featBuildClear"},
                                                 {15, "featBuildNormal"},
                                                 {16, "featEnableHDDCache"},
                                                 {21, "featFlashBios"},
                                                 {23, "featClustering"},
                                                 {25, "featSnapshot"},
                                                 {26, "featReadCacheChangeable"},
                                                 {27, "featCacheSupport"},
                                                 {28, "featExpand"},
                                                 {40, "featCopyback"},
                                                 {41, "featMixedArrays"},
                                                 {42, "sasProtectSataArrays"},
                                                 {43, "sataProtectSasArrays"},
                                                 {44, "featRaid60"},
                                                 {45, "feat64BitLBA"},
                                                 {46, "featSecureErase"},
                                                 {47, "featHeatSensor"},
                                                 {48, "featRaidVolume"},
                                                 {194, "featFastInit"},
                                                 {195, "featLongSerialNumber"}};
    for (auto& f : fixed) n.byNumber[f.first] = f.second;
    int next = 49;
    for (int l = 0; l < 12; ++l) {
      // Raid0 and Raid5 keep 29 and 30; the other ten levels take 49 to 58 in order, for example
      // Raid1 49 and Raid1E 50. This ends just below 59, where the morph numbers start.
      int number = l == 0 ? 29 : l == 3 ? 30 : next++;
      n.byNumber[number] = std::string("featExpand") + kFeatureLevels[l];
      n.expandOrder.push_back(number);
    }
    next = 59;
    for (int s = 0; s < 12; ++s)
      for (int t = 0; t < 12; ++t) {
        int number = fixedMorphNumber(s, t);
        // Only pairs without a fixed number advance the counter. Raid0 to Raid0 is 31, so Raid0 to
        // Raid1 gets 59. The 144 - 9 = 135 running numbers end at 193, directly before
        // featFastInit at 194; a further level would run into it.
        if (number < 0) number = next++;
        n.byNumber[number] = std::string("featMorph") + kFeatureLevels[s] + "To" + kFeatureLevels[t];
        n.morphOrder.push_back(number);
      }
    return n;
  }();
  return names;
}

// Tells InitFromXml which features to leave alone. Two are excluded by number, and three morphs to
// Raid5EE by name, as their numbers are generated.
bool featureReadFromXml(int n) {
  // These five always keep the value the defaults gave them.
  static const int kept[] = {21, 28};
  for (int k : kept)
    if (n == k) return false;
  const std::string& name = featureNames().byNumber[n];
  return name != "featMorphRaid5ToRaid5EE" && name != "featMorphRaid5EEToRaid5EE" && name != "featMorphRaid6ToRaid5EE";
}
}  // namespace

const char* FsaAdapterFeatures::attributeName(int feature) {
  // The range check has to come first because indexing the array is unchecked. Numbers inside the
  // range can also lack a name, such as 2 or 9, and give null as well.
  if (feature < 0 || feature >= kCount) return nullptr;
  const std::string& name = featureNames().byNumber[feature];
  return name.empty() ? nullptr : name.c_str();
}

FsaAdapterFeatures::FsaAdapterFeatures() {
  rivdebug::constructing("FsaAdapterFeatures");
  for (int n = 0; n < kCount; ++n) {
    // Named features start at 1 except for these five, which keep what the base constructor gave
    // them, as do the numbers without a name.
    if (!attributeName(n) || n == 45 || n == 46 || n == 47 || n == 48 || n == 195) continue;
    setFeature(FeatureEnum(n), 1);
  }
}

FsaAdapterFeatures::FsaAdapterFeatures(XmlAttributeList_C& attributes) {
  rivdebug::constructing("FsaAdapterFeatures");
  InitFromXml(attributes);
}

// The base part is default-constructed rather than copied from other, so feature values arrive
// only through the loop. The const_cast is there because getFeature is not a const method; the
// source is only read.
FsaAdapterFeatures::FsaAdapterFeatures(const FsaAdapterFeatures& other) : AdapterFeatures() {
  auto& source = const_cast<FsaAdapterFeatures&>(other);
  for (int n = 0; n < kCount; ++n) {
    if (!attributeName(n) || n == 45 || n == 46 || n == 47 || n == 48 || n == 194 || n == 195) continue;
    setFeature(FeatureEnum(n), source.getFeature(FeatureEnum(n)));
  }
}

FsaAdapterFeatures::~FsaAdapterFeatures() { rivdebug::destructing("FsaAdapterFeatures"); }

bool FsaAdapterFeatures::isInstanceOf(const char* name) const {
  // A null name skips the strcmp, which could not take it, and goes on to the RaidObject check.
  return (name && std::strcmp(name, "FsaAdapterFeatures") == 0) || RaidObject::isInstanceOf(name);
}

// Overwrites whatever the features held before, storing the result of GetLong without checking
// whether the attribute is present. Skipped features keep their earlier value, so what they end up
// with depends on the constructor that ran.
void FsaAdapterFeatures::InitFromXml(XmlAttributeList_C& attributes) {
  for (int n = 0; n < kCount; ++n) {
    const char* name = attributeName(n);
    if (!name || !featureReadFromXml(n)) continue;
    setFeature(FeatureEnum(n), static_cast<int>(attributes.GetLong(name)));
  }
}

void FsaAdapterFeatures::writeTo(Writer* w) const {
  auto& self = const_cast<FsaAdapterFeatures&>(*this);
  // Takes the name separately from the number, since the written name can differ from the one
  // attributeName gives: 40 is read as featCopyback but written as featCopyBack.
  auto put = [&](const char* name, int n) { w->writeInt(name, self.getFeature(FeatureEnum(n))); };
  put("featBuildClear", 14);
  put("featBuildNormal", 15);
  put("featBuildQuick", 13);
  put("featCacheSupport", 27);
  put("featClustering", 23);
  put("featExpand", 28);
  for (int n : featureNames().expandOrder) put(attributeName(n), n);
  // Written source by source rather than by number, so the fixed numbers are interleaved: 31, 59,
  // 60, 33, 61 and so on.
  for (int n : featureNames().morphOrder) put(attributeName(n), n);
  const std::pair<const char*, int> tail[] = {{"featRaid0", 0},
                                              {"featRaid1", 1},
                                              {"featRaid10", 4},
                                              {"featRaid5", 3},
                                              {"featRaid50", 5},
                                              {"featSimpleVolume", 11},
                                              {"featRaidVolume", 48},
                                              {"featReadCacheChangeable", 26},
                                              {"featEnableHDDCache", 16},
                                              {"featSpannedVolume", 12},
                                              {"featRaid5EE", 6},
                                              {"featRaid1E", 7},
                                              {"featRaid6", 8},
                                              {"featRaid60", 44},
                                              {"featCopyBack", 40},
                                              {"featSnapshot", 25},
                                              {"featMixedArrays", 41},
                                              {"sasProtectSataArrays", 42},
                                              {"sataProtectSasArrays", 43},
                                              {"featFastInit", 194},
                                              {"featLongSerialNumber", 195},
                                              {"featFlashBios", 21}};
  for (auto& t : tail) put(t.first, t.second);
}
