package com.qzr.tolgar.brensk.dataproc.jni;

/** The result of a native call: the first six fields of the library's Ret. */
public class CcodeRet {
  public int iReturnCode;
  public int iAPIReturnCode;
  public int iIOCTLReturnCode;
  public int iRetryNumber;
  public int iunSignedReturnValue;
  public int iSignedReturnValue;

  public CcodeRet() {}

  @Override
  public String toString() {
    return "CcodeRet{" + iReturnCode + ", api " + iAPIReturnCode + ", ioctl " + iIOCTLReturnCode + "}";
  }
}
