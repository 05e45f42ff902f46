package com.qzr.tolgar.brensk.dataproc.jni;

/** An object's address; 2147483647 leaves an id unset. */
public class TAddr {
  public static final int NOT_SET = 2147483647;

  public int adapter = NOT_SET;
  public int array = NOT_SET;
  public int logicalDrive = NOT_SET;
  public int channel = NOT_SET;
  public int device = NOT_SET;

  public TAddr() {}

  public TAddr(int adapter, int array, int logicalDrive, int channel, int device) {
    this.adapter = adapter;
    this.array = array;
    this.logicalDrive = logicalDrive;
    this.channel = channel;
    this.device = device;
  }

  public static TAddr controller(int adapter) {
    return new TAddr(adapter, NOT_SET, NOT_SET, NOT_SET, NOT_SET);
  }

  public static TAddr logicalDrive(int adapter, int logicalDrive) {
    return new TAddr(adapter, NOT_SET, logicalDrive, NOT_SET, NOT_SET);
  }

  public static TAddr device(int adapter, int channel, int device) {
    return new TAddr(adapter, NOT_SET, NOT_SET, channel, device);
  }
}
