// What logical drives an adapter can make (host operation 50003) and which
// level changes it supports (50004), built from the adapter's legacy
// parameters and properties; no legacy operation is involved.
//
// The legacy properties read here reach the host only through these
// records. A property of an unexpected type counts as absent: a plug-in's
// mistake must not throw out of the layer.
#include <algorithm>

#include "APIFunction.h"

namespace API_TRANSLATION_LAYER {

namespace {

// Returned directly for a missing plug-in, an empty property list, a stripe size without
// translation, or a missing controller kind or size bound. Failures of the legacy calls go through
// GetPIErrorCode instead.
const int kFailure = 20000;

// The type each id must have is fixed where it is read: 1150 and 1151 are longs, 1197 is a choice,
// the others are multi-value records. 1023 is read only by the migration query.
enum LegacyAdapterProperty {
  kLevels = 1012,
  kStripeSizes = 1038,
  kSettings = 1013,
  kRules = 1147,
  kFirstBound = 1150,
  kSecondBound = 1151,
  kControllerKind = 1197,
  kMigrations = 1023,
};

// Level rules (values of 1147).
const int kRuleNoMirrorStripes = 2217;
const int kRuleNoName = 2219;

// Controller kinds (choice values of 1197).
const int kKindLongNames = 2285;
const int kKindNoSizeBounds = 2287;

const int kHostName = 30007;
// The one stripe size kept for level 40018 on a controller of kind 2285, and the default for a
// level that lists it.
const int kStripe40053 = 40053;
const int kSizeUnits = 21006;

// Limits of one level. A -1 is a marker that AdapterCreateCLevelVec replaces per adapter, while 0
// is a real value and is passed on as it stands.
struct LevelRow {
  int m_Legacy;
  int m_Level;
  int m_MinDrives;  // -1: 2 when the adapter also offers 2025, else 1
  int m_MaxDrives;  // -1: the adapter's maximum drive count
  int m_MinSpans;
  int m_MaxSpans;  // -1: the adapter's maximum span count
};

// Example: legacy 2011 becomes level 40008 with at least 4 drives, at least 2 spans, and both
// maxima taken from the adapter parameters.
const LevelRow kLevelRows[] = {
    {2010, 40007, -1, -1, 0, 0}, {2011, 40008, 4, -1, 2, -1}, {2012, 40009, 2, 2, 0, 0},   {2013, 40010, 3, -1, 0, 0},
    {2015, 40012, 3, -1, 0, 0},  {2016, 40013, 3, -1, 0, 0},  {2017, 40014, 3, -1, 0, 0},  {2018, 40015, 4, -1, 0, 0},
    {2019, 40016, 4, -1, 0, 0},  {2020, 40017, 4, -1, 0, 0},  {2021, 40018, 4, -1, 2, -1}, {2022, 40019, 6, -1, 2, -1},
    {2023, 40020, 8, -1, 2, -1}, {2024, 40021, 2, -1, 0, 0},  {2025, 40022, 1, 1, 0, 0},
};

const int kLegacyJbod = 2025;
const int kLevelMirror = 40009;
const int kLevelSpanned = 40018;
const int kLevelNoStripes1 = 40021;
const int kLevelNoStripes2 = 40022;

// Settings (values of 1013): the list each value goes to and its host value.
struct SettingRow {
  int m_Legacy;
  int m_List;  // 0 A, 1 B, 2 C
  int m_Host;
};

// The second column indexes both the lists built in AdapterCreateCLevelVec and kSettingProperties,
// so the three must stay in step.
const SettingRow kSettingRows[] = {
    {2005, 0, 40006}, {2133, 0, 40086}, {2134, 0, 40087}, {2209, 1, 40158},
    {2210, 1, 40159}, {2211, 1, 40160}, {2135, 2, 40088}, {2136, 2, 40089},
};

struct SettingProperty {
  int m_PropertyID;
  int m_Preferred;  // current value when the list holds it
};

// Indexed by list number: A, B, C.
const SettingProperty kSettingProperties[3] = {{30047, 40087}, {30033, 40159}, {30048, 40088}};
const int kListB = 1;
const int kNoConfirmValue = 40158;
const int kConfirmID = 22067;

struct MigrationRow {
  int m_Legacy;
  int m_Source;
  int m_Target;
};

// One legacy value stands for one source and target pair, for instance 2072 for 40007 to 40018.
const MigrationRow kMigrationRows[] = {
    {2071, 40007, 40007}, {2072, 40007, 40018}, {2073, 40007, 40014}, {2074, 40009, 40007}, {2075, 40009, 40018},
    {2076, 40009, 40014}, {2077, 40014, 40007}, {2078, 40014, 40018}, {2079, 40014, 40014}, {2088, 40007, 40009},
    {2294, 40018, 40007}, {2295, 40018, 40014}, {2296, 40019, 40007}, {2297, 40019, 40009}, {2298, 40019, 40018},
};

bool Present(QUORPLUGIN::CPropertyInfo& p, int id, int type) { return p.GetID() == id && p.GetType() == type; }

// Values of a multi-value record; false when the record is absent.
bool MultiValues(QUORPLUGIN::CPropertyInfo& p, int id, std::vector<int>& values) {
  // Emptied before the check, so a caller that ignores the result sees an absent record as an
  // empty list.
  values.clear();
  if (!Present(p, id, QUORPLUGIN::PT_MULTIVALUE)) return false;
  const int bytes = p.GetCurrentSize();
  if (bytes <= 0) return true;
  // One element more than the whole ints, so that a size that is no multiple of 4 still has room.
  // With 10 bytes the buffer holds 3 ints and only the 2 complete ones are kept.
  std::vector<int> buffer(static_cast<size_t>(bytes) / 4 + 1);
  p.GetMultiVal(buffer.data());
  values.assign(buffer.begin(), buffer.begin() + bytes / 4);
  return true;
}

bool Holds(const std::vector<int>& list, int value) { return std::find(list.begin(), list.end(), value) != list.end(); }

}  // namespace

int APIFunction::AdapterGetRaidMigrationInformation(int adapter, PI::COperation& operation) {
  // Cleared before anything can fail, so a failed call leaves no migrations from an earlier one.
  operation.ClearMigrations();
  if (m_pLegacyPlugin == nullptr) return kFailure;
  QUORPLUGIN::CIdentificationInfo id;
  id.AdapterID = adapter;
  VCWrap::TVector<QUORPLUGIN::CPropertyInfo> props;
  const int result = GetPIErrorCode(m_pLegacyPlugin->AdapterGetProperties(id, props), "ADAPTER");
  if (result != 0) return result;

  for (QUORPLUGIN::CPropertyInfo& p : props) {
    if (p.GetID() != kMigrations) continue;
    std::vector<int> values;
    // The result can be ignored: a 1023 of the wrong type gives no values, and the call then
    // succeeds with no migrations.
    MultiValues(p, kMigrations, values);
    for (int v : values) {
      for (const MigrationRow& row : kMigrationRows) {
        // Values without a row are skipped; the order of the result follows the plug-in's list.
        if (row.m_Legacy == v) operation.AddMigration(PI::CMigration(row.m_Source, row.m_Target));
      }
    }
    break;  // the first 1023 counts
  }
  return 0;
}

int APIFunction::AdapterGetRaidLevelInformation(int adapter, PI::COperation& operation) {
  operation.ClearLevels();
  if (m_pLegacyPlugin == nullptr) return kFailure;
  QUORPLUGIN::CIdentificationInfo id;
  id.AdapterID = adapter;
  QUORPLUGIN::CAdapterParameters params;
  int result = GetPIErrorCode(m_pLegacyPlugin->AdapterGetParameters(id, params), "ADAPTER");
  if (result != 0) return result;
  VCWrap::TVector<QUORPLUGIN::CPropertyInfo> props;
  result = GetPIErrorCode(m_pLegacyPlugin->AdapterGetProperties(id, props), "ADAPTER");
  if (result != 0) return result;
  // Unlike the migration query, which reports success with nothing found, an empty property list
  // is a failure here.
  if (props.empty()) return kFailure;

  // The order must match the record parameters of AdapterCreateCLevelVec, because records[i] is
  // filled from ids[i] and passed by position.
  const int ids[7] = {kLevels, kStripeSizes, kSettings, kRules, kFirstBound, kSecondBound, kControllerKind};
  QUORPLUGIN::CPropertyInfo records[7];
  for (QUORPLUGIN::CPropertyInfo& p : props) {
    for (int i = 0; i < 7; ++i) {
      if (p.GetID() == ids[i]) records[i] = p;  // the last one counts
    }
  }
  std::vector<PI::CLevel> levels;
  result = AdapterCreateCLevelVec(params, records[0], records[1], records[2], records[3], records[4], records[5],
                                  records[6], levels);
  if (result == 0) {
    for (const PI::CLevel& l : levels) operation.AddLevel(l);
  }
  return result;
}

int APIFunction::AdapterCreateCLevelVec(QUORPLUGIN::CAdapterParameters& params, QUORPLUGIN::CPropertyInfo& p1012,
                                        QUORPLUGIN::CPropertyInfo& p1038, QUORPLUGIN::CPropertyInfo& p1013,
                                        QUORPLUGIN::CPropertyInfo& p1147, QUORPLUGIN::CPropertyInfo& p1150,
                                        QUORPLUGIN::CPropertyInfo& p1151, QUORPLUGIN::CPropertyInfo& p1197,
                                        std::vector<PI::CLevel>& out) {
  // Stripe sizes, translated.
  std::vector<int> stripes;
  std::vector<int> values;
  if (MultiValues(p1038, kStripeSizes, values)) {
    for (int v : values) {
      const int host = GetPIPropertyValue(v);
      // A single stripe size without a translation fails the whole call, even before the levels
      // are looked at. Unknown settings values, in contrast, are dropped.
      if (host < 0) return kFailure;
      stripes.push_back(host);
    }
  }

  std::vector<int> rules;
  MultiValues(p1147, kRules, rules);

  // Settings: up to three choice properties shared by every level.
  std::vector<int> lists[3];
  if (MultiValues(p1013, kSettings, values)) {
    for (int v : values) {
      for (const SettingRow& row : kSettingRows) {
        if (row.m_Legacy == v) lists[row.m_List].push_back(row.m_Host);
      }
    }
  }
  std::vector<PI::CProperty> settings;
  for (int i = 0; i < 3; ++i) {
    // A list without values yields no property, so the levels may carry fewer than three settings.
    if (lists[i].empty()) continue;
    PI::CProperty p;
    p.SetID(kSettingProperties[i].m_PropertyID);
    p.SetNameID(kSettingProperties[i].m_PropertyID);
    p.SetSettable(true);
    // The preferred value wins if offered, otherwise the first one listed. For list B holding
    // 40158 and 40160, the preferred 40159 is missing, so 40158 becomes current and no
    // confirmation is asked for.
    const int current =
        Holds(lists[i], kSettingProperties[i].m_Preferred) ? kSettingProperties[i].m_Preferred : lists[i].front();
    p.SetValue(current, lists[i]);
    if (i == kListB) {
      const bool plain = current == kNoConfirmValue;
      p.SetConfirmationType(plain ? PI::CONF_NONE : PI::CONF_CONFIRM);
      p.SetConfirmationID(plain ? 1 : kConfirmID);
    }
    settings.push_back(p);
  }

  std::vector<int> legacyLevels;
  // No level record means success with nothing added; `out` is appended to, never cleared.
  if (!MultiValues(p1012, kLevels, legacyLevels)) return 0;
  const bool hasJbod = Holds(legacyLevels, kLegacyJbod);
  const bool kindPresent = Present(p1197, kControllerKind, QUORPLUGIN::PT_CHOICE);
  // The -1 matches neither special kind; an absent 1197 then fails the call at the first level,
  // but not when the level list is empty.
  const int kind = kindPresent ? p1197.GetChoiceVal() : -1;
  const int maxDrives = params.Words[QUORPLUGIN::CAdapterParameters::MaxDrivesPerLevel];
  const int maxSpans = params.Words[QUORPLUGIN::CAdapterParameters::MaxSpanCount];
  const bool boundsFromProperties = params.Words[QUORPLUGIN::CAdapterParameters::SizeBoundsFromProperties] != 0;

  std::vector<PI::CLevel> made;
  for (int v : legacyLevels) {
    PI::CLevel level;
    for (const LevelRow& row : kLevelRows) {
      if (row.m_Legacy != v) continue;
      level.SetLevel(row.m_Level);
      // Only legacy 2010 has the marker here: its minimum is 2 drives when 2025, which takes
      // exactly one drive, is offered too, and 1 otherwise.
      level.m_MinDrives = row.m_MinDrives >= 0 ? row.m_MinDrives : (hasJbod ? 2 : 1);
      level.m_MaxDrives = row.m_MaxDrives >= 0 ? row.m_MaxDrives : maxDrives;
      level.m_MinSpans = row.m_MinSpans;
      level.m_MaxSpans = row.m_MaxSpans >= 0 ? row.m_MaxSpans : maxSpans;
      // Overrides the row's 2 spans up to the adapter maximum: on this kind the level has exactly
      // one span.
      if (row.m_Level == kLevelSpanned && kind == kKindLongNames) {
        level.m_MinSpans = 1;
        level.m_MaxSpans = 1;
      }
      break;
    }

    const int lid = level.GetLevel();
    // Level 40009 loses its stripe sizes only under rule 2217; 40021 and 40022 never list any.
    const bool noStripes = (lid == kLevelMirror && Holds(rules, kRuleNoMirrorStripes)) || lid == kLevelNoStripes1 ||
                           lid == kLevelNoStripes2;
    if (!noStripes) {
      for (int s : stripes) {
        if (lid == kLevelSpanned && kind == kKindLongNames && s != kStripe40053) continue;
        level.AddStripeSize(s);
        // Set only when 40053 is really among the level's sizes; otherwise the default stays as
        // the CLevel constructor left it.
        if (s == kStripe40053) level.m_DefaultStripeSize = kStripe40053;
      }
    }

    if (!Holds(rules, kRuleNoName)) {
      PI::CProperty name(PI::_PROPERTY_ID(kHostName), true);
      name.SetValue(std::string());
      name.SetSizeLimits(1, kind == kKindLongNames ? 63 : 15);
      level.AddProperty(name);
    }
    for (const PI::CProperty& s : settings) level.AddProperty(s);

    if (!kindPresent) return kFailure;
    if (kind == kKindNoSizeBounds) {
      level.m_MinSize = 0;
      level.m_MaxSize = 0;
    } else {
      // Both bounds must be present as longs even when the parameters say not to use them; the
      // sizes are then reported as 0.
      if (!Present(p1150, kFirstBound, QUORPLUGIN::PT_LONG) || !Present(p1151, kSecondBound, QUORPLUGIN::PT_LONG)) {
        return kFailure;
      }
      const long long first = p1150.GetLongVal();
      const long long second = p1151.GetLongVal();
      level.m_MinSize = boundsFromProperties ? static_cast<unsigned long long>(first) : 0;
      level.m_MaxSize = boundsFromProperties ? static_cast<unsigned long long>(second) : 0;
    }
    level.m_SizeUnits = kSizeUnits;
    made.push_back(level);
  }
  // Nothing is delivered from a call that failed part-way.
  out.insert(out.end(), made.begin(), made.end());
  return 0;
}

}  // namespace API_TRANSLATION_LAYER
