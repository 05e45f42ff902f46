// The host's commands decoded once for every plug-in: a plug-in's Execute
// hands its object to DispatchCommand, which reads the request record, calls
// the member the command names and writes the answer on success.
#pragma once

#include <vector>

#include "pi/PIBuffer.h"
#include "pi/PIEnums.h"
#include "pi/PIRecords.h"

namespace PI {

// Reads one request record; false for a missing, short or malformed buffer.
template <typename T>
bool ReadRequest(TLXX::CBuffer& buffer, T& record) {
  if (!buffer.StartRead()) return false;
  buffer >> record;
  return buffer.Good();
}

template <typename T>
void WriteAnswer(TLXX::CBuffer& buffer, const T& record) {
  buffer.StartWrite();
  buffer << record;
}

// What a plug-in hears of a command that changed something.
struct NoChangeHook {
  void operator()(_COMMAND, const COperation*) const {}
};

// `Plugin` has the interface's members (Initialize, SetAdapterIDs, ...,
// ExecuteOperation). `changed` runs after a successful set (7, 8) or
// operation (11, with the operation as it was answered; otherwise null).
template <typename Plugin, typename Changed = NoChangeHook>
int DispatchCommand(Plugin& plugin, _COMMAND command, unsigned long long& id, TLXX::CBuffer& buffer,
                    Changed changed = Changed()) {
  switch (int(command)) {
    case CMD_INITIALIZE: {
      std::vector<CAdapterID> ids;
      const int rc = plugin.Initialize(ids);
      if (rc == 0) WriteAnswer(buffer, ids);
      return rc;
    }
    case CMD_SET_ADAPTER_IDS: {
      std::vector<CAdapterID> ids;
      if (!ReadRequest(buffer, ids)) return ERR_INVALID_PARAMETER;
      return plugin.SetAdapterIDs(ids);
    }
    case CMD_DEINITIALIZE: return plugin.DeInitialize();
    case CMD_GET_TOPOLOGY: {
      std::vector<CObject> objects;
      const int rc = plugin.GetTopology(objects);
      if (rc == 0) WriteAnswer(buffer, objects);
      return rc;
    }
    case CMD_GET_PROPERTIES: {
      std::vector<CProperty> list;
      const int rc = plugin.GetProperties(id, list);
      if (rc == 0) WriteAnswer(buffer, list);
      return rc;
    }
    case CMD_GET_PROPERTY: {
      CProperty property;
      if (!ReadRequest(buffer, property)) return ERR_INVALID_PARAMETER;
      const int rc = plugin.GetProperty(id, property);
      if (rc == 0) WriteAnswer(buffer, property);
      return rc;
    }
    case CMD_SET_PROPERTY: {
      CProperty property;
      if (!ReadRequest(buffer, property)) return ERR_INVALID_PARAMETER;
      const int rc = plugin.SetProperty(id, property);
      if (rc == 0) changed(command, nullptr);
      return rc;
    }
    case CMD_SET_PROPERTIES: {
      std::vector<CProperty> list;
      if (!ReadRequest(buffer, list)) return ERR_INVALID_PARAMETER;
      const int rc = plugin.SetProperties(id, list);
      if (rc == 0) changed(command, nullptr);
      return rc;
    }
    case CMD_GET_OPERATIONS: {
      std::vector<COperation> list;
      const int rc = plugin.GetOperations(id, list);
      if (rc == 0) WriteAnswer(buffer, list);
      return rc;
    }
    case CMD_CHECK_OPERATION: {
      COperation operation;
      if (!ReadRequest(buffer, operation)) return ERR_INVALID_PARAMETER;
      const int rc = plugin.CheckOperation(id, operation);
      if (rc == 0) WriteAnswer(buffer, operation);
      return rc;
    }
    case CMD_EXECUTE_OPERATION: {
      COperation operation;
      if (!ReadRequest(buffer, operation)) return ERR_INVALID_PARAMETER;
      const int rc = plugin.ExecuteOperation(id, operation);
      if (rc == 0) {
        WriteAnswer(buffer, operation);
        changed(command, &operation);
      }
      return rc;
    }
    default: return ERR_INVALID_COMMAND;
  }
}

}  // namespace PI
