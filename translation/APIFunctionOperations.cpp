// Operations of every host object kind: the lists (with the operations the
// layer carries out itself), the checks, and their execution through the
// legacy plug-in's execute slots.
//
// Every legacy call gets an address record that is zero except for the
// object words of the member and, for checks and execution, the legacy
// operation id.
#include <stdio.h>

#include <algorithm>
#include <string>

#include "APIFunction.h"

namespace API_TRANSLATION_LAYER {

namespace {

using QUORPLUGIN::CIdentificationInfo;
using QUORPLUGIN::COperationInfo;
using QUORPLUGIN::CPropertyInfo;

// Returned directly, without going through GetPIErrorCode, when there is no plug-in or when
// Execute cannot convert the host operation.
const int kFailure = 20000;

// Host operations the layer carries out itself.
const int kCreateLogicalDrive = 50000;
// Offered by GetLogicalDriveOperations only when the adapter reports at least one migration, and
// executed by MigrateLogicalDrive rather than through a legacy slot.
const int kMigrateLogicalDrive = 50001;
// This id and the next are confirmed by CheckAdapterOperation without asking the plug-in.
const int kRaidLevelInformation = 50003;
const int kRaidMigrationInformation = 50004;
const int kLogicalDriveConfiguration = 50005;
const int kDeleteLastLogicalDrive = 50051;

// Logical-drive operations that make sense only where migration does.
const int kMigrationOnlyA = 50058;
const int kMigrationOnlyB = 50059;

// Physical-drive checks whose confirmation the layer sets from the raw
// legacy result.
const int kCheckedOperationA = 50036;
// Like kCheckedOperationA this is a host id, compared with operation.GetID() before any
// translation to a legacy id.
const int kCheckedOperationB = 50031;
// Both raw values are compared with the untranslated return of PhysicalDriveCheckOperation, so
// they must not be mixed up with host result codes.
const int kRawSuccessA = 45;
const int kRawSuccessB = QUORPLUGIN::PE_SUCCESS_SOME_LD_GUARD;

// Adapter controller kind (legacy property 1197, a choice).
const int kLegacyControllerKind = 1197;
// Selects confirmation texts 22002 and 22004 in place of 22001 and 22003 for creating and deleting
// logical drives.
const int kKindAlternateConfirmation = 2287;
const int kKindCommandErrorIsSuccess = 2288;

// A host code: Execute compares it with the result after GetPIErrorCode, not with the raw legacy
// return.
const int kHostCommandError = 20003;

const int kObjectBattery = 19026;
const int kObjectSASEnclosure = 19019;

// The operations a legacy object carries on behalf of a host object kind the
// legacy interface does not address. Built at load, only read afterwards.
struct SubObjectOperationRow {
  // Host object kind that shows the operation, as opposed to the legacy object that carries it.
  int m_ObjectKind;
  // Names the legacy object whose operation list is searched: "ADAPTER" for the adapter's list,
  // "PORT" for a channel's.
  const char* m_Context;
  // Compared with OperationID as the plug-in reports it, so this is a legacy id and not a host id.
  int m_LegacyOperation;
};

// Row order is the order in which the selected operations appear in the sub-object's list,
// whatever order the plug-in reports them in.
const SubObjectOperationRow SubObjectOperationTable[] = {
    {kObjectBattery, "ADAPTER", 5024}, {kObjectBattery, "ADAPTER", 5031}, {kObjectBattery, "ADAPTER", 5032},
    {kObjectBattery, "ADAPTER", 5033}, {kObjectBattery, "ADAPTER", 5034},
};

// Builds a complete host record for an operation that has no legacy counterpart to convert from.
// The callers pass eight plain ints in a row, so a swapped pair would compile without complaint;
// keep the order of the parameters in mind when adding one.
PI::COperation OwnOperation(int id, int kind, int access, int job, int action, int extra, int confirmationType,
                            int confirmationID) {
  PI::COperation op;
  op.SetID(id);
  op.SetType(kind);
  op.SetAccessType(access);
  op.SetJobType(job);
  op.SetActionType(action);
  op.SetExtra(extra);
  op.SetFlag(0);
  op.SetConfirmationType(confirmationType);
  op.SetConfirmationID(confirmationID);
  return op;
}

// Returns false for an empty list. The type test stands before GetChoiceVal in the condition, so
// the choice value is read only from records that hold a choice.
bool HasChoice(VCWrap::TVector<CPropertyInfo>& props, int id, int value) {
  for (CPropertyInfo& p : props) {
    // A record of another type is treated as absent rather than read.
    if (p.GetID() == id && p.GetType() == QUORPLUGIN::PT_CHOICE && p.GetChoiceVal() == value) return true;
  }
  return false;
}

// Callers pass 0 for the parts that do not apply to their object. The channel field takes a port
// number or, for the enclosure calls, the enclosure number. Checks and Execute add the legacy
// OperationID afterwards.
CIdentificationInfo Address(int adapter, int channel, int device, int logicalDrive) {
  CIdentificationInfo id;
  id.AdapterID = adapter;
  id.ChannelID = channel;
  id.DeviceID = static_cast<uint32_t>(device);  // target below, 0 above
  id.LogicalDriveID = logicalDrive;
  return id;
}

std::string Decimal(int value) {
  // The longest 32-bit value, -2147483648, takes 11 characters plus the terminator, so 16 bytes
  // hold any of them.
  char text[16];
  snprintf(text, sizeof(text), "%d", value);
  return text;
}

}  // namespace

// ---- Lists ----------------------------------------------------------------

int APIFunction::GetAdapterOperations(int adapter, std::vector<PI::COperation>& operations) {
  // Cleared before anything can fail, so a caller never sees entries of an earlier call beside an
  // error code.
  operations.clear();
  if (m_pLegacyPlugin == nullptr) return kFailure;
  CIdentificationInfo id = Address(adapter, 0, 0, 0);
  VCWrap::TVector<CPropertyInfo> props;
  // The properties are read first because the controller kind decides the confirmation ids below.
  // If that read fails the call ends here with an empty list.
  const int propsResult = GetPIErrorCode(m_pLegacyPlugin->AdapterGetProperties(id, props), "ADAPTER");
  if (propsResult != 0) return propsResult;
  const bool alternate = HasChoice(props, kLegacyControllerKind, kKindAlternateConfirmation);

  VCWrap::TVector<COperationInfo> legacy;
  // Kept as the return value, but not acted upon: the layer's own four operations are appended
  // even when the legacy list could not be read. A non-zero result can therefore come with a
  // filled list.
  const int result = GetPIErrorCode(m_pLegacyPlugin->AdapterGetOperations(id, legacy));
  GetCOperation(operations, legacy, "ADAPTER", id);

  // The last two arguments are confirmation type 3 and its id. With controller kind 2287 creating
  // uses 22002, otherwise 22001.
  operations.push_back(
      OwnOperation(kCreateLogicalDrive, PI::OPTYPE_LOGICAL_DRIVES, 2, 1, 7, 2, 3, alternate ? 22002 : 22001));
  operations.push_back(
      OwnOperation(kDeleteLastLogicalDrive, PI::OPTYPE_PLAIN, 2, 1, 8, -1, 3, alternate ? 22004 : 22003));
  // The two information operations carry confirmation type 1 and id 1, independent of the
  // controller kind.
  operations.push_back(OwnOperation(kRaidLevelInformation, PI::OPTYPE_LEVELS, 1, 1, 1, 0, 1, 1));
  operations.push_back(OwnOperation(kRaidMigrationInformation, PI::OPTYPE_MIGRATIONS, 1, 1, 1, 0, 1, 1));
  return result;
}

int APIFunction::GetPortOperations(int adapter, int port, std::vector<PI::COperation>& operations) {
  operations.clear();
  if (m_pLegacyPlugin == nullptr) return kFailure;
  // The host's port number travels in the legacy channel field; device and logical drive stay 0.
  CIdentificationInfo id = Address(adapter, port, 0, 0);
  VCWrap::TVector<COperationInfo> legacy;
  m_pLegacyPlugin->ChannelGetOperations(id, legacy);
  return GetCOperation(operations, legacy, "PORT", id);
}

int APIFunction::GetPhysicalDriveOperations(int adapter, int port, int device,
                                            std::vector<PI::COperation>& operations) {
  operations.clear();
  if (m_pLegacyPlugin == nullptr) return kFailure;
  // A physical drive needs all three numbers: adapter, port as channel, and device.
  CIdentificationInfo id = Address(adapter, port, device, 0);
  VCWrap::TVector<COperationInfo> legacy;
  m_pLegacyPlugin->PhysicalDriveGetOperations(id, legacy);
  return GetCOperation(operations, legacy, "PHYSICALDRIVE", id);
}

int APIFunction::GetLogicalDriveOperations(int adapter, int logicalDrive, std::vector<PI::COperation>& operations) {
  operations.clear();
  if (m_pLegacyPlugin == nullptr) return kFailure;
  CIdentificationInfo id = Address(adapter, 0, 0, logicalDrive);
  VCWrap::TVector<COperationInfo> legacy;
  m_pLegacyPlugin->LogicalDriveGetOperations(id, legacy);
  // The legacy operations are converted before the filtering below, which looks for host ids.
  GetCOperation(operations, legacy, "LOGICALDRIVE", id);

  // Added whatever the migration query below returns, since showing the configuration does not
  // depend on migration.
  operations.push_back(OwnOperation(kLogicalDriveConfiguration, PI::OPTYPE_LOGICAL_DRIVES, 1, 1, 1, 0, 1, 1));
  // A scratch record: just its migration count and the result code of the query are used here.
  PI::COperation migrations;
  const int result = AdapterGetRaidMigrationInformation(adapter, migrations);
  if (result == 0 && migrations.GetMigrationCount() != 0) {
    // Reached when the query succeeded and found something. A failed query and an empty one both
    // take the other branch.
    operations.push_back(OwnOperation(kMigrateLogicalDrive, PI::OPTYPE_LOGICAL_DRIVES, 2, 1, 1, 2, 3, 22053));
  } else {
    // remove_if moves the entries to keep to the front in their old order and erase cuts off the
    // rest. A list with 50031, 50058, 50005 ends up as 50031, 50005.
    operations.erase(std::remove_if(operations.begin(), operations.end(),
                                    [](const PI::COperation& op) {
                                      return op.GetID() == kMigrationOnlyA || op.GetID() == kMigrationOnlyB;
                                    }),
                     operations.end());
  }
  // The code of the migration query, so an error here can accompany a list that is already filled.
  return result;
}

int APIFunction::GetBatteryOperations(int adapter, std::vector<PI::COperation>& operations) {
  operations.clear();
  if (m_pLegacyPlugin == nullptr) return kFailure;
  CIdentificationInfo id = Address(adapter, 0, 0, 0);
  VCWrap::TVector<COperationInfo> legacy;
  VCWrap::TVector<COperationInfo> selected;
  // A battery has no address of its own; its operations are picked out of the adapter's list. If
  // that list cannot be read, nothing is selected and the conversion below runs on an empty list.
  if (GetPIErrorCode(m_pLegacyPlugin->AdapterGetOperations(id, legacy)) == 0) {
    for (const SubObjectOperationRow& row : SubObjectOperationTable) {
      // Wrapping the context in a std::string compares the text; comparing the two pointers would
      // not.
      if (row.m_ObjectKind != kObjectBattery || std::string(row.m_Context) != "ADAPTER") continue;
      for (const COperationInfo& op : legacy) {
        if (op.OperationID != row.m_LegacyOperation) continue;
        // The first match ends the inner loop, so an id the plug-in reports twice is still taken
        // once per table row.
        selected.push_back(op);
        break;
      }
    }
  }
  // Converted under "BATTERY", although read from the adapter. CheckBatteryOperation and
  // ExecuteBatteryOperation use the same word, so that ids are translated back in the context they
  // were made in.
  return GetCOperation(operations, selected, "BATTERY", id);
}

int APIFunction::GetSASZendrixEnclosureOperations(int adapter, int enclosure, std::vector<PI::COperation>& operations) {
  operations.clear();
  if (m_pLegacyPlugin == nullptr) return kFailure;
  // The enclosure is addressed through the channel field, as it is in the enclosure's check and
  // execution.
  CIdentificationInfo id = Address(adapter, enclosure, 0, 0);
  VCWrap::TVector<COperationInfo> legacy;
  VCWrap::TVector<COperationInfo> selected;
  if (GetPIErrorCode(m_pLegacyPlugin->ChannelGetOperations(id, legacy)) == 0) {
    for (const SubObjectOperationRow& row : SubObjectOperationTable) {
      // Selects by the enclosure kind and the "PORT" context, because the list searched is the one
      // of the channel.
      if (row.m_ObjectKind != kObjectSASEnclosure || std::string(row.m_Context) != "PORT") continue;
      for (const COperationInfo& op : legacy) {
        if (op.OperationID != row.m_LegacyOperation) continue;
        selected.push_back(op);
        break;
      }
    }
  }
  // The context is "PORT" here, and the enclosure's check and execution must keep using the same
  // word for the ids to match.
  return GetCOperation(operations, selected, "PORT", id);
}

// ---- Checks -------------------------------------------------------------------

int APIFunction::CheckAdapterOperation(int adapter, PI::COperation& operation) {
  // Decided before the plug-in test, so these two are confirmed with 0 even when there is no
  // plug-in. Other ids, including the layer's own create and delete, go on to the legacy check.
  if (operation.GetID() == kRaidLevelInformation || operation.GetID() == kRaidMigrationInformation) {
    operation.SetConfirmationType(PI::CONF_NONE);
    operation.SetConfirmationID(1);
    return 0;
  }
  if (m_pLegacyPlugin == nullptr) return kFailure;
  CIdentificationInfo id = Address(adapter, 0, 0, 0);
  // The host id is translated in the context of the object. The address record is the whole input
  // of the legacy check, so the id has to be in it before the call.
  id.OperationID = GetQUOROperationID(operation.GetID(), "ADAPTER");
  return GetPIErrorCode(m_pLegacyPlugin->AdapterCheckOperation(id), "ADAPTER");
}

int APIFunction::CheckPortOperation(int adapter, int port, PI::COperation& operation) {
  if (m_pLegacyPlugin == nullptr) return kFailure;
  CIdentificationInfo id = Address(adapter, port, 0, 0);
  // Must use the word under which GetPortOperations converted the list.
  id.OperationID = GetQUOROperationID(operation.GetID(), "PORT");
  return GetPIErrorCode(m_pLegacyPlugin->ChannelCheckOperation(id), "PORT");
}

int APIFunction::CheckPhysicalDriveOperation(int adapter, int port, int device, PI::COperation& operation) {
  if (m_pLegacyPlugin == nullptr) return kFailure;
  CIdentificationInfo id = Address(adapter, port, device, 0);
  id.OperationID = GetQUOROperationID(operation.GetID(), "PHYSICALDRIVE");
  // Kept apart from the translated result, because the two special cases below recognise success
  // by the legacy value.
  const int raw = m_pLegacyPlugin->PhysicalDriveCheckOperation(id);
  const int result = GetPIErrorCode(raw, "PHYSICALDRIVE");
  // Example: raw 45 gives confirmation 22054 and result 0. Any other raw value gives 22025 and the
  // translated code, so the confirmation is set even when the check fails.
  if (operation.GetID() == kCheckedOperationA) {
    operation.SetConfirmationType(PI::CONF_CONFIRM);
    operation.SetConfirmationID(raw == kRawSuccessA ? 22054 : 22025);
    return raw == kRawSuccessA ? 0 : result;
  }
  // Same pattern with its own raw value: 22061 and 0 on a match, otherwise 22027 and the
  // translated code.
  if (operation.GetID() == kCheckedOperationB) {
    operation.SetConfirmationType(PI::CONF_CONFIRM);
    operation.SetConfirmationID(raw == kRawSuccessB ? 22061 : 22027);
    return raw == kRawSuccessB ? 0 : result;
  }
  // For other operations the host record keeps the confirmation it came with.
  return result;
}

int APIFunction::CheckLogicalDriveOperation(int adapter, int logicalDrive, PI::COperation& operation) {
  // The configuration is read by the layer itself, so it needs neither a plug-in nor a legacy id
  // to be confirmed.
  if (operation.GetID() == kLogicalDriveConfiguration) {
    operation.SetConfirmationType(PI::CONF_NONE);
    operation.SetConfirmationID(1);
    return 0;
  }
  if (m_pLegacyPlugin == nullptr) return kFailure;
  CIdentificationInfo id = Address(adapter, 0, 0, logicalDrive);
  id.OperationID = GetQUOROperationID(operation.GetID(), "LOGICALDRIVE");
  return GetPIErrorCode(m_pLegacyPlugin->LogicalDriveCheckOperation(id), "LOGICALDRIVE");
}

int APIFunction::CheckBatteryOperation(int adapter, PI::COperation& operation) {
  if (m_pLegacyPlugin == nullptr) return kFailure;
  CIdentificationInfo id = Address(adapter, 0, 0, 0);
  // The legacy call is the adapter's, but id and error code are translated as "BATTERY", matching
  // the list.
  id.OperationID = GetQUOROperationID(operation.GetID(), "BATTERY");
  return GetPIErrorCode(m_pLegacyPlugin->AdapterCheckOperation(id), "BATTERY");
}

int APIFunction::CheckSASZendrixEnclosureOperation(int adapter, int enclosure, PI::COperation& operation) {
  if (m_pLegacyPlugin == nullptr) return kFailure;
  CIdentificationInfo id = Address(adapter, enclosure, 0, 0);
  id.OperationID = GetQUOROperationID(operation.GetID(), "PORT");
  return GetPIErrorCode(m_pLegacyPlugin->ChannelCheckOperation(id), "PORT");
}

// ---- Execution ------------------------------------------------------------------

namespace {

// Pointers to members of the legacy interface let one Execute serve adapters, channels, physical
// drives and logical drives. The plain form receives the operation record, the advanced form a
// parameter list.
typedef int (QUORPLUGIN::IQUORAPI::*PlainSlot)(CIdentificationInfo&, COperationInfo&);
typedef int (QUORPLUGIN::IQUORAPI::*AdvancedSlot)(CIdentificationInfo&, VCWrap::TVector<CPropertyInfo>&);

// Only the physical-drive member turns a command error into success, and
// only on adapters of the controller kind that reports it for success.
bool CommandErrorIsSuccess(APIFunction& api, QUORPLUGIN::IQUORAPI* plugin, int adapter) {
  // Starts from a fresh record with just the adapter number, since the question concerns the
  // adapter and not the drive that was addressed.
  CIdentificationInfo id;
  id.AdapterID = adapter;
  VCWrap::TVector<CPropertyInfo> props;
  // If the properties cannot be read the answer is false, and the command error stands.
  if (api.GetPIErrorCode(plugin->AdapterGetProperties(id, props), "PHYSICALDRIVE") != 0) return false;
  return HasChoice(props, kLegacyControllerKind, kKindCommandErrorIsSuccess);
}

// Converts the host operation, runs it through the plain or the advanced
// slot, brings returned parameters back and refreshes the host record.
int Execute(APIFunction& api, QUORPLUGIN::IQUORAPI* plugin, CIdentificationInfo id, const std::string& context,
            PlainSlot plain, AdvancedSlot advanced, bool physicalDrive, PI::COperation& operation) {
  if (plugin == nullptr) return kFailure;
  // The conversion below fills both: the record with the legacy id and type, the list with the
  // parameters for the advanced slot.
  COperationInfo record;
  VCWrap::TVector<CPropertyInfo> parameters;
  if (api.GetCOperationInfo(operation, record, parameters, context) != 0) return kFailure;
  // The address was passed by value, so adding the operation id does not reach the caller's copy.
  id.OperationID = record.OperationID;

  int result = kFailure;
  // The converted legacy type chooses the slot, not the type in the host record.
  if (record.Type == QUORPLUGIN::OP_ADVANCED) {
    result = api.GetPIErrorCode((plugin->*advanced)(id, parameters), context);
    // The list is input and output at once: the plug-in may change it during the call. If it is
    // empty afterwards, the properties already in the host operation stay as they are.
    if (!parameters.empty()) {
      std::vector<PI::CProperty> returned;
      // Parameters are converted in the context of their operation, written as its legacy id in
      // decimal: 5024 becomes "5024".
      api.GetCProperty(returned, parameters, Decimal(record.OperationID));
      // Cleared first, otherwise the returned values would stand behind the ones the caller sent
      // in.
      operation.ClearProperties();
      for (const PI::CProperty& p : returned) operation.AddProperty(p);
      operation.SetType(PI::OPTYPE_PARAMETERS);
    }
  } else {
    result = api.GetPIErrorCode((plugin->*plain)(id, record), context);
    // The adapter is asked last, so the extra plug-in call is made only after a physical-drive
    // command has really ended in 20003.
    if (physicalDrive && result == kHostCommandError && CommandErrorIsSuccess(api, plugin, id.AdapterID)) {
      result = 0;
    }
  }
  // Runs after failure as well as success. The plain slot got the record by reference, so what the
  // plug-in changed in it can reach the host this way.
  api.GetCOperation(operation, record, context, id);
  return result;
}

}  // namespace

int APIFunction::ExecuteAdapterOperation(int adapter, PI::COperation& operation) {
  // These four go to dedicated methods and skip the conversion in Execute. Deleting the last
  // logical drive takes just the adapter number, so the host operation is not handed on.
  switch (static_cast<int>(operation.GetID())) {
    case kCreateLogicalDrive: return AdapterCreateLogicalDrive(adapter, operation);
    case kRaidLevelInformation: return AdapterGetRaidLevelInformation(adapter, operation);
    case kRaidMigrationInformation: return AdapterGetRaidMigrationInformation(adapter, operation);
    case kDeleteLastLogicalDrive: return AdapterDeleteLastLogicalDrive(adapter);
    default: break;
  }
  return Execute(*this, m_pLegacyPlugin, Address(adapter, 0, 0, 0), "ADAPTER",
                 &QUORPLUGIN::IQUORAPI::AdapterExecuteOperation, &QUORPLUGIN::IQUORAPI::AdapterExecuteAdvancedOperation,
                 false, operation);
}

int APIFunction::ExecutePortOperation(int adapter, int port, PI::COperation& operation) {
  return Execute(*this, m_pLegacyPlugin, Address(adapter, port, 0, 0), "PORT",
                 &QUORPLUGIN::IQUORAPI::ChannelExecuteOperation, &QUORPLUGIN::IQUORAPI::ChannelExecuteAdvancedOperation,
                 false, operation);
}

int APIFunction::ExecutePhysicalDriveOperation(int adapter, int port, int device, PI::COperation& operation) {
  // The only caller that passes true, which enables the command-error rule for physical drives.
  return Execute(*this, m_pLegacyPlugin, Address(adapter, port, device, 0), "PHYSICALDRIVE",
                 &QUORPLUGIN::IQUORAPI::PhysicalDriveExecuteOperation,
                 &QUORPLUGIN::IQUORAPI::PhysicalDriveExecuteAdvancedOperation, true, operation);
}

int APIFunction::ExecuteLogicalDriveOperation(int adapter, int logicalDrive, PI::COperation& operation) {
  // Both of the layer's own operations must be caught before Execute, which would try to convert
  // them to legacy ones.
  if (operation.GetID() == kMigrateLogicalDrive) return MigrateLogicalDrive(adapter, logicalDrive, operation);
  if (operation.GetID() == kLogicalDriveConfiguration) {
    // Emptied before the read, so after a failure the operation holds no drive from an earlier
    // run.
    operation.ClearLogicalDrives();
    PI::CLogicalDrive drive;
    const int result = GetLogicalDriveConfiguration(adapter, logicalDrive, drive);
    if (result == 0) operation.AddLogicalDrive(drive);
    return result;
  }
  return Execute(*this, m_pLegacyPlugin, Address(adapter, 0, 0, logicalDrive), "LOGICALDRIVE",
                 &QUORPLUGIN::IQUORAPI::LogicalDriveExecuteOperation,
                 &QUORPLUGIN::IQUORAPI::LogicalDriveExecuteAdvancedOperation, false, operation);
}

int APIFunction::ExecuteBatteryOperation(int adapter, PI::COperation& operation) {
  // Uses the adapter's slots and address; "BATTERY" alone tells the translation which object is
  // meant.
  return Execute(*this, m_pLegacyPlugin, Address(adapter, 0, 0, 0), "BATTERY",
                 &QUORPLUGIN::IQUORAPI::AdapterExecuteOperation, &QUORPLUGIN::IQUORAPI::AdapterExecuteAdvancedOperation,
                 false, operation);
}

int APIFunction::ExecuteSASZendrixEnclosureOperation(int adapter, int enclosure, PI::COperation& operation) {
  // Uses the channel's slots with the enclosure number in the channel field.
  return Execute(*this, m_pLegacyPlugin, Address(adapter, enclosure, 0, 0), "PORT",
                 &QUORPLUGIN::IQUORAPI::ChannelExecuteOperation, &QUORPLUGIN::IQUORAPI::ChannelExecuteAdvancedOperation,
                 false, operation);
}

}  // namespace API_TRANSLATION_LAYER
