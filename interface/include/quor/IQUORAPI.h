// The legacy plug-in interface. A legacy plug-in serves the controllers of
// one family through one IQUORAPI object, made and destroyed by the C entry
// points createInterface / releaseInterface of its shared library. Calls are
// bound by virtual slot, so the order below is part of the contract: slots 0
// and 1 are the destructor pair, then these 51 operations. Every operation
// returns a legacy result code (quor/ResultCodes.h); every one except the two
// provider operations takes the address record first.
#pragma once

#include "quor/EventInfo.h"
#include "quor/PropertyInfo.h"
#include "quor/Records.h"
#include "quor/ResultCodes.h"
#include "quor/TVector.h"

namespace QUORPLUGIN {

class IQUORAPI {
 public:
  virtual ~IQUORAPI() {}

  // Provider (slots 2-3)
  virtual int ProviderGetInfo(CProviderInfo& info) = 0;
  virtual int ProviderSetAdapterIDs(VCWrap::TVector<CAdapterIDInfo>& ids) = 0;

  // Adapter (slots 4-20)
  virtual int AdapterGetParameters(CIdentificationInfo& id, CAdapterParameters& params) = 0;
  virtual int AdapterGetProperties(CIdentificationInfo& id, VCWrap::TVector<CPropertyInfo>& props) = 0;
  virtual int AdapterSetProperty(CIdentificationInfo& id, CPropertyInfo& prop) = 0;
  virtual int AdapterSetProperties(CIdentificationInfo& id, VCWrap::TVector<CPropertyInfo>& props) = 0;
  virtual int AdapterCreateLogicalDriveEx(CIdentificationInfo& id, CLogicalDriveCreationInfoEx& info) = 0;
  virtual int AdapterDeleteLogicalDrive(CIdentificationInfo& id) = 0;
  virtual int AdapterCommitConfiguration(CIdentificationInfo& id) = 0;
  virtual int AdapterCancelConfiguration(CIdentificationInfo& id) = 0;
  virtual int AdapterPoll(CIdentificationInfo& id, unsigned int& count) = 0;
  virtual int AdapterGetEvents(CIdentificationInfo& id, VCWrap::TVector<CEventInfo>& events) = 0;
  virtual int AdapterGetOperations(CIdentificationInfo& id, VCWrap::TVector<COperationInfo>& ops) = 0;
  virtual int AdapterExecuteOperation(CIdentificationInfo& id, COperationInfo& op) = 0;
  virtual int AdapterGetAdvancedOperationParameters(CIdentificationInfo& id,
                                                    VCWrap::TVector<CPropertyInfo>& params) = 0;
  virtual int AdapterExecuteAdvancedOperation(CIdentificationInfo& id, VCWrap::TVector<CPropertyInfo>& params) = 0;
  virtual int AdapterExecutePassThroughCommand(CIdentificationInfo& id, CSRB& srb) = 0;
  virtual int AdapterCheckOperationGroup(CIdentificationInfo& id) = 0;
  virtual int AdapterCheckOperation(CIdentificationInfo& id) = 0;

  // Channel (slots 21-30)
  virtual int ChannelGetParameters(CIdentificationInfo& id, CChannelParameters& params) = 0;
  virtual int ChannelGetProperties(CIdentificationInfo& id, VCWrap::TVector<CPropertyInfo>& props) = 0;
  virtual int ChannelSetProperty(CIdentificationInfo& id, CPropertyInfo& prop) = 0;
  virtual int ChannelSetProperties(CIdentificationInfo& id, VCWrap::TVector<CPropertyInfo>& props) = 0;
  virtual int ChannelGetOperations(CIdentificationInfo& id, VCWrap::TVector<COperationInfo>& ops) = 0;
  virtual int ChannelExecuteOperation(CIdentificationInfo& id, COperationInfo& op) = 0;
  virtual int ChannelGetAdvancedOperationParameters(CIdentificationInfo& id,
                                                    VCWrap::TVector<CPropertyInfo>& params) = 0;
  virtual int ChannelExecuteAdvancedOperation(CIdentificationInfo& id, VCWrap::TVector<CPropertyInfo>& params) = 0;
  virtual int ChannelCheckOperationGroup(CIdentificationInfo& id) = 0;
  virtual int ChannelCheckOperation(CIdentificationInfo& id) = 0;

