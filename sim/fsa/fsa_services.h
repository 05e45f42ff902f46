// Scenario reading of what the adapter open and its queries ask beside the
// adapter records (family-internal).
#pragma once

#include "sim/fsa.h"

namespace simfsa {
void ReadAdapterServices(const sim::Section& s, AdapterServices& out);
// The "disk_sets" and "cluster" keys of the services section.
void ReadDiskSets(const sim::Section& s, AdapterServices& out);
// The disk-set changes of the ClusterCommand FIB (fsa_diskset_ops.cpp).
void DiskSetOpHandlers(FsaModel& model);
void ReadAdapterTasks(const sim::Section& s, AdapterTasks& out);
// Event records (fsa_event_records.cpp): the adapter's "events" key, and
// the raw-event AIF that carries a record.
void ReadAdapterEvents(const sim::Section& adapter, std::vector<std::array<uint8_t, 328>>& out);
std::array<uint8_t, 512> EventAifBlock(const std::array<uint8_t, 328>& record);
// The job code of a device-level task start (kind, repair flag); 0 none.
uint32_t JobCodeOfTaskStart(uint32_t kind, uint32_t repair);
// Controller settings (the adapters' "settings" objects); device-level
// sub-commands the controller takes only with SCSI method 3.
void AddSettingsModel(FsaModel& m, const std::vector<nlohmann::json>& sections);
bool ScsiNeedsMethod3(uint32_t sub);
// The logs of the controllers (the "logs" objects of their settings).
void AddLogsModel(FsaModel& m, const std::vector<nlohmann::json>& sections);
// Flash and BIOS images (the "flash" objects of their settings).
void AddFlashModel(FsaModel& m, const std::vector<nlohmann::json>& sections);
}  // namespace simfsa
