// Property calls of the sub-objects the legacy interface does not address:
// the battery (through its adapter), the SAS enclosure (through its port),
// and the temperature sensors, fans and power supplies of an enclosure
// device (through that physical drive). Their items are picked out of the
// carrier's lists by the rows of SubObjectItemTable, in row order.
#include <string>
#include <vector>

#include "APIFunction.h"
#include "CarrierSlots.h"

namespace API_TRANSLATION_LAYER {

namespace {

// Turns each property read of a sub-object into one CSubObjectRequest, which holds the carrier's
// slots, a legacy address and a row filter. ReadSubObjectProperties fetches the carrier's property
// and operation lists once per call and converts the entries that the matching rows select. Read
// forms without an id forward to the form with one, and single-property reads take the front of
// the list that form fills. Writes build no request and do not consult the item table: they go
// straight to SetOneProperty or SetPropertyList. The only state shared between calls is the bound
// plug-in pointer.
const int kFailure = 20000;
// As the requested id this switches the filter in ReadSubObjectProperties off, so every item that
// converts is kept.
const int kAll = 1;

// The factories below fill this by position, so a field added or moved here must be moved in all
// three of them. The slots pointer refers to a function-local static and therefore outlives any
// request.
struct CSubObjectRequest {
  const CCarrierSlots* m_Slots;
  QUORPLUGIN::CIdentificationInfo m_Id;
  int m_ObjectType;
  // Selects table rows only; the word used to convert a property is m_PropertyContext.
  const char* m_CarrierContext;
  bool m_AnyIndex;  // every row of the kind, whatever its index
  int m_Index;
  const char* m_PropertyContext;
};

// Walks the table rows of one kind and appends at most one record per row. A non-zero result can
// come with a filled list, because a failed property read or operation does not stop the walk.
int ReadSubObjectProperties(APIFunction& api, QUORPLUGIN::IQUORAPI* plugin, CSubObjectRequest& rq,
                            std::vector<PI::CProperty>& list, int id) {
  // Emptied before the null check, so a call without a plug-in also leaves no old items behind.
  list.clear();
  if (plugin == nullptr) return kFailure;
  const CCarrierSlots& slots = *rq.m_Slots;
  QUORPLUGIN::CIdentificationInfo& ident = rq.m_Id;

  // The operations call decides the result, unless the carrier's property
  // read failed or an information operation that was runnable failed: then
  // that code is the result, so that no item is reported unread.
  VCWrap::TVector<QUORPLUGIN::CPropertyInfo> properties;
  // Only remembered here: rows backed by operations can still give items when the property read
  // failed.
  int failed = api.GetPIErrorCode((plugin->*slots.m_GetProperties)(ident, properties));
  VCWrap::TVector<QUORPLUGIN::COperationInfo> operations;
  const int result = api.GetPIErrorCode((plugin->*slots.m_GetOperations)(ident, operations));
  // Returns before any item is added, and this code replaces one already held in failed.
  if (result != 0) return result;

  // The table is the outer loop, so the output follows row order whatever order the plug-in lists
  // its entries in.
  for (const SubObjectItem& row : SubObjectItemTable) {
    if (row.m_ObjectType != rq.m_ObjectType || row.m_Context != rq.m_CarrierContext) continue;
    // With fan 2 requested, for instance, a row of kind 19027 passes only when its index is 2;
    // battery and enclosure requests skip this test.
    if (!rq.m_AnyIndex && row.m_Index != rq.m_Index) continue;
    PI::CProperty record;
    bool found = false;
    if (row.m_IsProperty) {
      for (QUORPLUGIN::CPropertyInfo& p : properties) {
        if (p.GetID() != row.m_LegacyID) continue;
        // Only the first entry with this legacy id is tried. If it does not convert, the break
        // still ends the search and the row gives no item.
        found = api.GetCProperty(record, p, rq.m_PropertyContext) == 0;
        break;
      }
    } else {
      bool listed = false;
      for (const QUORPLUGIN::COperationInfo& op : operations) {
        if (op.OperationID == row.m_LegacyID) {
          listed = true;
          break;
        }
      }
      // An operation the carrier does not list is left out and does not count as a failure.
      if (!listed) continue;
      // Overwrites the operation word of the request's own address. The two list reads above have
      // already used the original word, and each later row sets its own before use.
      ident.OperationID = row.m_LegacyID;
      VCWrap::TVector<QUORPLUGIN::CPropertyInfo> parameters;
      // A failed parameter read drops the row without changing the result.
      if ((plugin->*slots.m_GetParameters)(ident, parameters) != 0) continue;
      const bool checked = (plugin->*slots.m_Check)(ident) == 0;
      // Zero also stands for "not run". If the check refuses, executed is 0 and runnable is false,
      // so failed keeps its value and the item is still listed from the parameters already read.
      const int executed = checked ? (plugin->*slots.m_Execute)(ident, parameters) : 0;
      const bool runnable = checked && executed == 0;
      // The first failure sticks: a code from the property read, or from an earlier row, is not
      // replaced by a later one.
      if (executed != 0 && failed == 0) failed = api.GetPIErrorCode(executed);
      if (parameters.empty()) continue;
      // Only the first parameter becomes the item. It is converted after the execute call, which
      // received the same list by reference, and under the operation's decimal id as context word.
      if (api.GetCProperty(record, parameters.front(), OperationContextWord(row.m_LegacyID)) == 0) {
        // The value comes from an operation's parameter, so it is offered to the host as
        // read-only.
        record.SetSettable(false);
        record.SetFlag(0);
        // An item whose operation was refused or failed stays in the list, but with no supported
        // client.
        if (!runnable) record.SetSupportedClient(0);
        found = true;
      }
    }
    // The filter compares the converted host id, which is known only now. A read of one id
    // therefore still runs the operations of the other matching rows, and their failures still
    // reach the result.
    if (found && (id == kAll || record.GetID() == id)) list.push_back(record);
  }
  return failed;
}

// Passes the result through unchanged. With an empty list the caller's property is left as it was,
// even when the result is 0.
int FirstOf(int result, std::vector<PI::CProperty>& found, PI::CProperty& property) {
  if (!found.empty()) property = found.front();
  return result;
}

// The index 0 is a filler, because the flag before it accepts every battery row.
CSubObjectRequest Battery(int adapter) {
  return CSubObjectRequest{&AdapterSlots(), ObjectAddress(adapter), 19026, "ADAPTER", true, 0, "BATTERY"};
}

// The address stops at the physical drive; kind and index only choose table rows.
CSubObjectRequest EnclosureItem(int adapter, int port, int device, int kind, int index, const char* context) {
  return CSubObjectRequest{
      &PhysicalDriveSlots(), ObjectAddress(adapter, port, device), kind, "PHYSICALDRIVE", false, index, context};
}

// The port serves as both carrier and property context, unlike the other kinds, whose items
// convert under a word of their own.
CSubObjectRequest SasEnclosure(int adapter, int port) {
  return CSubObjectRequest{&ChannelSlots(), ObjectAddress(adapter, port), 19019, "PORT", true, 0, "PORT"};
}

}  // namespace

// ---- Battery ------------------------------------------------------------------------

int APIFunction::GetBatteryProperties(int adapter, std::vector<PI::CProperty>& list) {
  // The cast to the enum picks the overload that takes an id.
  return GetBatteryProperties(adapter, list, PI::_PROPERTY_ID(kAll));
}

int APIFunction::GetBatteryProperties(int adapter, std::vector<PI::CProperty>& list, PI::_PROPERTY_ID id) {
  CSubObjectRequest rq = Battery(adapter);
  return ReadSubObjectProperties(*this, m_pLegacyPlugin, rq, list, id);
}

int APIFunction::GetBatteryProperty(int adapter, PI::CProperty& property, PI::_PROPERTY_ID id) {
  std::vector<PI::CProperty> found;
  // The list is passed by reference, so it is filled before FirstOf looks at it, whatever order
  // the arguments are evaluated in.
  return FirstOf(GetBatteryProperties(adapter, found, id), found, property);
}

int APIFunction::SetBatteryProperty(int adapter, PI::CProperty& property) {
  // The write is addressed to the adapter; the context word BATTERY is what marks the property as
  // the battery's.
  return SetOneProperty(*this, m_pLegacyPlugin, AdapterSlots(), ObjectAddress(adapter), "BATTERY", property);
}

int APIFunction::SetBatteryProperties(int adapter, std::vector<PI::CProperty>& list) {
  return SetPropertyList(*this, m_pLegacyPlugin, AdapterSlots(), ObjectAddress(adapter), "BATTERY", list);
}

// ---- Temperature sensor ---------------------------------------------------------------

int APIFunction::GetTemperatureSensorProperties(int adapter, int port, int device, int sensor,
                                                std::vector<PI::CProperty>& list) {
  return GetTemperatureSensorProperties(adapter, port, device, sensor, list, PI::_PROPERTY_ID(kAll));
}

int APIFunction::GetTemperatureSensorProperties(int adapter, int port, int device, int sensor,
                                                std::vector<PI::CProperty>& list, PI::_PROPERTY_ID id) {
  // Kind 19029 and the sensor number select the rows; TEMPSENSOR is used only for converting plain
  // properties.
  CSubObjectRequest rq = EnclosureItem(adapter, port, device, 19029, sensor, "TEMPSENSOR");
  return ReadSubObjectProperties(*this, m_pLegacyPlugin, rq, list, id);
}

int APIFunction::GetTemperatureSensorProperty(int adapter, int port, int device, int sensor, PI::CProperty& property,
                                              PI::_PROPERTY_ID id) {
  std::vector<PI::CProperty> found;
  return FirstOf(GetTemperatureSensorProperties(adapter, port, device, sensor, found, id), found, property);
}

// The sensor number is unnamed because the legacy address has no word for it and ends at the
// drive.
int APIFunction::SetTemperatureSensorProperty(int adapter, int port, int device, int, PI::CProperty& property) {
  return SetOneProperty(*this, m_pLegacyPlugin, PhysicalDriveSlots(), ObjectAddress(adapter, port, device),
                        "TEMPSENSOR", property);
}

int APIFunction::SetTemperatureSensorProperties(int adapter, int port, int device, int,
                                                std::vector<PI::CProperty>& list) {
  return SetPropertyList(*this, m_pLegacyPlugin, PhysicalDriveSlots(), ObjectAddress(adapter, port, device),
                         "TEMPSENSOR", list);
}

// ---- Fan --------------------------------------------------------------------------------

int APIFunction::GetFanProperties(int adapter, int port, int device, int fan, std::vector<PI::CProperty>& list) {
  return GetFanProperties(adapter, port, device, fan, list, PI::_PROPERTY_ID(kAll));
}

int APIFunction::GetFanProperties(int adapter, int port, int device, int fan, std::vector<PI::CProperty>& list,
                                  PI::_PROPERTY_ID id) {
  CSubObjectRequest rq = EnclosureItem(adapter, port, device, 19027, fan, "FAN");
  return ReadSubObjectProperties(*this, m_pLegacyPlugin, rq, list, id);
}

int APIFunction::GetFanProperty(int adapter, int port, int device, int fan, PI::CProperty& property,
                                PI::_PROPERTY_ID id) {
  std::vector<PI::CProperty> found;
  return FirstOf(GetFanProperties(adapter, port, device, fan, found, id), found, property);
}

// As with sensors, the fan number does not take part in the write.
int APIFunction::SetFanProperty(int adapter, int port, int device, int, PI::CProperty& property) {
  return SetOneProperty(*this, m_pLegacyPlugin, PhysicalDriveSlots(), ObjectAddress(adapter, port, device), "FAN",
                        property);
}

int APIFunction::SetFanProperties(int adapter, int port, int device, int, std::vector<PI::CProperty>& list) {
  return SetPropertyList(*this, m_pLegacyPlugin, PhysicalDriveSlots(), ObjectAddress(adapter, port, device), "FAN",
                         list);
}

// ---- Power supply -------------------------------------------------------------------------

int APIFunction::GetPowerSupplyProperties(int adapter, int port, int device, int supply,
                                          std::vector<PI::CProperty>& list) {
  return GetPowerSupplyProperties(adapter, port, device, supply, list, PI::_PROPERTY_ID(kAll));
}

int APIFunction::GetPowerSupplyProperties(int adapter, int port, int device, int supply,
                                          std::vector<PI::CProperty>& list, PI::_PROPERTY_ID id) {
  // Kind 19028 restricts the walk to power supply rows of this enclosure device.
  CSubObjectRequest rq = EnclosureItem(adapter, port, device, 19028, supply, "POWERSUPPLY");
  return ReadSubObjectProperties(*this, m_pLegacyPlugin, rq, list, id);
}

int APIFunction::GetPowerSupplyProperty(int adapter, int port, int device, int supply, PI::CProperty& property,
                                        PI::_PROPERTY_ID id) {
  std::vector<PI::CProperty> found;
  return FirstOf(GetPowerSupplyProperties(adapter, port, device, supply, found, id), found, property);
}

int APIFunction::SetPowerSupplyProperty(int adapter, int port, int device, int, PI::CProperty& property) {
  return SetOneProperty(*this, m_pLegacyPlugin, PhysicalDriveSlots(), ObjectAddress(adapter, port, device),
                        "POWERSUPPLY", property);
}

int APIFunction::SetPowerSupplyProperties(int adapter, int port, int device, int, std::vector<PI::CProperty>& list) {
  return SetPropertyList(*this, m_pLegacyPlugin, PhysicalDriveSlots(), ObjectAddress(adapter, port, device),
                         "POWERSUPPLY", list);
}

// ---- SAS enclosure --------------------------------------------------------------------------

int APIFunction::GetSASZendrixEnclosureProperties(int adapter, int port, std::vector<PI::CProperty>& list) {
  return GetSASZendrixEnclosureProperties(adapter, port, list, PI::_PROPERTY_ID(kAll));
}

// Emptied first like its siblings, so a second call does not double the list.
int APIFunction::GetSASZendrixEnclosureProperties(int adapter, int port, std::vector<PI::CProperty>& list,
                                                  PI::_PROPERTY_ID id) {
  // No enclosure index is needed, since adapter and port already name the carrier.
  CSubObjectRequest rq = SasEnclosure(adapter, port);
  return ReadSubObjectProperties(*this, m_pLegacyPlugin, rq, list, id);
}

int APIFunction::GetSASZendrixEnclosureProperty(int adapter, int port, PI::CProperty& property, PI::_PROPERTY_ID id) {
  std::vector<PI::CProperty> found;
  return FirstOf(GetSASZendrixEnclosureProperties(adapter, port, found, id), found, property);
}

int APIFunction::SetSASZendrixEnclosureProperty(int adapter, int port, PI::CProperty& property) {
  return SetOneProperty(*this, m_pLegacyPlugin, ChannelSlots(), ObjectAddress(adapter, port), "PORT", property);
}

int APIFunction::SetSASZendrixEnclosureProperties(int adapter, int port, std::vector<PI::CProperty>& list) {
  // Goes through the channel slots, the same carrier the reads use.
  return SetPropertyList(*this, m_pLegacyPlugin, ChannelSlots(), ObjectAddress(adapter, port), "PORT", list);
}

}  // namespace API_TRANSLATION_LAYER
