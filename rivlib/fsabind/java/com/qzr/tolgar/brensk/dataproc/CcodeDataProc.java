package com.qzr.tolgar.brensk.dataproc;

import com.qzr.tolgar.brensk.dataproc.jni.CcodeRet;
import com.qzr.tolgar.brensk.dataproc.jni.TAddr;

/**
 * The storage library's Java face: fifty native methods, each running one
 * operation of the library root. Configuration, log and event texts arrive in
 * the three String fields.
 */
public class CcodeDataProc {
  static {
    System.loadLibrary("ZendrixRivlibFSA");
  }

  public String xmlConfigBuffer;
  public String xmlLogBuffer;
  public String eventsBuffer;

  public native CcodeRet constructDLL();
  public native CcodeRet destructDLL();
  public native CcodeRet abortTask(TAddr address, int taskId);
  public native CcodeRet setTaskPriority(TAddr address, int taskId, int priority);
  public native CcodeRet getProgress(TAddr address, Object progress);
  public native int checkVersions();
  public native CcodeRet changeLogicalDriveName(TAddr address, String name);
  public native CcodeRet createAssignedHotSpare(TAddr drive, TAddr logicalDrive);
  public native CcodeRet deleteSpare(TAddr address);
  public native CcodeRet removeAssignedHotSpare(TAddr drive, TAddr logicalDrive);
  public native CcodeRet setGlobalHotSpare(TAddr address);
  public native CcodeRet setStripeSize(TAddr address, int stripeSize);
  public native CcodeRet createLogicalDrive(TAddr address, String request);
  public native CcodeRet modifyLogicalDrive(TAddr address, int raidLevel, int stripeSize, String name, Object[] chunks, int readCache, int writeCache, int initMethod, int taskPriority);
  public native CcodeRet deleteLogicalDrive(TAddr address);
  public native CcodeRet getSystemConfig();
  public native CcodeRet getControllerLog(TAddr address, int logType);
  public native CcodeRet clearControllerLog(TAddr address, int logType);
  public native CcodeRet getDeviceDriverVersion();
  public native CcodeRet getEvents(TAddr address);
  public native CcodeRet setWriteCacheEnable(TAddr address, boolean enable);
  public native CcodeRet initializeHardDrive(TAddr address);
  public native CcodeRet initializeLogicalDrive(TAddr address);
  public native CcodeRet resetAdapterRaidConfig();
  public native CcodeRet scanForDrives(TAddr address, boolean asynchronous);
  public native CcodeRet setAttendanceMode(TAddr address);
  public native CcodeRet setDataScrubbing(TAddr address, boolean enable);
  public native CcodeRet setDataScrubbingRateDays(TAddr address, int days);
  public native CcodeRet setPhysicalDeviceState(TAddr address, int state);
  public native CcodeRet setHardDriveWriteCacheEnable(TAddr address, boolean enable);
  public native CcodeRet identifyPhysicalDrive(TAddr address, short option);
  public native CcodeRet recalibrateBattery(TAddr address);
  public native CcodeRet verify(TAddr address, int fix);
  public native CcodeRet setAlarmState(TAddr address, int state);
  public native CcodeRet setLogicalDriveCache(TAddr address, int readMode, int writeMode);
  public native CcodeRet getControllerCount(Object holder);
  public native CcodeRet setCopybackEnabled(TAddr address, boolean enable);
  public native CcodeRet startHardDriveTask(TAddr address, int task);
  public native CcodeRet createDiskSet(TAddr address, Object drives, String name);
  public native CcodeRet deleteDiskSet(TAddr address);
  public native CcodeRet addDrivesToDiskSet(TAddr address, Object drives);
  public native CcodeRet removeDrivesFromDiskSet(TAddr address, Object drives);
  public native CcodeRet setDiskSetName(TAddr address, String name);
  public native CcodeRet setDiskSetSpareEnabled(TAddr address, boolean enable);
  public native CcodeRet setDiskSetOwnership(TAddr address, int state);
  public native CcodeRet flashImage(TAddr address, String path);
  public native CcodeRet setLogicalDriveState(TAddr address, int state);
  public native CcodeRet createSnapshot(TAddr source, TAddr target, boolean flag);
  public native CcodeRet removeSnapshot(TAddr address);
  public native CcodeRet testAllSpares(TAddr address);
}
