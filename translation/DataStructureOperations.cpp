// Operation record conversion between the host's PI::COperation and the
// legacy QUORPLUGIN::COperationInfo. Legacy to host also fetches the
// parameters of an advanced operation from the plug-in; information
// operations (advanced, action type 20102 or 20107) fail the conversion on
// purpose, which keeps them out of every host operation list.
#include <stdio.h>

#include <string>
#include <vector>

#include "DataStructure.h"

namespace API_TRANSLATION_LAYER {

namespace {

const int kFailure = 20000;

bool IsInformationAction(int action) { return action == 20102 || action == 20107; }

// Gives the legacy operation id as decimal text, for example 1234 becomes "1234". Both directions
// pass this text as the context when they convert an operation's parameters. Sixteen bytes hold a
// 32-bit int, which needs at most 11 characters and the terminator.
std::string OperationContext(int legacyOperation) {
  char text[16];
  snprintf(text, sizeof(text), "%d", legacyOperation);
  return text;
}

}  // namespace

// A failure doesn't stop the conversion: the remaining fields are still filled in and the result
// reports it at the end, so callers must test the result before they use the operation.
int DataStructure::GetCOperation(PI::COperation& operation, QUORPLUGIN::COperationInfo& info, std::string context,
                                 QUORPLUGIN::CIdentificationInfo identification) {
  int result = 0;
  const int hostId = GetPIOperationID(info.OperationID, context);
  if (hostId == -1) result = kFailure;
  operation.SetID(hostId);

  if (info.Type == QUORPLUGIN::OP_ADVANCED) {
    if (IsInformationAction(info.ActionType)) {
      result = kFailure;  // kind and parameters stay as they were
    } else {
      // identification is a by-value copy, so writing the operation id here doesn't reach the
      // caller, and the list overload can pass the same one for each record.
      identification.OperationID = info.OperationID;
      VCWrap::TVector<QUORPLUGIN::CPropertyInfo> parameters;
      // With no plug-in, or a context not named below, the list stays empty and the operation
      // still becomes type 2, only without parameters.
      if (m_pLegacyPlugin != nullptr) {
        // The slot's result is not looked at: what the list holds is used.
        if (context == "ADAPTER" || context == "BATTERY") {
          m_pLegacyPlugin->AdapterGetAdvancedOperationParameters(identification, parameters);
        } else if (context == "PORT") {
          m_pLegacyPlugin->ChannelGetAdvancedOperationParameters(identification, parameters);
        } else if (context == "PHYSICALDRIVE") {
          m_pLegacyPlugin->PhysicalDriveGetAdvancedOperationParameters(identification, parameters);
        } else if (context == "LOGICALDRIVE") {
          m_pLegacyPlugin->LogicalDriveGetAdvancedOperationParameters(identification, parameters);
        }
      }
      operation.SetType(2);
      const std::string parameterContext = OperationContext(info.OperationID);
      for (QUORPLUGIN::CPropertyInfo& parameter : parameters) {
        PI::CProperty property;
        // A parameter without a host id is left out; it doesn't fail the operation.
        if (GetCProperty(property, parameter, parameterContext) != 0) continue;
        bool duplicate = false;
        // The first parameter with a given host id wins. If two legacy parameters both translate
        // to 30007, the second is dropped.
        for (const PI::CProperty& held : operation.m_Properties) {
          if (held.GetID() == property.GetID()) {
            duplicate = true;
            break;
          }
        }
        if (!duplicate) operation.AddProperty(property);
      }
    }
  } else {
    operation.SetType(1);
  }

  operation.SetAccessType(GetPIAccessType(info.AccessType));
  operation.SetJobType(GetPIJobType(info.JobType));
  operation.SetConfirmationType(GetPIConfirmationType(info.ConfirmationType, "OPERATION"));
  // Type 1 takes confirmation id 1 without a lookup. For other types a negative lookup result also
  // becomes 1, but the type is kept, whereas the property conversion resets the type to 1 as well.
  if (operation.GetConfirmationType() != 1) {
    const int confirmationId = GetPIConfirmationID(PI::_OPERATION_ID(hostId), context);
    operation.SetConfirmationID(confirmationId < 0 ? 1 : confirmationId);
  } else {
    operation.SetConfirmationID(1);
  }
  operation.SetActionType(GetPIActionType(info.ActionType));
  operation.SetExtra(-1);
  operation.SetFlag(0);
  return result;
}

// Without a legacy id this returns before it touches info or parameters. For a basic operation
// parameters is left as the caller passed it.
int DataStructure::GetCOperationInfo(PI::COperation& operation, QUORPLUGIN::COperationInfo& info,
                                     VCWrap::TVector<QUORPLUGIN::CPropertyInfo>& parameters, std::string context) {
  const int legacyId = GetQUOROperationID(operation.GetID(), context);
  if (legacyId == -1) return kFailure;
  info.OperationID = legacyId;
  if (operation.GetType() == 2) {
    GetCPropertyInfo(operation.m_Properties, parameters, OperationContext(legacyId));
    info.Type = QUORPLUGIN::OP_ADVANCED;
    // Counted after the conversion, which drops properties without a legacy id: three host
    // properties with one untranslatable give 2.
    info.ParameterCount = static_cast<int32_t>(parameters.size());
  } else {
    info.Type = QUORPLUGIN::OP_BASIC;
    info.ParameterCount = 0;
  }
  info.AccessType = GetQUORAccessType(operation.GetAccessType());
  info.JobType = GetQUORJobType(operation.GetJobType());
  info.ConfirmationType = GetQUORConfirmation(operation.GetConfirmationType(), "OPERATION");
  info.ActionType = GetQUORActionType(operation.GetActionType());
  return 0;
}

// Records that fail are skipped and the result is still 0, so operations can be shorter than infos
// and positions need not match.
int DataStructure::GetCOperation(std::vector<PI::COperation>& operations,
                                 VCWrap::TVector<QUORPLUGIN::COperationInfo>& infos, std::string context,
                                 QUORPLUGIN::CIdentificationInfo identification) {
  operations.clear();
  for (QUORPLUGIN::COperationInfo& info : infos) {
    PI::COperation operation;
    if (GetCOperation(operation, info, context, identification) == 0) operations.push_back(operation);
  }
  return 0;
}

int DataStructure::GetCOperationInfo(std::vector<PI::COperation>& operations,
                                     VCWrap::TVector<QUORPLUGIN::COperationInfo>& infos,
                                     VCWrap::TVector<VCWrap::TVector<QUORPLUGIN::CPropertyInfo>>& parameterLists,
                                     std::string context) {
  infos.clear();
  for (PI::COperation& operation : operations) {
    QUORPLUGIN::COperationInfo info;
    VCWrap::TVector<QUORPLUGIN::CPropertyInfo> parameters;
    if (GetCOperationInfo(operation, info, parameters, context) != 0) continue;
    infos.push_back(info);
    // Pushed together with info, even when empty for a basic operation, so that one call adds
    // equally many entries to both lists.
    parameterLists.push_back(parameters);
  }
  return 0;
}

// Addresses the operation alone: the other ids set here become -1, whatever id held before.
void DataStructure::GetCIdentificationInfo(QUORPLUGIN::CIdentificationInfo& id, QUORPLUGIN::COperationInfo& info) {
  id.OperationID = info.OperationID;
  id.PropertyID = -1;
  id.AdapterID = -1;
  id.ChannelID = -1;
  id.DeviceID = QUORPLUGIN::DeviceWord(-1);
  id.LogicalDriveID = -1;
}

}  // namespace API_TRANSLATION_LAYER
