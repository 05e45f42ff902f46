// Enumerations of the library's operations. They travel as 32-bit numbers and
// are handed through unchanged; the layers that consume them give the values.
#pragma once

#include <cstdint>

enum EnumRaidLevel : int32_t {};
enum EnumStripeSize : int32_t {};
enum EnumChunkType : int32_t {};
enum EnumLogicalDriveCacheMode : int32_t {};
enum EnumLogicalDeviceState : int32_t {};
enum EnumPhysicalDeviceState : int32_t {};
enum EnumInitMethod : int32_t {};
enum EnumPriorityLevel : int32_t {};
enum EnumIdentifyOption : int32_t {};
enum EnumAlarmState : int32_t {};
enum EnumHardDriveTask : int32_t {};
enum EnumDiskDiagType : int32_t {};
enum EnumAdapterDiagType : int32_t {};
enum EnumClusterState : int32_t {};
enum EnumLogTypeRequest : int32_t {};
enum EnumDirection : int32_t {};
enum EnumEventType : int32_t {};
enum EnumEventCode : int32_t {};

// Filled by the controller API's online disk diagnostic.
struct DISK_DIAGNOSTIC_STATE {
  uint32_t state;
  uint32_t progress;  // thousandths
  uint8_t senseKey;
  uint8_t senseCode;
  uint8_t senseCodeQualifier;
  uint8_t reserved[121];
};
static_assert(sizeof(DISK_DIAGNOSTIC_STATE) == 132, "diagnostic state record");

// Kinds and states of the object tree's nodes.
enum EnumAdapterType : int32_t {};
enum EnumControllerStatus : int32_t {};
enum EnumSpeed : int32_t {};
enum EnumChannelType : int32_t {};
enum EnumPhysicalDeviceType : int32_t {};
enum EnumSpareType : int32_t {};
enum EnumChunkState : int32_t {};
