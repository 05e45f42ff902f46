// The operation slots before the common frame: every call is refused as
// an unknown adapter, with the caller's list emptied.
#include "DWYVormLib.h"

namespace NAMESPACE_DWYVormLib {

int IQUORAPI_IMPL::AdapterGetParameters(QUORPLUGIN::CIdentificationInfo& /*id*/,
                                        QUORPLUGIN::CAdapterParameters& /*params*/) {
  return QUORPLUGIN::PE_INVALID_ADAPTER_ID;
}

int IQUORAPI_IMPL::AdapterGetProperties(QUORPLUGIN::CIdentificationInfo& /*id*/,
                                        VCWrap::TVector<QUORPLUGIN::CPropertyInfo>& props) {
  props.clear();
  return QUORPLUGIN::PE_INVALID_ADAPTER_ID;
}

int IQUORAPI_IMPL::AdapterSetProperty(QUORPLUGIN::CIdentificationInfo& /*id*/, QUORPLUGIN::CPropertyInfo& /*prop*/) {
  return QUORPLUGIN::PE_INVALID_ADAPTER_ID;
}

int IQUORAPI_IMPL::AdapterSetProperties(QUORPLUGIN::CIdentificationInfo& /*id*/,
                                        VCWrap::TVector<QUORPLUGIN::CPropertyInfo>& props) {
  props.clear();
  return QUORPLUGIN::PE_INVALID_ADAPTER_ID;
}

int IQUORAPI_IMPL::AdapterCreateLogicalDriveEx(QUORPLUGIN::CIdentificationInfo& /*id*/,
                                               QUORPLUGIN::CLogicalDriveCreationInfoEx& /*info*/) {
  return QUORPLUGIN::PE_INVALID_ADAPTER_ID;
}

int IQUORAPI_IMPL::AdapterDeleteLogicalDrive(QUORPLUGIN::CIdentificationInfo& /*id*/) {
  return QUORPLUGIN::PE_INVALID_ADAPTER_ID;
}

int IQUORAPI_IMPL::AdapterCommitConfiguration(QUORPLUGIN::CIdentificationInfo& /*id*/) {
  return QUORPLUGIN::PE_INVALID_ADAPTER_ID;
}

int IQUORAPI_IMPL::AdapterCancelConfiguration(QUORPLUGIN::CIdentificationInfo& /*id*/) {
  return QUORPLUGIN::PE_INVALID_ADAPTER_ID;
}

int IQUORAPI_IMPL::AdapterPoll(QUORPLUGIN::CIdentificationInfo& /*id*/, unsigned int& /*count*/) {
  return QUORPLUGIN::PE_INVALID_ADAPTER_ID;
}

int IQUORAPI_IMPL::AdapterGetEvents(QUORPLUGIN::CIdentificationInfo& /*id*/,
                                    VCWrap::TVector<QUORPLUGIN::CEventInfo>& events) {
  events.clear();
  return QUORPLUGIN::PE_INVALID_ADAPTER_ID;
}

int IQUORAPI_IMPL::AdapterGetOperations(QUORPLUGIN::CIdentificationInfo& /*id*/,
                                        VCWrap::TVector<QUORPLUGIN::COperationInfo>& ops) {
  ops.clear();
  return QUORPLUGIN::PE_INVALID_ADAPTER_ID;
}

int IQUORAPI_IMPL::AdapterExecuteOperation(QUORPLUGIN::CIdentificationInfo& /*id*/,
                                           QUORPLUGIN::COperationInfo& /*op*/) {
  return QUORPLUGIN::PE_INVALID_ADAPTER_ID;
}

int IQUORAPI_IMPL::AdapterGetAdvancedOperationParameters(QUORPLUGIN::CIdentificationInfo& /*id*/,
                                                         VCWrap::TVector<QUORPLUGIN::CPropertyInfo>& params) {
  params.clear();
  return QUORPLUGIN::PE_INVALID_ADAPTER_ID;
}

int IQUORAPI_IMPL::AdapterExecuteAdvancedOperation(QUORPLUGIN::CIdentificationInfo& /*id*/,
                                                   VCWrap::TVector<QUORPLUGIN::CPropertyInfo>& params) {
  params.clear();
  return QUORPLUGIN::PE_INVALID_ADAPTER_ID;
}

int IQUORAPI_IMPL::AdapterExecutePassThroughCommand(QUORPLUGIN::CIdentificationInfo& /*id*/,
                                                    QUORPLUGIN::CSRB& /*srb*/) {
  return QUORPLUGIN::PE_INVALID_ADAPTER_ID;
}

int IQUORAPI_IMPL::AdapterCheckOperationGroup(QUORPLUGIN::CIdentificationInfo& /*id*/) {
  return QUORPLUGIN::PE_INVALID_ADAPTER_ID;
}

int IQUORAPI_IMPL::AdapterCheckOperation(QUORPLUGIN::CIdentificationInfo& /*id*/) {
  return QUORPLUGIN::PE_INVALID_ADAPTER_ID;
}

int IQUORAPI_IMPL::ChannelGetParameters(QUORPLUGIN::CIdentificationInfo& /*id*/,
                                        QUORPLUGIN::CChannelParameters& /*params*/) {
  return QUORPLUGIN::PE_INVALID_ADAPTER_ID;
}

int IQUORAPI_IMPL::ChannelGetProperties(QUORPLUGIN::CIdentificationInfo& /*id*/,
                                        VCWrap::TVector<QUORPLUGIN::CPropertyInfo>& props) {
  props.clear();
  return QUORPLUGIN::PE_INVALID_ADAPTER_ID;
}

int IQUORAPI_IMPL::ChannelSetProperty(QUORPLUGIN::CIdentificationInfo& /*id*/, QUORPLUGIN::CPropertyInfo& /*prop*/) {
  return QUORPLUGIN::PE_INVALID_ADAPTER_ID;
}

int IQUORAPI_IMPL::ChannelSetProperties(QUORPLUGIN::CIdentificationInfo& /*id*/,
                                        VCWrap::TVector<QUORPLUGIN::CPropertyInfo>& props) {
  props.clear();
  return QUORPLUGIN::PE_INVALID_ADAPTER_ID;
}

int IQUORAPI_IMPL::ChannelGetOperations(QUORPLUGIN::CIdentificationInfo& /*id*/,
                                        VCWrap::TVector<QUORPLUGIN::COperationInfo>& ops) {
  ops.clear();
  return QUORPLUGIN::PE_INVALID_ADAPTER_ID;
}

int IQUORAPI_IMPL::ChannelExecuteOperation(QUORPLUGIN::CIdentificationInfo& /*id*/,
                                           QUORPLUGIN::COperationInfo& /*op*/) {
  return QUORPLUGIN::PE_INVALID_ADAPTER_ID;
}

int IQUORAPI_IMPL::ChannelGetAdvancedOperationParameters(QUORPLUGIN::CIdentificationInfo& /*id*/,
                                                         VCWrap::TVector<QUORPLUGIN::CPropertyInfo>& params) {
  params.clear();
  return QUORPLUGIN::PE_INVALID_ADAPTER_ID;
}

int IQUORAPI_IMPL::ChannelExecuteAdvancedOperation(QUORPLUGIN::CIdentificationInfo& /*id*/,
                                                   VCWrap::TVector<QUORPLUGIN::CPropertyInfo>& params) {
  params.clear();
  return QUORPLUGIN::PE_INVALID_ADAPTER_ID;
}

int IQUORAPI_IMPL::ChannelCheckOperationGroup(QUORPLUGIN::CIdentificationInfo& /*id*/) {
  return QUORPLUGIN::PE_INVALID_ADAPTER_ID;
}

int IQUORAPI_IMPL::ChannelCheckOperation(QUORPLUGIN::CIdentificationInfo& /*id*/) {
  return QUORPLUGIN::PE_INVALID_ADAPTER_ID;
}

int IQUORAPI_IMPL::PhysicalDriveGetParameters(QUORPLUGIN::CIdentificationInfo& /*id*/,
                                              QUORPLUGIN::CPhysicalDriveParameters& /*params*/) {
  return QUORPLUGIN::PE_INVALID_ADAPTER_ID;
}

int IQUORAPI_IMPL::PhysicalDriveGetProperties(QUORPLUGIN::CIdentificationInfo& /*id*/,
                                              VCWrap::TVector<QUORPLUGIN::CPropertyInfo>& props) {
  props.clear();
  return QUORPLUGIN::PE_INVALID_ADAPTER_ID;
}

int IQUORAPI_IMPL::PhysicalDriveSetProperty(QUORPLUGIN::CIdentificationInfo& /*id*/,
                                            QUORPLUGIN::CPropertyInfo& /*prop*/) {
  return QUORPLUGIN::PE_INVALID_ADAPTER_ID;
}

int IQUORAPI_IMPL::PhysicalDriveSetProperties(QUORPLUGIN::CIdentificationInfo& /*id*/,
                                              VCWrap::TVector<QUORPLUGIN::CPropertyInfo>& props) {
  props.clear();
  return QUORPLUGIN::PE_INVALID_ADAPTER_ID;
}

int IQUORAPI_IMPL::PhysicalDriveGetOperations(QUORPLUGIN::CIdentificationInfo& /*id*/,
                                              VCWrap::TVector<QUORPLUGIN::COperationInfo>& ops) {
  ops.clear();
  return QUORPLUGIN::PE_INVALID_ADAPTER_ID;
}

int IQUORAPI_IMPL::PhysicalDriveExecuteOperation(QUORPLUGIN::CIdentificationInfo& /*id*/,
                                                 QUORPLUGIN::COperationInfo& /*op*/) {
  return QUORPLUGIN::PE_INVALID_ADAPTER_ID;
}

int IQUORAPI_IMPL::PhysicalDriveGetAdvancedOperationParameters(QUORPLUGIN::CIdentificationInfo& /*id*/,
                                                               VCWrap::TVector<QUORPLUGIN::CPropertyInfo>& params) {
  params.clear();
  return QUORPLUGIN::PE_INVALID_ADAPTER_ID;
}

int IQUORAPI_IMPL::PhysicalDriveExecuteAdvancedOperation(QUORPLUGIN::CIdentificationInfo& /*id*/,
                                                         VCWrap::TVector<QUORPLUGIN::CPropertyInfo>& params) {
  params.clear();
  return QUORPLUGIN::PE_INVALID_ADAPTER_ID;
}

int IQUORAPI_IMPL::PhysicalDriveCheckOperationGroup(QUORPLUGIN::CIdentificationInfo& /*id*/) {
  return QUORPLUGIN::PE_INVALID_ADAPTER_ID;
}

int IQUORAPI_IMPL::PhysicalDriveCheckOperation(QUORPLUGIN::CIdentificationInfo& /*id*/) {
  return QUORPLUGIN::PE_INVALID_ADAPTER_ID;
}

int IQUORAPI_IMPL::LogicalDriveGetParameters(QUORPLUGIN::CIdentificationInfo& /*id*/,
                                             QUORPLUGIN::CLogicalDriveParameters& /*params*/) {
  return QUORPLUGIN::PE_INVALID_ADAPTER_ID;
}

int IQUORAPI_IMPL::LogicalDriveGetProperties(QUORPLUGIN::CIdentificationInfo& /*id*/,
                                             VCWrap::TVector<QUORPLUGIN::CPropertyInfo>& props) {
  props.clear();
  return QUORPLUGIN::PE_INVALID_ADAPTER_ID;
}

int IQUORAPI_IMPL::LogicalDriveSetProperty(QUORPLUGIN::CIdentificationInfo& /*id*/,
                                           QUORPLUGIN::CPropertyInfo& /*prop*/) {
  return QUORPLUGIN::PE_INVALID_ADAPTER_ID;
}

int IQUORAPI_IMPL::LogicalDriveSetProperties(QUORPLUGIN::CIdentificationInfo& /*id*/,
                                             VCWrap::TVector<QUORPLUGIN::CPropertyInfo>& props) {
  props.clear();
  return QUORPLUGIN::PE_INVALID_ADAPTER_ID;
}

int IQUORAPI_IMPL::LogicalDriveGetConfiguration(QUORPLUGIN::CIdentificationInfo& /*id*/,
                                                QUORPLUGIN::CLogicalDriveInfo& /*info*/) {
  return QUORPLUGIN::PE_INVALID_ADAPTER_ID;
}

int IQUORAPI_IMPL::LogicalDriveGetOperations(QUORPLUGIN::CIdentificationInfo& /*id*/,
                                             VCWrap::TVector<QUORPLUGIN::COperationInfo>& ops) {
  ops.clear();
  return QUORPLUGIN::PE_INVALID_ADAPTER_ID;
}

int IQUORAPI_IMPL::LogicalDriveExecuteOperation(QUORPLUGIN::CIdentificationInfo& /*id*/,
                                                QUORPLUGIN::COperationInfo& /*op*/) {
  return QUORPLUGIN::PE_INVALID_ADAPTER_ID;
}

int IQUORAPI_IMPL::LogicalDriveGetAdvancedOperationParameters(QUORPLUGIN::CIdentificationInfo& /*id*/,
                                                              VCWrap::TVector<QUORPLUGIN::CPropertyInfo>& params) {
  params.clear();
  return QUORPLUGIN::PE_INVALID_ADAPTER_ID;
}

int IQUORAPI_IMPL::LogicalDriveExecuteAdvancedOperation(QUORPLUGIN::CIdentificationInfo& /*id*/,
                                                        VCWrap::TVector<QUORPLUGIN::CPropertyInfo>& params) {
  params.clear();
  return QUORPLUGIN::PE_INVALID_ADAPTER_ID;
}

int IQUORAPI_IMPL::LogicalDriveMorph(QUORPLUGIN::CIdentificationInfo& /*id*/,
                                     QUORPLUGIN::CLogicalDriveCreationInfo& /*info*/) {
  return QUORPLUGIN::PE_INVALID_ADAPTER_ID;
}

int IQUORAPI_IMPL::LogicalDriveCheckOperationGroup(QUORPLUGIN::CIdentificationInfo& /*id*/) {
  return QUORPLUGIN::PE_INVALID_ADAPTER_ID;
}

int IQUORAPI_IMPL::LogicalDriveCheckOperation(QUORPLUGIN::CIdentificationInfo& /*id*/) {
  return QUORPLUGIN::PE_INVALID_ADAPTER_ID;
}

}  // namespace NAMESPACE_DWYVormLib
