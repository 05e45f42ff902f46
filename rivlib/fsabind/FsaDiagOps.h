// Snapshots of FSA logical drives and the online diagnostics of a hard drive
// and of a controller.
#pragma once

#include "ApiMethod.h"

class FsaSnapshotC : public ApiSnapshot {
 public:
  using ApiSnapshot::ApiSnapshot;
  // The drive the method is registered on is the source; source is not read.
  int create(const Addr& source, const Addr& target, bool flag, ApiParameterWriter& writer) override;
  int remove(const Addr& snapshot, ApiParameterWriter& writer) override;
};

class FsaDiskDiagnostic : public ApiDiskDiagnostic {
 public:
  using ApiDiskDiagnostic::ApiDiskDiagnostic;
  int startDiag(EnumDiskDiagType type, ApiParameterWriter& writer) override;
  int abortDiag(ApiParameterWriter& writer) override;
  int getDiagProgress(DISK_DIAGNOSTIC_STATE& state, ApiParameterWriter& writer) override;
  int getDiagResults(DISK_DIAGNOSTIC_STATE& state, ApiParameterWriter& writer) override;
};

class FsaControllerDiagnostic : public ApiControllerDiagnostic {
 public:
  using ApiControllerDiagnostic::ApiControllerDiagnostic;
  int startDiag(EnumAdapterDiagType type, ApiParameterWriter& writer) override;
};
