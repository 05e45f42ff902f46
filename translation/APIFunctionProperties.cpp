// Property calls of the translation object for the plugin, adapters, ports,
// physical drives and logical drives. A host property list is the legacy
// list converted, plus (adapter only) properties made from the parameter
// block and the legacy multi-value property 1147, plus the parameters of
// the object's information operations as read-only properties; items that
// belong to a sub-object (SubObjectItemTable) are left out.
#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "APIFunction.h"
#include "CarrierSlots.h"
#include "tlx/strings.h"

namespace API_TRANSLATION_LAYER {

namespace {

// Result when there is no plug-in to call.
const int kFailure = 20000;
// Given by FirstOrNotFound when the read itself succeeded but held no matching property.
const int kNotFound = 20004;
// Passed as a property id it asks for the complete list, so a property with id 1 could not be
// requested singly.
const int kAll = 1;

// Makes one table row. isProperty is 1 for a legacy property id and 0 for a legacy operation id;
// index numbers the rows within a block of ten and is 0 elsewhere.
SubObjectItem Item(int kind, const char* context, int legacyId, int isProperty, int index) {
  SubObjectItem item;
  item.m_ObjectType = kind;
  item.m_Context = context;
  item.m_LegacyID = legacyId;
  item.m_IsProperty = isProperty;
  item.m_Index = index;
  return item;
}

// Row order decides the order of the sub-objects' lists.
std::vector<SubObjectItem> BuildSubObjectItems() {
  std::vector<SubObjectItem> rows;
  // Nine adapter properties that belong to kind 19026, listed in the order they are to appear,
  // which is not numeric order.
  for (int id : {1014, 1082, 1084, 1163, 1157, 1158, 1159, 1160, 1081})
    rows.push_back(Item(19026, "ADAPTER", id, 1, 0));
  // Thirteen operations of the same kind, marked 0 in isProperty because the ids name operations.
  for (int id : {5018, 5021, 5022, 5035, 5019, 5020, 5023, 5025, 5026, 5027, 5028, 5029, 5030})
    rows.push_back(Item(19026, "ADAPTER", id, 0, 0));
  // Carried by the channel, hence the "PORT" context.
  for (int id : {1086, 1169, 1171, 1172, 1173, 1170, 1174}) rows.push_back(Item(19019, "PORT", id, 1, 0));
  // Ten consecutive ids, 1119 to 1128, with the index running along: id 1122 has index 3.
  for (int i = 0; i < 10; ++i) rows.push_back(Item(19029, "PHYSICALDRIVE", 1119 + i, 1, i));
  // The operations 7022 to 7031 of the same kind use the same indices, so property 1122 and
  // operation 7025 share index 3.
  for (int i = 0; i < 10; ++i) rows.push_back(Item(19029, "PHYSICALDRIVE", 7022 + i, 0, i));
  // Ids 1099 to 1108, ending right before the 1109 to 1118 of the next kind; the blocks must not
  // overlap, as an id is looked up without its kind.
  for (int i = 0; i < 10; ++i) rows.push_back(Item(19027, "PHYSICALDRIVE", 1099 + i, 1, i));
  for (int i = 0; i < 10; ++i) rows.push_back(Item(19028, "PHYSICALDRIVE", 1109 + i, 1, i));
  return rows;
}

// Whether a carrier's legacy id belongs to a sub-object.
bool IsSubObjectItem(const std::string& context, int legacyId) {
  // Id and context must both match, since the same number under another carrier does not count.
  // Properties and operations are not told apart here, which works because their ids lie in
  // separate ranges in the table.
  for (const SubObjectItem& row : SubObjectItemTable) {
    if (row.m_LegacyID == legacyId && row.m_Context == context) return true;
  }
  return false;
}

// Selects the special cases in ReadObjectProperties; what else differs between the objects comes
// from the slots and the address.
enum Kind { K_ADAPTER, K_PORT, K_PHYSICAL, K_LOGICAL };

// Decides which operations are run during a property read to obtain their parameters. Anything
// accepted here may be executed merely because somebody lists properties, so widen the condition
// with care.
bool IsInformationOperation(Kind kind, const QUORPLUGIN::COperationInfo& op) {
  if (kind == K_ADAPTER)
    return op.Type == QUORPLUGIN::OP_ADVANCED && (op.ActionType == 20107 || op.ActionType == 20102);
  // Action type 20102 is enough by itself here, while an adapter also requires the advanced type.
  // A plain operation with 20102 is thus taken for a port but not for an adapter.
  return op.ActionType == 20102 || (op.Type == QUORPLUGIN::OP_ADVANCED && op.ActionType == 20107);
}

// Properties made by the layer start without a value; the caller sets it before adding them.
PI::CProperty OwnProperty(int id) {
  PI::CProperty p(PI::_PROPERTY_ID(id), false);
  p.SetSupportedClient(0);
  return p;
}

// The adapter's own properties: 30114 from the parameter block, and one
// property per value of the legacy multi-value property 1147.
void AppendAdapterOwn(const QUORPLUGIN::CAdapterParameters& params, VCWrap::TVector<QUORPLUGIN::CPropertyInfo>& legacy,
                      std::vector<PI::CProperty>& out) {
  // A zero word adds nothing at all, rather than a property with the value false.
  if (params.Words[QUORPLUGIN::CAdapterParameters::GapSearch] != 0) {
    PI::CProperty p = OwnProperty(30114);
    p.SetValue(true);
    out.push_back(p);
  }
  for (QUORPLUGIN::CPropertyInfo& info : legacy) {
    // Anything but a filled multi-value record counts as absent.
    if (info.GetID() != 1147 || info.GetCurrentSize() <= 0 || info.GetType() != QUORPLUGIN::PT_MULTIVALUE) continue;
    // The size counts bytes, the values are four-byte ints. The buffer is rounded up so that it
    // holds all the bytes, then cut down to whole values: 10 bytes need 3 ints, of which 2 remain.
    const int size = info.GetCurrentSize();
    std::vector<int> values((static_cast<size_t>(size) + 3) / 4, 0);
    info.GetMultiVal(values.data());
    values.resize(static_cast<size_t>(size) / 4);
    // Properties are appended in the order of the values, and a value that occurs twice yields two
    // properties.
    for (int v : values) {
      PI::CProperty p;
      switch (v) {
        case 2089:
          p = OwnProperty(30161);
          p.SetValue(true);
          break;
        case 2216:
          p = OwnProperty(30160);
          // The suffix makes this an unsigned number, whereas the cases 2089 and 2247 pass a bool;
          // the argument's type matters to an overloaded setter.
          p.SetValue(1ull);
          break;
        case 2218:
          p = OwnProperty(30159);
          p.SetValue(1ull);
          break;
        case 2247:
          p = OwnProperty(30138);
          p.SetValue(true);
          break;
        // Continues with the next value of the loop, so the push_back below is not reached with an
        // empty property.
        default: continue;
      }
      out.push_back(p);
    }
  }
}

// Gathers what differs between the four kinds of object, so that one routine can read them all.
// The read modifies it, so a request is built anew for each call.
struct CObjectRequest {
  Kind m_Kind;
  // Not owned; the slot table must outlive the read.
  const CCarrierSlots* m_Slots;
  // The read writes the operation id into this address before it calls the operation slots.
  QUORPLUGIN::CIdentificationInfo m_Id;
  // Starts as the name of the carrier and may be changed to "PROCESSOR" during the read.
  std::string m_Context;
  // Plain copies of the numbers in the address, needed for the device type query.
  int m_Adapter, m_Channel, m_Device;
};

// The whole property read of one object; see the header comment.
int ReadObjectProperties(APIFunction& api, QUORPLUGIN::IQUORAPI* plugin, CObjectRequest& rq,
                         std::vector<PI::CProperty>& list, int id) {
  // Emptied before the first possible return, so a failure leaves no old entries.
  list.clear();
  if (plugin == nullptr) return kFailure;
  QUORPLUGIN::CIdentificationInfo& ident = rq.m_Id;
  const CCarrierSlots& slots = *rq.m_Slots;

  QUORPLUGIN::CAdapterParameters params;
  // Read for adapters alone; the block is evaluated further down under the same condition.
  if (rq.m_Kind == K_ADAPTER) api.GetPIErrorCode(plugin->AdapterGetParameters(ident, params));

  VCWrap::TVector<QUORPLUGIN::CPropertyInfo> legacy;
  // The slot table supplies the member to call, which keeps the code free of a switch over the
  // kinds.
  int result = api.GetPIErrorCode((plugin->*slots.m_GetProperties)(ident, legacy));
  // A port gives up at once, here and after the operation list. The other kinds carry on and
  // report the error at the end.
  if (rq.m_Kind == K_PORT && result != 0) return result;
  // A property read that failed leaves the answer without what it would have
  // read: its code is the result, though the rest is still gathered.
  const int failed = result;
  // Device type 3 changes the context, which has to happen before the conversion below and the
  // table lookups that use it.
  if (rq.m_Kind == K_PHYSICAL && api.GetPhysicalDriveDeviceType(rq.m_Adapter, rq.m_Channel, rq.m_Device) == 3)
    rq.m_Context = "PROCESSOR";
  const std::string& context = rq.m_Context;

  std::vector<PI::CProperty> work;
  api.GetCProperty(work, legacy, context);
  if (rq.m_Kind == K_ADAPTER) AppendAdapterOwn(params, legacy, work);

  // Reserves for the converted properties; the parameters added later may still make the list
  // grow.
  if (id == kAll) list.reserve(work.size());
  for (PI::CProperty& p : work) {
    if (id == kAll) {
      // The table holds legacy ids, so the host id is translated back before the lookup. Moving
      // out of work is fine because it is not used after this loop.
      if (!IsSubObjectItem(context, api.GetQUORPropertyID(p.GetID(), context))) list.push_back(std::move(p));
    } else if (p.GetID() == id) {
      // Asked for by id, a sub-object's item is still answered.
      list.push_back(std::move(p));
      // A match among the plain properties ends the call before any operation is listed or run.
      return result;
    }
  }

  VCWrap::TVector<QUORPLUGIN::COperationInfo> operations;
  result = api.GetPIErrorCode((plugin->*slots.m_GetOperations)(ident, operations));
  if (rq.m_Kind == K_PORT && result != 0) return result;

  for (const QUORPLUGIN::COperationInfo& op : operations) {
    if (!IsInformationOperation(rq.m_Kind, op)) continue;
    // The parameter, check and execute slots below all find their operation through this field.
    ident.OperationID = op.OperationID;
    if (rq.m_Kind == K_PHYSICAL) {
      // A plain drive runs them all; an enclosure device ("PROCESSOR")
      // only those the item table gives it, which is none.
      if (context != "PHYSICALDRIVE" && !IsSubObjectItem(context, op.OperationID)) continue;
    } else if (IsSubObjectItem(context, op.OperationID)) {
      continue;
    }
    // A fresh list each time: nothing of the last operation can leak in.
    VCWrap::TVector<QUORPLUGIN::CPropertyInfo> parameters;
    // An operation whose parameters cannot be read is skipped without changing the result of the
    // call.
    if ((plugin->*slots.m_GetParameters)(ident, parameters) != 0) continue;
    // The check must come first: && keeps an operation that was refused from being executed.
    // Execution works on the same list, so values it returns are what gets converted below.
    const bool runnable = (plugin->*slots.m_Check)(ident) == 0 && (plugin->*slots.m_Execute)(ident, parameters) == 0;
    // Parameters are named per operation, so their context derives from the operation id and not
    // from the object.
    const std::string parameterContext = OperationContextWord(op.OperationID);
    for (QUORPLUGIN::CPropertyInfo& parameter : parameters) {
      PI::CProperty p;
      // A parameter that cannot be converted is dropped on its own; its neighbours are still
      // listed.
      if (api.GetCProperty(p, parameter, parameterContext) != 0) continue;
      // These values report the outcome of an operation, and writing them back has no meaning, so
      // they are made read-only.
      p.SetSettable(false);
      p.SetFlag(0);
      // After a refused check or a failed run the parameters are still listed, but with no
      // supported client.
      if (!runnable) p.SetSupportedClient(0);
      if (id == kAll) {
        list.push_back(std::move(p));
      } else if (p.GetID() == id) {
        list.push_back(std::move(p));
        // Stops at the first match, which spares the remaining operations from being run. Those
        // before it in the list have run already.
        return result;
      }
    }
  }
  // An error of the operation list takes precedence; if that list was read, the earlier failure of
  // the property read is reported, or 0 if there was none.
  return result != 0 ? result : failed;
}

// One property out of a list call.
int FirstOf(int result, std::vector<PI::CProperty>& found, PI::CProperty& property) {
  // With an empty list the caller's record stays unchanged and the result is passed on as it is.
  if (!found.empty()) property = found.front();
  return result;
}

// As FirstOf, but a property that is not there is reported, so that a
// caller never reads an untouched record as an answer.
int FirstOrNotFound(int result, std::vector<PI::CProperty>& found, PI::CProperty& property) {
  // A real error is worth more than "not found", so 20004 appears only where the read returned 0.
  if (found.empty()) return result != 0 ? result : kNotFound;
  // Property and error code can both be delivered: a match found after a partly failed read is
  // still copied.
  property = found.front();
  return result;
}

}  // namespace

// Filled while the program's static objects are constructed. Initialisers in other source files
// must not rely on it, since C++ leaves the order between them open.
const std::vector<SubObjectItem> SubObjectItemTable = BuildSubObjectItems();

// ---- Setting, shared by objects and sub-objects ------------------------------

int SetOneProperty(APIFunction& api, QUORPLUGIN::IQUORAPI* plugin, const CCarrierSlots& slots,
                   QUORPLUGIN::CIdentificationInfo ident, const std::string& context, PI::CProperty& property) {
  if (plugin == nullptr) return kFailure;
  QUORPLUGIN::CPropertyInfo info;
  api.GetCPropertyInfo(property, info, context);  // the plug-in judges what it gets
  // The legacy id is known only after the conversion, so this line has to follow it. The address
  // is a copy, and the caller's stays unchanged.
  ident.PropertyID = info.GetID();
  return api.GetPIErrorCode((plugin->*slots.m_SetProperty)(ident, info));
}

// Hands the whole list to the plug-in in one call, in the order given, so there is one result for
// all the properties and not one for each.
int SetPropertyList(APIFunction& api, QUORPLUGIN::IQUORAPI* plugin, const CCarrierSlots& slots,
                    QUORPLUGIN::CIdentificationInfo ident, const std::string& context,
                    std::vector<PI::CProperty>& list) {
  if (plugin == nullptr) return kFailure;
  VCWrap::TVector<QUORPLUGIN::CPropertyInfo> infos;
  for (PI::CProperty& property : list) {
    QUORPLUGIN::CPropertyInfo info;
    api.GetCPropertyInfo(property, info, context);
    infos.push_back(info);
    // Overwritten on each pass: the address ends with the id of the last property. An empty list
    // leaves it as passed in, and the slot is still called.
    ident.PropertyID = info.GetID();
  }
  return api.GetPIErrorCode((plugin->*slots.m_SetProperties)(ident, infos));
}

// ---- Plugin -----------------------------------------------------------------------

int APIFunction::GetPluginProperties(std::vector<PI::CProperty>& list) {
  return GetPluginProperties(list, PI::_PROPERTY_ID(kAll));
}

// Answers from the stored provider information without calling the plug-in, and returns 0 in all
// cases. An unknown id yields an empty list, which GetPluginProperty turns into 20004.
int APIFunction::GetPluginProperties(std::vector<PI::CProperty>& list, PI::_PROPERTY_ID id) {
  list.clear();
  // The provider's texts are fixed fields a plug-in may fill to the last
  // byte: never read past the length limit.
  if (id == kAll || id == 30003) {
    PI::CProperty vendor(PI::_PROPERTY_ID(30003), false);
    // strnlen stops at the terminator or after 127 bytes, whichever comes first; the same number
    // is set as the size limit below, and the two must stay equal.
    const std::string text(m_ProviderInfo.VendorText, strnlen(m_ProviderInfo.VendorText, 127));
    vendor.SetValue(TLX::Strings::CStringRef(text));
    vendor.SetSizeLimits(0, 127);
    vendor.SetHelpID(23159);
    list.push_back(vendor);
  }
  if (id == kAll || id == 30004) {
    PI::CProperty version(PI::_PROPERTY_ID(30004), false);
    // Same scheme with a limit of 63 bytes for the version text.
    const std::string text(m_ProviderInfo.VersionText, strnlen(m_ProviderInfo.VersionText, 63));
    version.SetValue(TLX::Strings::CStringRef(text));
    version.SetSizeLimits(0, 63);
    version.SetNameID(35016);
    version.SetHelpID(23160);
    list.push_back(version);
  }
  return 0;
}

int APIFunction::GetPluginProperty(PI::CProperty& property, PI::_PROPERTY_ID id) {
  std::vector<PI::CProperty> found;
  const int result = GetPluginProperties(found, id);
  // Needed because the list call returns 0 even for an id it does not know.
  return FirstOrNotFound(result, found, property);
}

// ---- Adapter ----------------------------------------------------------------------

int APIFunction::GetAdapterProperties(int adapter, std::vector<PI::CProperty>& list) {
  return GetAdapterProperties(adapter, list, PI::_PROPERTY_ID(kAll));
}

int APIFunction::GetAdapterProperties(int adapter, std::vector<PI::CProperty>& list, PI::_PROPERTY_ID id) {
  // Initialised by position, so the values must follow the order of the fields in CObjectRequest.
  // Channel and device are 0 for an adapter.
  CObjectRequest rq{K_ADAPTER, &AdapterSlots(), ObjectAddress(adapter), "ADAPTER", adapter, 0, 0};
  return ReadObjectProperties(*this, m_pLegacyPlugin, rq, list, id);
}

int APIFunction::GetAdapterProperty(int adapter, PI::CProperty& property, PI::_PROPERTY_ID id) {
  std::vector<PI::CProperty> found;
  const int result = GetAdapterProperties(adapter, found, id);
  // Unlike the port and physical-drive versions, this returns the result of the read unchanged
  // when nothing matched.
  return FirstOf(result, found, property);
}

int APIFunction::SetAdapterProperty(int adapter, PI::CProperty& property) {
  // No null test is needed here or in the other setters: the shared routines test the plug-in
  // pointer themselves.
  return SetOneProperty(*this, m_pLegacyPlugin, AdapterSlots(), ObjectAddress(adapter), "ADAPTER", property);
}

int APIFunction::SetAdapterProperties(int adapter, std::vector<PI::CProperty>& list) {
  return SetPropertyList(*this, m_pLegacyPlugin, AdapterSlots(), ObjectAddress(adapter), "ADAPTER", list);
}

// ---- Port -------------------------------------------------------------------------

int APIFunction::GetPortProperties(int adapter, int port, std::vector<PI::CProperty>& list) {
  return GetPortProperties(adapter, port, list, PI::_PROPERTY_ID(kAll));
}

int APIFunction::GetPortProperties(int adapter, int port, std::vector<PI::CProperty>& list, PI::_PROPERTY_ID id) {
  // K_PORT makes the read stop at the first failing list call, so a port error comes with an empty
  // list or with the properties left out.
  CObjectRequest rq{K_PORT, &ChannelSlots(), ObjectAddress(adapter, port), "PORT", adapter, port, 0};
  return ReadObjectProperties(*this, m_pLegacyPlugin, rq, list, id);
}

int APIFunction::GetPortProperty(int adapter, int port, PI::CProperty& property, PI::_PROPERTY_ID id) {
  std::vector<PI::CProperty> found;
  const int result = GetPortProperties(adapter, port, found, id);
  // An id the port does not have gives 20004 and leaves the caller's record alone.
  return FirstOrNotFound(result, found, property);
}

int APIFunction::SetPortProperty(int adapter, int port, PI::CProperty& property) {
  return SetOneProperty(*this, m_pLegacyPlugin, ChannelSlots(), ObjectAddress(adapter, port), "PORT", property);
}

int APIFunction::SetPortProperties(int adapter, int port, std::vector<PI::CProperty>& list) {
  return SetPropertyList(*this, m_pLegacyPlugin, ChannelSlots(), ObjectAddress(adapter, port), "PORT", list);
}

// ---- Physical drive -----------------------------------------------------------------

int APIFunction::GetPhysicalDriveProperties(int adapter, int port, int device, std::vector<PI::CProperty>& list) {
  return GetPhysicalDriveProperties(adapter, port, device, list, PI::_PROPERTY_ID(kAll));
}

int APIFunction::GetPhysicalDriveProperties(int adapter, int port, int device, std::vector<PI::CProperty>& list,
                                            PI::_PROPERTY_ID id) {
  // The three numbers appear twice: packed in the address for the plug-in, and plain for the
  // device type query that only this kind makes.
  CObjectRequest rq{
      K_PHYSICAL, &PhysicalDriveSlots(), ObjectAddress(adapter, port, device), "PHYSICALDRIVE", adapter, port, device};
  return ReadObjectProperties(*this, m_pLegacyPlugin, rq, list, id);
}

int APIFunction::GetPhysicalDriveProperty(int adapter, int port, int device, PI::CProperty& property,
                                          PI::_PROPERTY_ID id) {
  std::vector<PI::CProperty> found;
  const int result = GetPhysicalDriveProperties(adapter, port, device, found, id);
  // Looking up one property can run information operations of the drive, if the id is not among
  // its plain properties.
  return FirstOrNotFound(result, found, property);
}

int APIFunction::SetPhysicalDriveProperty(int adapter, int port, int device, PI::CProperty& property) {
  return SetOneProperty(*this, m_pLegacyPlugin, PhysicalDriveSlots(), ObjectAddress(adapter, port, device),
                        "PHYSICALDRIVE", property);
}

int APIFunction::SetPhysicalDriveProperties(int adapter, int port, int device, std::vector<PI::CProperty>& list) {
  // Converted as "PHYSICALDRIVE"; the device type is not queried on this path.
  return SetPropertyList(*this, m_pLegacyPlugin, PhysicalDriveSlots(), ObjectAddress(adapter, port, device),
                         "PHYSICALDRIVE", list);
}

// ---- Logical drive --------------------------------------------------------------------

int APIFunction::GetLogicalDriveProperties(int adapter, int logicalDrive, std::vector<PI::CProperty>& list) {
  return GetLogicalDriveProperties(adapter, logicalDrive, list, PI::_PROPERTY_ID(kAll));
}

int APIFunction::GetLogicalDriveProperties(int adapter, int logicalDrive, std::vector<PI::CProperty>& list,
                                           PI::_PROPERTY_ID id) {
  // A logical drive is addressed by adapter and its own number, with channel and device 0; the
  // plain numbers at the end go unread for this kind.
  CObjectRequest rq{
      K_LOGICAL, &LogicalDriveSlots(), ObjectAddress(adapter, 0, 0, logicalDrive), "LOGICALDRIVE", adapter, 0, 0};
  return ReadObjectProperties(*this, m_pLegacyPlugin, rq, list, id);
}

int APIFunction::GetLogicalDriveProperty(int adapter, int logicalDrive, PI::CProperty& property, PI::_PROPERTY_ID id) {
  std::vector<PI::CProperty> found;
  const int result = GetLogicalDriveProperties(adapter, logicalDrive, found, id);
  // Follows the adapter's rule: without a match the read's own result is returned.
  return FirstOf(result, found, property);
}

int APIFunction::SetLogicalDriveProperty(int adapter, int logicalDrive, PI::CProperty& property) {
  return SetOneProperty(*this, m_pLegacyPlugin, LogicalDriveSlots(), ObjectAddress(adapter, 0, 0, logicalDrive),
                        "LOGICALDRIVE", property);
}

int APIFunction::SetLogicalDriveProperties(int adapter, int logicalDrive, std::vector<PI::CProperty>& list) {
  // The address is built the same way as for reading, so that both reach the same drive.
  return SetPropertyList(*this, m_pLegacyPlugin, LogicalDriveSlots(), ObjectAddress(adapter, 0, 0, logicalDrive),
                         "LOGICALDRIVE", list);
}

}  // namespace API_TRANSLATION_LAYER
