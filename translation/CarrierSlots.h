// Internal to libvzAPITL: the legacy slots of each object kind that carries
// properties (adapter, channel, physical drive, logical drive), so that the
// property and sub-object calls walk them with one piece of code.
#pragma once

#include <stdio.h>

#include <string>

#include <vector>

#include "APIFunction.h"
#include "quor/IQUORAPI.h"

namespace API_TRANSLATION_LAYER {

struct CCarrierSlots {
  int (QUORPLUGIN::IQUORAPI::*m_GetProperties)(QUORPLUGIN::CIdentificationInfo&,
                                               VCWrap::TVector<QUORPLUGIN::CPropertyInfo>&);
  int (QUORPLUGIN::IQUORAPI::*m_GetOperations)(QUORPLUGIN::CIdentificationInfo&,
                                               VCWrap::TVector<QUORPLUGIN::COperationInfo>&);
  int (QUORPLUGIN::IQUORAPI::*m_GetParameters)(QUORPLUGIN::CIdentificationInfo&,
                                               VCWrap::TVector<QUORPLUGIN::CPropertyInfo>&);
  int (QUORPLUGIN::IQUORAPI::*m_Check)(QUORPLUGIN::CIdentificationInfo&);
  int (QUORPLUGIN::IQUORAPI::*m_Execute)(QUORPLUGIN::CIdentificationInfo&, VCWrap::TVector<QUORPLUGIN::CPropertyInfo>&);
  int (QUORPLUGIN::IQUORAPI::*m_SetProperty)(QUORPLUGIN::CIdentificationInfo&, QUORPLUGIN::CPropertyInfo&);
  int (QUORPLUGIN::IQUORAPI::*m_SetProperties)(QUORPLUGIN::CIdentificationInfo&,
                                               VCWrap::TVector<QUORPLUGIN::CPropertyInfo>&);
};

inline const CCarrierSlots& AdapterSlots() {
  using Q = QUORPLUGIN::IQUORAPI;
  static const CCarrierSlots slots = {&Q::AdapterGetProperties,
                                      &Q::AdapterGetOperations,
                                      &Q::AdapterGetAdvancedOperationParameters,
                                      &Q::AdapterCheckOperation,
                                      &Q::AdapterExecuteAdvancedOperation,
                                      &Q::AdapterSetProperty,
                                      &Q::AdapterSetProperties};
  return slots;
}

inline const CCarrierSlots& ChannelSlots() {
  using Q = QUORPLUGIN::IQUORAPI;
  static const CCarrierSlots slots = {&Q::ChannelGetProperties,
                                      &Q::ChannelGetOperations,
                                      &Q::ChannelGetAdvancedOperationParameters,
                                      &Q::ChannelCheckOperation,
                                      &Q::ChannelExecuteAdvancedOperation,
                                      &Q::ChannelSetProperty,
                                      &Q::ChannelSetProperties};
  return slots;
}

inline const CCarrierSlots& PhysicalDriveSlots() {
  using Q = QUORPLUGIN::IQUORAPI;
  static const CCarrierSlots slots = {&Q::PhysicalDriveGetProperties,
                                      &Q::PhysicalDriveGetOperations,
                                      &Q::PhysicalDriveGetAdvancedOperationParameters,
                                      &Q::PhysicalDriveCheckOperation,
                                      &Q::PhysicalDriveExecuteAdvancedOperation,
                                      &Q::PhysicalDriveSetProperty,
                                      &Q::PhysicalDriveSetProperties};
  return slots;
}

inline const CCarrierSlots& LogicalDriveSlots() {
  using Q = QUORPLUGIN::IQUORAPI;
  static const CCarrierSlots slots = {&Q::LogicalDriveGetProperties,
                                      &Q::LogicalDriveGetOperations,
                                      &Q::LogicalDriveGetAdvancedOperationParameters,
                                      &Q::LogicalDriveCheckOperation,
                                      &Q::LogicalDriveExecuteAdvancedOperation,
                                      &Q::LogicalDriveSetProperty,
                                      &Q::LogicalDriveSetProperties};
  return slots;
}

// Context word of an operation's parameters: its legacy id in decimal.
inline std::string OperationContextWord(int legacyOperation) {
  char text[16];
  snprintf(text, sizeof(text), "%d", legacyOperation);
  return text;
}

// Address records of the property calls: zero but for the object's words;
// the target goes into the low half of the device word.
inline QUORPLUGIN::CIdentificationInfo ObjectAddress(int adapter, int channel = 0, int device = 0,
                                                     int logicalDrive = 0) {
  QUORPLUGIN::CIdentificationInfo id;
  id.AdapterID = adapter;
  id.ChannelID = channel;
  id.DeviceID = static_cast<uint32_t>(device);
  id.LogicalDriveID = logicalDrive;
  return id;
}

// One SetProperty / SetProperties call of a carrier: the property word is
// the (last) converted id; the conversion's result is not looked at, the
// plug-in judges what it gets. Mapped result.
int SetOneProperty(APIFunction& api, QUORPLUGIN::IQUORAPI* plugin, const CCarrierSlots& slots,
                   QUORPLUGIN::CIdentificationInfo ident, const std::string& context, PI::CProperty& property);
int SetPropertyList(APIFunction& api, QUORPLUGIN::IQUORAPI* plugin, const CCarrierSlots& slots,
                    QUORPLUGIN::CIdentificationInfo ident, const std::string& context,
                    std::vector<PI::CProperty>& list);

}  // namespace API_TRANSLATION_LAYER
