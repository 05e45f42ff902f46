// Stand-in for the translation tables until their rows land: every table
// is filled empty, so every lookup answers -1. The lookup families follow
// the pattern of the tables' own file, which replaces this one.
#include "DataStructure.h"

namespace API_TRANSLATION_LAYER {

void DataStructure::DefaultInitialize() {
    FillVecPropertyID_ISENUM();
    FillVecPropertyID_ISNOTENUM();
    FillVecConfirmationType();
    FillVecConfirmationID();
    FillVecHelpPathID();
    FillVecIconPathID();
    FillVecPropertyType();
    FillVecUnits();
    FillVecPropertyValue();
    FillVecSupportedClient();
    FillVecSeverity();
    FillVecErrorCodes();
    FillVecEventID();
    FillVecAccessType();
    FillVecActionType();
    FillVecJobType();
    FillVecOperationID();
    FillVecParameterType();
}

void DataStructure::FillVecPropertyID_ISENUM() { FillTable(m_Tables[TBL_PROPERTY_ID_ISENUM], nullptr, 0); }
void DataStructure::FillVecPropertyID_ISNOTENUM() { FillTable(m_Tables[TBL_PROPERTY_ID_ISNOTENUM], nullptr, 0); }
void DataStructure::FillVecConfirmationType() { FillTable(m_Tables[TBL_CONFIRMATION_TYPE], nullptr, 0); }
void DataStructure::FillVecConfirmationID() { FillTable(m_Tables[TBL_CONFIRMATION_ID], nullptr, 0); }
void DataStructure::FillVecHelpPathID() { FillTable(m_Tables[TBL_HELP_PATH_ID], nullptr, 0); }
void DataStructure::FillVecIconPathID() { FillTable(m_Tables[TBL_ICON_PATH_ID], nullptr, 0); }
void DataStructure::FillVecPropertyType() { FillTable(m_Tables[TBL_PROPERTY_TYPE], nullptr, 0); }
void DataStructure::FillVecUnits() { FillTable(m_Tables[TBL_UNITS], nullptr, 0); }
void DataStructure::FillVecPropertyValue() { FillTable(m_Tables[TBL_PROPERTY_VALUE], nullptr, 0); }
void DataStructure::FillVecSupportedClient() { FillTable(m_Tables[TBL_SUPPORTED_CLIENT], nullptr, 0); }
void DataStructure::FillVecSeverity() { FillTable(m_Tables[TBL_SEVERITY], nullptr, 0); }
void DataStructure::FillVecErrorCodes() { FillTable(m_Tables[TBL_ERROR_CODES], nullptr, 0); }
void DataStructure::FillVecEventID() { FillTable(m_Tables[TBL_EVENT_ID], nullptr, 0); }
void DataStructure::FillVecAccessType() { FillTable(m_Tables[TBL_ACCESS_TYPE], nullptr, 0); }
void DataStructure::FillVecActionType() { FillTable(m_Tables[TBL_ACTION_TYPE], nullptr, 0); }
void DataStructure::FillVecJobType() { FillTable(m_Tables[TBL_JOB_TYPE], nullptr, 0); }
void DataStructure::FillVecOperationID() { FillTable(m_Tables[TBL_OPERATION_ID], nullptr, 0); }
void DataStructure::FillVecParameterType() { FillTable(m_Tables[TBL_PARAMETER_TYPE], nullptr, 0); }

int DataStructure::GetAccessType(int value, bool toPI, std::string context) { return GetID(m_Tables[TBL_ACCESS_TYPE], value, toPI, context); }
int DataStructure::GetPIAccessType(int legacy, std::string context) { return GetAccessType(legacy, true, context); }
int DataStructure::GetPIAccessType(int legacy) { return GetAccessType(legacy, true, std::string()); }
int DataStructure::GetQUORAccessType(PI::_ACCESS_TYPE host, std::string context) { return GetAccessType(static_cast<int>(host), false, context); }
int DataStructure::GetQUORAccessType(PI::_ACCESS_TYPE host) { return GetAccessType(static_cast<int>(host), false, std::string()); }

int DataStructure::GetActionType(int value, bool toPI, std::string context) { return GetID(m_Tables[TBL_ACTION_TYPE], value, toPI, context); }
int DataStructure::GetPIActionType(int legacy, std::string context) { return GetActionType(legacy, true, context); }
int DataStructure::GetPIActionType(int legacy) { return GetActionType(legacy, true, std::string()); }
int DataStructure::GetQUORActionType(PI::_ACTION_TYPE host, std::string context) { return GetActionType(static_cast<int>(host), false, context); }
int DataStructure::GetQUORActionType(PI::_ACTION_TYPE host) { return GetActionType(static_cast<int>(host), false, std::string()); }

int DataStructure::GetConfirmationType(int value, bool toPI, std::string context) { return GetID(m_Tables[TBL_CONFIRMATION_TYPE], value, toPI, context); }
int DataStructure::GetPIConfirmationType(int legacy, std::string context) { return GetConfirmationType(legacy, true, context); }
int DataStructure::GetPIConfirmationType(int legacy) { return GetConfirmationType(legacy, true, std::string()); }
int DataStructure::GetQUORConfirmation(PI::_CONFIRMATION_TYPE host, std::string context) { return GetConfirmationType(static_cast<int>(host), false, context); }
int DataStructure::GetQUORConfirmation(PI::_CONFIRMATION_TYPE host) { return GetConfirmationType(static_cast<int>(host), false, std::string()); }

int DataStructure::GetErrorCode(int value, bool toPI, std::string context) { return GetID(m_Tables[TBL_ERROR_CODES], value, toPI, context); }
int DataStructure::GetPIErrorCode(int legacy, std::string context) { return GetErrorCode(legacy, true, context); }
int DataStructure::GetPIErrorCode(int legacy) { return GetErrorCode(legacy, true, std::string()); }
int DataStructure::GetQUORErrorCode(PI::_ERROR_CODE host, std::string context) { return GetErrorCode(static_cast<int>(host), false, context); }
int DataStructure::GetQUORErrorCode(PI::_ERROR_CODE host) { return GetErrorCode(static_cast<int>(host), false, std::string()); }

int DataStructure::GetEventID(int value, bool toPI, std::string context) { return GetID(m_Tables[TBL_EVENT_ID], value, toPI, context); }
int DataStructure::GetPIEventID(int legacy, std::string context) { return GetEventID(legacy, true, context); }
int DataStructure::GetPIEventID(int legacy) { return GetEventID(legacy, true, std::string()); }
int DataStructure::GetQUOREventID(PI::_EVT_ID host, std::string context) { return GetEventID(static_cast<int>(host), false, context); }
int DataStructure::GetQUOREventID(PI::_EVT_ID host) { return GetEventID(static_cast<int>(host), false, std::string()); }

int DataStructure::GetJobType(int value, bool toPI, std::string context) { return GetID(m_Tables[TBL_JOB_TYPE], value, toPI, context); }
int DataStructure::GetPIJobType(int legacy, std::string context) { return GetJobType(legacy, true, context); }
int DataStructure::GetPIJobType(int legacy) { return GetJobType(legacy, true, std::string()); }
int DataStructure::GetQUORJobType(PI::_JOB_TYPE host, std::string context) { return GetJobType(static_cast<int>(host), false, context); }
int DataStructure::GetQUORJobType(PI::_JOB_TYPE host) { return GetJobType(static_cast<int>(host), false, std::string()); }

int DataStructure::GetOperationID(int value, bool toPI, std::string context) { return GetID(m_Tables[TBL_OPERATION_ID], value, toPI, context); }
int DataStructure::GetPIOperationID(int legacy, std::string context) { return GetOperationID(legacy, true, context); }
int DataStructure::GetPIOperationID(int legacy) { return GetOperationID(legacy, true, std::string()); }
int DataStructure::GetQUOROperationID(PI::_OPERATION_ID host, std::string context) { return GetOperationID(static_cast<int>(host), false, context); }
int DataStructure::GetQUOROperationID(PI::_OPERATION_ID host) { return GetOperationID(static_cast<int>(host), false, std::string()); }

int DataStructure::GetParameterType(int value, bool toPI, std::string context) { return GetID(m_Tables[TBL_PARAMETER_TYPE], value, toPI, context); }
int DataStructure::GetPIParameterType(int legacy, std::string context) { return GetParameterType(legacy, true, context); }
int DataStructure::GetPIParameterType(int legacy) { return GetParameterType(legacy, true, std::string()); }
int DataStructure::GetQUORParameterType(PI::_PARAMETER_TYPE host, std::string context) { return GetParameterType(static_cast<int>(host), false, context); }
int DataStructure::GetQUORParameterType(PI::_PARAMETER_TYPE host) { return GetParameterType(static_cast<int>(host), false, std::string()); }

int DataStructure::GetPropertyType(int value, bool toPI, std::string context) { return GetID(m_Tables[TBL_PROPERTY_TYPE], value, toPI, context); }
int DataStructure::GetPIPropertyType(int legacy, std::string context) { return GetPropertyType(legacy, true, context); }
int DataStructure::GetPIPropertyType(int legacy) { return GetPropertyType(legacy, true, std::string()); }
int DataStructure::GetQUORPropertyType(PI::_PROPERTY_TYPE host, std::string context) { return GetPropertyType(static_cast<int>(host), false, context); }
int DataStructure::GetQUORPropertyType(PI::_PROPERTY_TYPE host) { return GetPropertyType(static_cast<int>(host), false, std::string()); }

int DataStructure::GetSeverity(int value, bool toPI, std::string context) { return GetID(m_Tables[TBL_SEVERITY], value, toPI, context); }
int DataStructure::GetPISeverity(int legacy, std::string context) { return GetSeverity(legacy, true, context); }
int DataStructure::GetPISeverity(int legacy) { return GetSeverity(legacy, true, std::string()); }
int DataStructure::GetQUORSeverity(PI::_SEVERITY host, std::string context) { return GetSeverity(static_cast<int>(host), false, context); }
int DataStructure::GetQUORSeverity(PI::_SEVERITY host) { return GetSeverity(static_cast<int>(host), false, std::string()); }

int DataStructure::GetSupportedClient(int value, bool toPI, std::string context) { return GetID(m_Tables[TBL_SUPPORTED_CLIENT], value, toPI, context); }
int DataStructure::GetPISupportedClient(int legacy, std::string context) { return GetSupportedClient(legacy, true, context); }
int DataStructure::GetPISupportedClient(int legacy) { return GetSupportedClient(legacy, true, std::string()); }
int DataStructure::GetQUORDisplay(int host, std::string context) { return GetSupportedClient(static_cast<int>(host), false, context); }
int DataStructure::GetQUORDisplay(int host) { return GetSupportedClient(static_cast<int>(host), false, std::string()); }

int DataStructure::GetUnits(int value, bool toPI, std::string context) { return GetID(m_Tables[TBL_UNITS], value, toPI, context); }
int DataStructure::GetPIUnits(int legacy, std::string context) { return GetUnits(legacy, true, context); }
int DataStructure::GetPIUnits(int legacy) { return GetUnits(legacy, true, std::string()); }
int DataStructure::GetQUORUnits(PI::_UNITS host, std::string context) { return GetUnits(static_cast<int>(host), false, context); }
int DataStructure::GetQUORUnits(PI::_UNITS host) { return GetUnits(static_cast<int>(host), false, std::string()); }

int DataStructure::GetConfirmationID(int value, bool toPI, std::string context) {
    return GetID(m_Tables[TBL_CONFIRMATION_ID], value, toPI, context);
}
int DataStructure::GetPIConfirmationID(PI::_OPERATION_ID operation, std::string context) {
    return GetConfirmationID(static_cast<int>(operation), true, context);
}
int DataStructure::GetPIConfirmationID(PI::_OPERATION_ID operation) {
    return GetConfirmationID(static_cast<int>(operation), true, std::string());
}
int DataStructure::GetPIConfirmationID(PI::_PROPERTY_ID property, std::string context) {
    return GetConfirmationID(static_cast<int>(property), true, context);
}
int DataStructure::GetPIConfirmationID(PI::_PROPERTY_ID property) {
    return GetConfirmationID(static_cast<int>(property), true, std::string());
}

int DataStructure::GetPropertyID(int value, bool toPI, std::string context) {
    return GetID(2, &m_Tables[TBL_PROPERTY_ID_ISENUM], value, toPI, context);
}
int DataStructure::GetPropertyID_ISENUM(int value, bool toPI, std::string context) {
    return GetID(m_Tables[TBL_PROPERTY_ID_ISENUM], value, toPI, context);
}
int DataStructure::GetPropertyID_ISNOTENUM(int value, bool toPI, std::string context) {
    return GetID(m_Tables[TBL_PROPERTY_ID_ISNOTENUM], value, toPI, context);
}
int DataStructure::GetPIPropertyID(int legacy, std::string context) { return GetPropertyID(legacy, true, context); }
int DataStructure::GetPIPropertyID(int legacy) { return GetPropertyID(legacy, true, std::string()); }
int DataStructure::GetQUORPropertyID(PI::_PROPERTY_ID host, std::string context) {
    return GetPropertyID(static_cast<int>(host), false, context);
}
int DataStructure::GetQUORPropertyID(PI::_PROPERTY_ID host) {
    return GetPropertyID(static_cast<int>(host), false, std::string());
}

int DataStructure::GetPropertyValue(int value, bool toPI, int propertyId, std::string context) {
    if (GetPropertyID_ISENUM(propertyId, toPI, context) < 0) return -1;
    return GetID(m_Tables[TBL_PROPERTY_VALUE], value, toPI, context);
}
int DataStructure::GetPIPropertyValue(int legacy, std::string context) {
    return GetID(m_Tables[TBL_PROPERTY_VALUE], legacy, true, context);
}
int DataStructure::GetPIPropertyValue(int legacy) { return GetID(m_Tables[TBL_PROPERTY_VALUE], legacy, true); }
int DataStructure::GetQUORPropertyValue(PI::_PROPERTY_VALUE host, std::string context) {
    return GetID(m_Tables[TBL_PROPERTY_VALUE], static_cast<int>(host), false, context);
}
int DataStructure::GetQUORPropertyValue(PI::_PROPERTY_VALUE host) {
    return GetID(m_Tables[TBL_PROPERTY_VALUE], static_cast<int>(host), false);
}

int DataStructure::GetHelpPathID(int value, bool toPI, std::string) {
    return GetID(m_Tables[TBL_HELP_PATH_ID], value, toPI);
}
int DataStructure::GetIconPathID(int value, bool toPI, std::string) {
    return GetID(m_Tables[TBL_ICON_PATH_ID], value, toPI);
}

}  // namespace API_TRANSLATION_LAYER
