// Slots whose behaviour comes with later work of the front: they answer
// "invalid command" until then.
#include "Front.h"

namespace RIVFRONT_NAMESPACE {

int IQUORAPI_IMPL::AdapterCreateLogicalDriveEx(QUORPLUGIN::CIdentificationInfo&,
                                               QUORPLUGIN::CLogicalDriveCreationInfoEx&) {
  return QUORPLUGIN::PE_INVALID_COMMAND;
}
int IQUORAPI_IMPL::AdapterDeleteLogicalDrive(QUORPLUGIN::CIdentificationInfo&) {
  return QUORPLUGIN::PE_INVALID_COMMAND;
}
int IQUORAPI_IMPL::AdapterCommitConfiguration(QUORPLUGIN::CIdentificationInfo&) {
  return QUORPLUGIN::PE_INVALID_COMMAND;
}
int IQUORAPI_IMPL::AdapterCancelConfiguration(QUORPLUGIN::CIdentificationInfo&) {
  return QUORPLUGIN::PE_INVALID_COMMAND;
}
int IQUORAPI_IMPL::LogicalDriveGetOperations(QUORPLUGIN::CIdentificationInfo&,
                                             VCWrap::TVector<QUORPLUGIN::COperationInfo>&) {
  return QUORPLUGIN::PE_INVALID_COMMAND;
}
int IQUORAPI_IMPL::LogicalDriveExecuteOperation(QUORPLUGIN::CIdentificationInfo&, QUORPLUGIN::COperationInfo&) {
  return QUORPLUGIN::PE_INVALID_COMMAND;
}
int IQUORAPI_IMPL::LogicalDriveGetAdvancedOperationParameters(QUORPLUGIN::CIdentificationInfo&,
                                                              VCWrap::TVector<QUORPLUGIN::CPropertyInfo>&) {
  return QUORPLUGIN::PE_INVALID_COMMAND;
}
int IQUORAPI_IMPL::LogicalDriveExecuteAdvancedOperation(QUORPLUGIN::CIdentificationInfo&,
                                                        VCWrap::TVector<QUORPLUGIN::CPropertyInfo>&) {
  return QUORPLUGIN::PE_INVALID_COMMAND;
}
int IQUORAPI_IMPL::LogicalDriveMorph(QUORPLUGIN::CIdentificationInfo&, QUORPLUGIN::CLogicalDriveCreationInfo&) {
  return QUORPLUGIN::PE_INVALID_COMMAND;
}
int IQUORAPI_IMPL::LogicalDriveCheckOperationGroup(QUORPLUGIN::CIdentificationInfo&) {
  return QUORPLUGIN::PE_INVALID_COMMAND;
}
int IQUORAPI_IMPL::LogicalDriveCheckOperation(QUORPLUGIN::CIdentificationInfo&) {
  return QUORPLUGIN::PE_INVALID_COMMAND;
}

}  // namespace RIVFRONT_NAMESPACE
