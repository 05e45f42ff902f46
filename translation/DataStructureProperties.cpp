// Property record conversion between the host's PI::CProperty and the
// legacy QUORPLUGIN::CPropertyInfo, and the two fixed tables that supply
// what the legacy record lacks: the name-text id and the help id of a host
// property.
//
// Legacy records come from plug-ins built apart from us. Every typed read
// below is chosen by the record's own type word, so a record of an
// unexpected type is never read with the wrong Get (which would throw).
#include <stdlib.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "DataStructure.h"
#include "tlx/strings.h"

namespace API_TRANSLATION_LAYER {

namespace {

const int kFailure = 20000;

struct CTextRow {
  int m_Property;
  int m_Value;
  const char* m_Context;  // "" = any context
};

// Name-text ids of host properties. Row order decides; do not sort.
const CTextRow kNameTextRows[] = {
    {30120, 35004, ""}, {30010, 35013, ""},        {30011, 35012, ""}, {30041, 35007, ""},
    {30104, 35009, ""}, {30219, 35009, ""},        {30126, 35002, ""}, {30075, 35008, "ADAPTER"},
    {30076, 35005, ""}, {30272, 35008, "ADAPTER"}, {30273, 35005, ""}, {30276, 35008, "ADAPTER"},
    {30277, 35005, ""}, {30037, 35000, ""},        {30038, 35001, ""}, {30039, 35003, ""},
    {30042, 35007, ""}, {30122, 35004, ""},        {30133, 35011, ""}, {30234, 35011, ""},
    {30134, 35011, ""}, {30136, 35011, ""},        {30045, 35014, ""}, {30231, 35015, ""},
    {30004, 35016, ""},
};

// Help ids of host properties. Row order decides; do not sort.
const CTextRow kHelpRows[] = {
    {30009, 23044, "ADAPTER"},       {30007, 23049, "ADAPTER"},
    {30003, 23074, "ADAPTER"},       {30063, 23056, "ADAPTER"},
    {30127, 23057, "ADAPTER"},       {30041, 23071, "ADAPTER"},
    {30037, 23067, "ADAPTER"},       {30038, 23068, "ADAPTER"},
    {30039, 23069, "ADAPTER"},       {30075, 23072, "ADAPTER"},
    {30076, 23070, "ADAPTER"},       {30272, 23072, "ADAPTER"},
    {30273, 23070, "ADAPTER"},       {30276, 23072, "ADAPTER"},
    {30277, 23070, "ADAPTER"},       {30021, 23015, "ADAPTER"},
    {30020, 23036, "ADAPTER"},       {30265, 23027, "ADAPTER"},
    {30018, 23028, "ADAPTER"},       {30266, 23027, "ADAPTER"},
    {30267, 23028, "ADAPTER"},       {30268, 23027, "ADAPTER"},
    {30269, 23028, "ADAPTER"},       {30019, 23026, "ADAPTER"},
    {30034, 23047, "ADAPTER"},       {30035, 23046, "ADAPTER"},
    {30104, 23018, "ADAPTER"},       {30219, 23045, "ADAPTER"},
    {30103, 23065, "ADAPTER"},       {30084, 23042, "ADAPTER"},
    {30085, 23058, "ADAPTER"},       {30017, 23077, "ADAPTER"},
    {30007, 23091, "PORT"},          {30075, 23090, "PORT"},
    {30043, 23095, "PORT"},          {30053, 23096, "PORT"},
    {30044, 23094, "PORT"},          {30017, 23093, "PORT"},
    {30007, 23105, "PHYSICALDRIVE"}, {30003, 23119, "PHYSICALDRIVE"},
    {30063, 23108, "PHYSICALDRIVE"}, {30056, 23118, "PHYSICALDRIVE"},
    {30020, 23100, "PHYSICALDRIVE"}, {30043, 23116, "PHYSICALDRIVE"},
    {30059, 23107, "PHYSICALDRIVE"}, {30060, 23098, "PHYSICALDRIVE"},
    {30123, 23115, "PHYSICALDRIVE"}, {30054, 23097, "PHYSICALDRIVE"},
    {30017, 23114, "PHYSICALDRIVE"}, {30155, 23106, ""},
    {30007, 23131, "LOGICALDRIVE"},  {30045, 23138, "LOGICALDRIVE"},
    {30090, 23130, "LOGICALDRIVE"},  {30059, 23132, "LOGICALDRIVE"},
    {30054, 23121, "LOGICALDRIVE"},  {30017, 23136, "LOGICALDRIVE"},
    {30007, 23141, "PROCESSOR"},     {30003, 23147, "PROCESSOR"},
    {30063, 23142, "PROCESSOR"},     {30056, 23146, "PROCESSOR"},
    {30020, 23140, "PROCESSOR"},     {30123, 23144, "PROCESSOR"},
    {30017, 23143, "PROCESSOR"},
};

static_assert(sizeof(kNameTextRows) / sizeof(kNameTextRows[0]) == 25, "name-text table rows");
static_assert(sizeof(kHelpRows) / sizeof(kHelpRows[0]) == 63, "help table rows");

// Unlike the translation tables, the first row whose context is empty or
// equal wins.
template <size_t N>
int FindText(const CTextRow (&rows)[N], int property, const std::string& context, int fallback) {
  for (const CTextRow& r : rows) {
    if (r.m_Property != property) continue;
    if (r.m_Context[0] == '\0' || context == r.m_Context) return r.m_Value;
  }
  return fallback;
}

// A value lookup that keeps the value when no row translates it.
int Translate(DataStructure& ds, int value, bool toPI, int property, const std::string& context) {
  const int found = ds.GetPropertyValue(value, toPI, property, context);
  return found == -1 ? value : found;
}

// The record's type-specific list, count entries (empty when it has none).
std::vector<int> TypeSpecificList(QUORPLUGIN::CPropertyInfo& info) {
  std::vector<int> list;
  const int count = info.GetTypeSpecificInformationCount();
  if (count <= 0) return list;
  list.assign(static_cast<size_t>(count), 0);
  info.GetTypeSpecificInformation(list.data());
  return list;
}

// The integers of a multi-value record: current size / 4 of them.
std::vector<int> MultiValues(QUORPLUGIN::CPropertyInfo& info) {
  std::vector<int> values;
  const int size = info.GetCurrentSize();
  if (size <= 0) return values;
  // Room for every byte GetMultiVal copies, even a size that is not a
  // multiple of 4.
  std::vector<int> room((static_cast<size_t>(size) + 3) / 4, 0);
  info.GetMultiVal(room.data());
  room.resize(static_cast<size_t>(size) / 4);
  values.swap(room);
  return values;
}

// The text of a string record, never read past its current size.
std::string StringValue(QUORPLUGIN::CPropertyInfo& info) {
  const int size = info.GetCurrentSize() > 0 ? info.GetCurrentSize() : 0;
  const size_t room = static_cast<size_t>(size) + 1;
  char* scratch = static_cast<char*>(calloc(room, 1));
  if (scratch == nullptr) return std::string();
  info.GetValueAsString(scratch, static_cast<int>(room > 0x7fffffff ? 0x7fffffff : room));
  std::string text(scratch, strnlen(scratch, room));
  free(scratch);
  return text;
}

// Leaves the record with no value: no buffer, size 0, the given type.
void ClearLegacyValue(QUORPLUGIN::CPropertyInfo& info, int type) {
  int none = 0;
  info.CreateMultiValue(&none, 0);  // releases the buffer, size 0, count 0
  info.SetType(type);
  info.SetCurrentSize(0);
}

}  // namespace

int GetPIPropertyNlsID(PI::_PROPERTY_ID property, std::string context) {
  return FindText(kNameTextRows, property, context, property);
}

int GetPIPropertyHelpID(PI::_PROPERTY_ID property, std::string context) {
  return FindText(kHelpRows, property, context, 1);
}

// ---- Legacy to host -------------------------------------------------------

int DataStructure::GetCProperty(PI::CProperty& property, QUORPLUGIN::CPropertyInfo& info, std::string context) {
  int result = 0;
  const int legacyId = info.GetID();
  const int hostId = GetPIPropertyID(legacyId, context);
  if (hostId == -1) result = kFailure;

  property.SetID(hostId);
  property.SetNameID(hostId);
  if (property.GetHelpID() == 1 && hostId >= 0)
    property.SetHelpID(GetPIPropertyHelpID(PI::_PROPERTY_ID(hostId), context));
  property.SetNameID(GetPIPropertyNlsID(PI::_PROPERTY_ID(hostId), context));

  property.SetConfirmationType(GetPIConfirmationType(info.GetConfirmation(), "PROPERTY"));
  const int confirmationId = GetPIConfirmationID(PI::_PROPERTY_ID(hostId));
  if (confirmationId == -1) {
    property.SetConfirmationType(1);
    property.SetConfirmationID(1);
  } else {
    property.SetConfirmationID(confirmationId);
  }

  property.SetSupportedClient(GetPISupportedClient(info.GetDisplay()));
  const int hostType = GetPIPropertyType(info.GetType());
  property.SetType(hostType);
  property.SetSettable(info.GetIsSettable());
  property.SetUnits(GetPIUnits(info.GetUnits()));
  property.SetFlag(1);

  // The host type comes from the legacy type through the table, so each
  // branch reads the legacy record with the Get of its own type.
  switch (hostType) {
    case PI::PROPTYPE_STRING: property.SetValue(TLX::Strings::CStringRef(StringValue(info))); break;

    case PI::PROPTYPE_CHOICE:
      if (legacyId == 1156 || legacyId == 1061) {
        // Reported as a choice of three sizes, shown as a number.
        property.SetType(PI::PROPTYPE_U64);
        property.SetUnits(21009);
        switch (info.GetChoiceVal()) {
          case 2149: property.SetValue(1ull); break;
          case 2150: property.SetValue(8ull); break;
          case 2151: property.SetValue(16ull); break;
          default: break;
        }
      } else {
        std::vector<int> choices = TypeSpecificList(info);
        for (int& c : choices) c = Translate(*this, c, true, legacyId, context);
        const int selection = Translate(*this, info.GetChoiceVal(), true, legacyId, context);
        property.SetValue(selection, choices);
      }
      break;

    case PI::PROPTYPE_BOOL: property.SetValue(info.GetBoolean()); break;

    case PI::PROPTYPE_U64: {
      const long long value = info.GetLongVal();
      const int low = static_cast<int>(static_cast<uint32_t>(static_cast<unsigned long long>(value)));
      const int found = GetPropertyValue(low, true, legacyId, context);
      if (found != -1) {
        property.SetValue(static_cast<unsigned long long>(found));
        break;
      }
      double divisor = 0;
      switch (info.GetUnits()) {
        case 2249:
        case 2251: divisor = 10; break;
        case 2250: divisor = 1; break;
        case 2252: divisor = 100; break;
        case 2253:
        case 2254:
        case 2264:
        case 2265: divisor = 1000; break;
        default: break;
      }
      if (divisor != 0) {
        property.SetValue(static_cast<float>(static_cast<double>(value) / divisor));  // type 8
      } else {
        property.SetValue(static_cast<unsigned long long>(value));
      }
      break;
    }

    case PI::PROPTYPE_RANGE: {
      int minimum = -1;
      int maximum = -1;
      if (info.GetTypeSpecificInformationCount() == 2) {
        const std::vector<int> bounds = TypeSpecificList(info);
        minimum = Translate(*this, bounds[0], true, legacyId, context);
        maximum = Translate(*this, bounds[1], true, legacyId, context);
      }
      const int current = Translate(*this, info.GetRangeVal(), true, legacyId, context);
      property.SetValue(current, minimum, maximum, hostId == 30065 ? 4u : 1u);
      break;
    }

    case PI::PROPTYPE_U64_LIST: {
      std::vector<int> entries = MultiValues(info);
      for (int& e : entries) {
        const int found = GetPropertyValue(e, true, legacyId, context);
        if (found != -1) {
          e = found;
        } else if (e < 0) {
          e = 0;
        }
      }
      if (hostId == 30054 || hostId == 30165) {
        property.SetValue(entries, entries);  // type 7
      } else {
        std::vector<unsigned long long> wide(entries.begin(), entries.end());
        property.SetValue(wide);
      }
      break;
    }

    default: break;  // a type without a host form carries no value
  }
  return result;
}

int DataStructure::GetCProperty(std::vector<PI::CProperty>& properties,
                                VCWrap::TVector<QUORPLUGIN::CPropertyInfo>& infos, std::string context) {
  properties.clear();
  properties.reserve(infos.size());
  for (QUORPLUGIN::CPropertyInfo& info : infos) {
    PI::CProperty property;
    if (GetCProperty(property, info, context) == 0) properties.push_back(std::move(property));
  }
  return 0;
}

// ---- Host to legacy -------------------------------------------------------

int DataStructure::GetCPropertyInfo(PI::CProperty& property, QUORPLUGIN::CPropertyInfo& info, std::string context) {
  int result = 0;
  const int hostId = property.GetID();
  const int legacyId = GetQUORPropertyID(PI::_PROPERTY_ID(hostId), context);
  if (legacyId == -1) result = kFailure;
  info.SetID(legacyId);
  info.SetSubID(GetQUORPropertyID(PI::_PROPERTY_ID(property.GetNameID()), context));
  info.SetCurrentSize(property.GetCurrentSize());
  info.SetConfirmation(GetQUORConfirmation(property.GetConfirmationType(), "PROPERTY"));
  info.SetDisplay(GetQUORDisplay(property.GetSupportedClient()));
  const int legacyType = GetQUORPropertyType(property.GetType());
  info.SetType(legacyType);
  info.SetIsSettable(property.IsSettable());
  info.SetUnits(GetQUORUnits(property.GetUnits()));

  switch (legacyType) {
    case QUORPLUGIN::PT_STRING: {
      TLX::Strings::CStringVar text;
      property.GetValue(text);
      std::string copy = text.StdString();
      info.CreateString(&copy[0]);
      break;
    }

    case QUORPLUGIN::PT_CHOICE: {
      int selection = 0;
      std::vector<int> choices;
      property.GetValue(selection, choices);
      selection = Translate(*this, selection, false, hostId, context);
      for (int& c : choices) c = Translate(*this, c, false, hostId, context);
      int none = 0;
      info.CreateChoice(selection, choices.empty() ? &none : choices.data(), static_cast<int>(choices.size()));
      break;
    }

    case QUORPLUGIN::PT_BOOLEAN: {
      bool value = false;
      property.GetValue(value);
      info.CreateBoolean(value);
      break;
    }

    case QUORPLUGIN::PT_LONG: {
      unsigned long long value = 0;
      property.GetValue(value);
      const int units = property.GetUnits();
      if ((hostId == 30053 || hostId == 30096) && (units == 21009 || units == 1) &&
          (value == 1 || value == 8 || value == 16)) {
        int choice = value == 1 ? 2149 : value == 8 ? 2150 : 2151;
        info.CreateChoice(choice, &choice, 1);
        info.SetUnits(2248);
        break;
      }
      long long legacy = static_cast<long long>(value);
      const int found = GetPropertyValue(static_cast<int>(static_cast<uint32_t>(value)), false, hostId, context);
      if (found != -1) legacy = found;
      if (units == 21011 || units == 21012) {
        legacy = static_cast<long long>(static_cast<unsigned long long>(legacy) * 1000u);
      } else if (units == 21000) {
        // The host shows these in tenths of the legacy unit (legacy 2249
        // divides by 10), so going back multiplies.
        legacy = static_cast<long long>(static_cast<unsigned long long>(legacy) * 10u);
      }
      info.CreateLong(legacy);
      break;
    }

    case QUORPLUGIN::PT_RANGE: {
      int value = 0, minimum = 0, maximum = 0;
      unsigned int step = 0;
      property.GetValue(value, minimum, maximum, step);
      info.CreateRange(Translate(*this, value, false, hostId, context),
                       Translate(*this, minimum, false, hostId, context),
                       Translate(*this, maximum, false, hostId, context));
      break;
    }

    case QUORPLUGIN::PT_MULTIVALUE: {
      std::vector<unsigned long long> wide;
      property.GetValue(wide);
      std::vector<int> entries;
      entries.reserve(wide.size());
      for (unsigned long long w : wide)
        entries.push_back(Translate(*this, static_cast<int>(static_cast<uint32_t>(w)), false, hostId, context));
      int none = 0;
      info.CreateMultiValue(entries.empty() ? &none : entries.data(), static_cast<int>(entries.size()));
      break;
    }

    default:
      // No legacy form (host types 7 and 8, or an unknown type): a record
      // without a value, so that nobody copies a buffer that is not there.
      ClearLegacyValue(info, legacyType);
      break;
  }
  return result;
}

int DataStructure::GetCPropertyInfo(std::vector<PI::CProperty>& properties,
                                    VCWrap::TVector<QUORPLUGIN::CPropertyInfo>& infos, std::string context) {
  infos.clear();
  for (PI::CProperty& property : properties) {
    QUORPLUGIN::CPropertyInfo info;
    if (GetCPropertyInfo(property, info, context) == 0) infos.push_back(info);
  }
  return 0;
}

void DataStructure::GetCIdentificationInfo(QUORPLUGIN::CIdentificationInfo& id, QUORPLUGIN::CPropertyInfo& info) {
  id.OperationID = -1;
  id.PropertyID = info.GetID();
  id.AdapterID = -1;
  id.ChannelID = -1;
  id.DeviceID = QUORPLUGIN::DeviceWord(-1);
  id.LogicalDriveID = -1;
}

}  // namespace API_TRANSLATION_LAYER
