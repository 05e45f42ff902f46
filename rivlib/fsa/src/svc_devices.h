// Device addresses and the controller's internal device ids, as the queries
// convert between them.
#pragma once

#include <cstdint>

#include "fsa/context.h"

// The address of the device with the internal id: kind 0, bus, target and
// lun from the id, the serial word of the disk set's owner or the adapter's.
void SvcDeviceFromId(FSAAPI_CONTEXT* ctx, int32_t id, FSA_STORAGE_DEVICE* device);
// The internal id of a device address, or -1 when there is none.
int32_t SvcIdFromDevice(FSAAPI_CONTEXT* ctx, const FSA_STORAGE_DEVICE* device);

// The container engine's device query (the exported, channel-checked form)
// and container usage (the OS layer's), its hooks' defaults.
FSA_STATUS SvcEngineDeviceInfo(FSAAPI_CONTEXT* ctx, const FSA_STORAGE_DEVICE* device, void* info384);
uint32_t SvcEngineUsage(FSAAPI_CONTEXT* ctx, uint32_t container);
