package com.qzr.tolgar.brensk.dataproc.util;

/** A physical device by channel and id. */
public class DeviceID {
  public int channelID;
  public int deviceID;

  public DeviceID(int channelID, int deviceID) {
    this.channelID = channelID;
    this.deviceID = deviceID;
  }
}
