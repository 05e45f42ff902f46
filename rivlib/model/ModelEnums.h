// Numbers of the object model's interface that the C layer does not carry.
#pragma once

#include <cstdint>

#include "RivEnums.h"

enum EnumTaskType : int32_t {};
enum EnumTaskState : int32_t {};
enum EnumHardDriveCacheMode : int32_t {};
enum EnumConfigurationSource : int32_t {};
enum EnumBiosMode : int32_t {};
// Feature numbers 0 to 198 of a controller's feature set.
enum FeatureEnum : int32_t {};
// 1 to 7 the generic controller limits; the FSA adapter adds 8 to 11.
enum Limit : int32_t {};
enum EnumSASDeviceType : int32_t {};
enum EnumSASNegotiatedLinkRate : int32_t {};
enum EnumSASProgrammedLinkRate : int32_t {};
enum EnumSASHardwareLinkRate : int32_t {};
enum EnumSASRoutingType : int32_t {};
enum EnumSESAdditionalElementDescriptorTypes : int32_t {};