  // Physical drive (slots 31-40)
  virtual int PhysicalDriveGetParameters(CIdentificationInfo& id, CPhysicalDriveParameters& params) = 0;
  virtual int PhysicalDriveGetProperties(CIdentificationInfo& id, VCWrap::TVector<CPropertyInfo>& props) = 0;
  virtual int PhysicalDriveSetProperty(CIdentificationInfo& id, CPropertyInfo& prop) = 0;
  virtual int PhysicalDriveSetProperties(CIdentificationInfo& id, VCWrap::TVector<CPropertyInfo>& props) = 0;
  virtual int PhysicalDriveGetOperations(CIdentificationInfo& id, VCWrap::TVector<COperationInfo>& ops) = 0;
  virtual int PhysicalDriveExecuteOperation(CIdentificationInfo& id, COperationInfo& op) = 0;
  virtual int PhysicalDriveGetAdvancedOperationParameters(CIdentificationInfo& id,
                                                          VCWrap::TVector<CPropertyInfo>& params) = 0;
  virtual int PhysicalDriveExecuteAdvancedOperation(CIdentificationInfo& id,
                                                    VCWrap::TVector<CPropertyInfo>& params) = 0;
  virtual int PhysicalDriveCheckOperationGroup(CIdentificationInfo& id) = 0;
  virtual int PhysicalDriveCheckOperation(CIdentificationInfo& id) = 0;

  // Logical drive (slots 41-52)
  virtual int LogicalDriveGetParameters(CIdentificationInfo& id, CLogicalDriveParameters& params) = 0;
  virtual int LogicalDriveGetProperties(CIdentificationInfo& id, VCWrap::TVector<CPropertyInfo>& props) = 0;
  virtual int LogicalDriveSetProperty(CIdentificationInfo& id, CPropertyInfo& prop) = 0;
  virtual int LogicalDriveSetProperties(CIdentificationInfo& id, VCWrap::TVector<CPropertyInfo>& props) = 0;
  virtual int LogicalDriveGetConfiguration(CIdentificationInfo& id, CLogicalDriveInfo& info) = 0;
  virtual int LogicalDriveGetOperations(CIdentificationInfo& id, VCWrap::TVector<COperationInfo>& ops) = 0;
  virtual int LogicalDriveExecuteOperation(CIdentificationInfo& id, COperationInfo& op) = 0;
  virtual int LogicalDriveGetAdvancedOperationParameters(CIdentificationInfo& id,
                                                         VCWrap::TVector<CPropertyInfo>& params) = 0;
  virtual int LogicalDriveExecuteAdvancedOperation(CIdentificationInfo& id, VCWrap::TVector<CPropertyInfo>& params) = 0;
  virtual int LogicalDriveMorph(CIdentificationInfo& id, CLogicalDriveCreationInfo& info) = 0;
  virtual int LogicalDriveCheckOperationGroup(CIdentificationInfo& id) = 0;
  virtual int LogicalDriveCheckOperation(CIdentificationInfo& id) = 0;
};

}  // namespace QUORPLUGIN

// The two C entry points of every legacy plug-in library, bound by name.
// createInterface stores the new object (null when memory was short) in *out
// and returns 0; releaseInterface destroys *p through its deleting destructor
// when it is not null and leaves the caller's pointer as it was.
extern "C" {
typedef int (*PFN_createInterface)(QUORPLUGIN::IQUORAPI** out);
typedef void (*PFN_releaseInterface)(QUORPLUGIN::IQUORAPI** p);
}
