package fsatest;

import com.qzr.tolgar.brensk.dataproc.CcodeDataProc;
import com.qzr.tolgar.brensk.dataproc.jni.CcodeRet;
import com.qzr.tolgar.brensk.dataproc.jni.TAddr;
import com.qzr.tolgar.brensk.dataproc.util.DeviceID;
import java.util.ArrayList;
import java.util.List;

/**
 * Drives the storage library through its native methods against a simulated
 * system, as a Java application would. Prints "N passed, N failed" and exits
 * non-zero on any failure.
 */
public class FsaJavaTest {
  static {
    // Before the library itself: this helper carries the test's fault hook.
    System.loadLibrary("FsaJniTest");
  }

  static native int installScenario(String path);

  static native void uninstallScenario();

  static native boolean rootExists();

  static native String entryConfig();

  static native void failNext(String method, int kind);

  static native CcodeRet resultOf(int code, int senseKey);

  static native int[] readAddr(TAddr address);

  static native int addrType(TAddr address);

  static native void writeControllerAddr(int adapter, Object out);

  static native int[] readCollection(Object collection);

  static native long[] readChunks(Object[] chunks);

  static native String copyString(String text, int size);

  static native void progressOf(int adapter, int logicalDrive, Object progress);

  static native String takeRequests();

  static native int startTask(int adapter, int code, int object);

  static native String takeSpec(int[] numbers);

  // ---- The Java application's own objects -------------------------------

  /** An address written back by the library. */
  public static class AddrOut {
    public int ulAdapter = -7;
    public int ulArray = -7;
    public int ulLogicalDrive = -7;
    public int ulPhysChan = -7;
    public int ulPhysId = -7;
  }

  /** An address collection whose count is told separately from its items. */
  public static class AddrList {
    final long count;
    final List<TAddr> items = new ArrayList<>();

    AddrList(long count, TAddr... addresses) {
      this.count = count;
      for (TAddr a : addresses) items.add(a);
    }

    public long getAddrCount() {
      return count;
    }

    public TAddr getAddr(int index) {
      return items.get(index);
    }
  }

  /** One member chunk of a logical-drive request. */
  public static class Chunk {
    public long startSector;
    public long numSector;
    public int type;
    public int group;
    final DeviceID id;

    Chunk(int channel, int device, long start, long count, int group, int type) {
      this.id = new DeviceID(channel, device);
      this.startSector = start;
      this.numSector = count;
      this.group = group;
      this.type = type;
    }

    public DeviceID getDeviceID() {
      return id;
    }
  }

  /** A task's progress. */
  public static class Progress {
    public int type = -5;
    public int status = -5;
    public int adapter = -5;
    public int logicalDrive = -5;
    public int channel = -5;
    public int device = -5;
    public int percent = -5;
    public int taskID = -5;
    public int taskPriority = -5;
  }

  /** An int the library fills. */
  public static class IntHolder {
    public int value = -1;
  }

  // ---- Checks -----------------------------------------------------------

  static int passed;
  static int failed;
  static String current = "";

  static void check(boolean ok, String what) {
    if (ok) {
      passed++;
    } else {
      failed++;
      System.out.println("FAILED " + current + ": " + what);
    }
  }

  static void eq(long expected, long actual, String what) {
    check(expected == actual, what + ": expected " + expected + ", got " + actual);
  }

  static void eq(String expected, String actual, String what) {
    boolean same = expected == null ? actual == null : expected.equals(actual);
    String shown = actual == null ? "null" : actual.length() > 120 ? actual.substring(0, 120) + "..." : actual;
    check(same, what + ": got " + shown);
  }

  static void eqInts(int[] expected, int[] actual, String what) {
    check(java.util.Arrays.equals(expected, actual),
        what + ": expected " + java.util.Arrays.toString(expected) + ", got " + java.util.Arrays.toString(actual));
  }

  static final int NS = TAddr.NOT_SET;
  static int adapters;
  static String scenario;

  interface Case {
    void run() throws Exception;
  }

  static void run(String name, Case c) {
    current = name;
    int before = failed;
    try {
      c.run();
    } catch (Throwable t) {
      failed++;
      System.out.println("FAILED " + name + ": " + t);
      t.printStackTrace(System.out);
    }
    System.out.println((failed == before ? "ok   " : "FAIL ") + name);
  }

  // The lines of a request log that went to one adapter.
  static String requestsTo(int adapter, String log) {
    StringBuilder out = new StringBuilder();
    for (String line : log.split("\n"))
      if (line.startsWith("adapter " + adapter + " ")) out.append(line).append('\n');
    return out.toString();
  }

  // A fresh simulated system and no library root.
  static void fresh() {
    uninstallScenario();
    adapters = installScenario(scenario);
    if (adapters <= 0) throw new IllegalStateException("scenario " + scenario + " does not install");
  }

  public static void main(String[] args) {
    scenario = args[0];
    run("RootLife", FsaJavaTest::rootLife);
    run("RootAfterConstructBuildsNoConfiguration", FsaJavaTest::constructBuildsNoConfiguration);
    run("Texts", FsaJavaTest::texts);
    run("ResultObjects", FsaJavaTest::resultObjects);
    run("AddressConversions", FsaJavaTest::addressConversions);
    run("CollectionsChunksStringsProgress", FsaJavaTest::collectionsChunksStrings);
    run("BadInput", FsaJavaTest::badInput);
    run("ForcedFailuresReturnResults", FsaJavaTest::forcedFailures);
    run("ThreadsTakeTurns", FsaJavaTest::threads);
    run("ProgressOfARunningTask", FsaJavaTest::progressOfARunningTask);
    run("Operations", FsaJavaTest::operations);
    run("ModifyLogicalDriveDescription", FsaJavaTest::modifyDescription);
    uninstallScenario();
    System.out.println(passed + " passed, " + failed + " failed");
    System.exit(failed == 0 ? 0 : 1);
  }

  // ---- Cases ------------------------------------------------------------

  static void rootLife() {
    fresh();
    CcodeDataProc p = new CcodeDataProc();
    eq(404, p.checkVersions(), "checkVersions");
    eq(-1, p.getDeviceDriverVersion().iReturnCode, "getDeviceDriverVersion");
    eq(-1, p.resetAdapterRaidConfig().iReturnCode, "resetAdapterRaidConfig");
    check(!rootExists(), "no root after the methods without a root guard");
    eq(0, p.destructDLL().iReturnCode, "destructDLL without a root");
    eq(-1, p.setAttendanceMode(TAddr.controller(0)).iReturnCode, "setAttendanceMode");
    check(rootExists(), "setAttendanceMode makes the root");
    eq(0, p.destructDLL().iReturnCode, "destructDLL");
    check(!rootExists(), "destructDLL ends the root");
    // A method after destructDLL makes a new root with its configuration.
    IntHolder count = new IntHolder();
    eq(0, p.getControllerCount(count).iReturnCode, "getControllerCount after destructDLL");
    eq(adapters, count.value, "controller count");
    check(rootExists(), "root made again");
    check(p.setAlarmState(TAddr.controller(0), 0).iReturnCode != -12, "the new root's controller is found");
    eq(0, p.destructDLL().iReturnCode, "destructDLL");
  }

  static void constructBuildsNoConfiguration() {
    fresh();
    CcodeDataProc p = new CcodeDataProc();
    eq(0, p.constructDLL().iReturnCode, "constructDLL");
    eq(0, p.constructDLL().iReturnCode, "constructDLL again");
    check(rootExists(), "root");
    eq(-12, p.setAlarmState(TAddr.controller(0), 0).iReturnCode, "no configuration yet");
    eq(0, p.getSystemConfig().iReturnCode, "getSystemConfig");
    check(p.setAlarmState(TAddr.controller(0), 0).iReturnCode != -12, "controller found after getSystemConfig");
    eq(0, p.destructDLL().iReturnCode, "destructDLL");
  }

  static void texts() {
    fresh();
    CcodeDataProc p = new CcodeDataProc();
    CcodeRet r = p.getSystemConfig();
    eq(0, r.iReturnCode, "getSystemConfig");
    check(p.xmlConfigBuffer != null && p.xmlConfigBuffer.startsWith("<Rivlib typeName=\"FsaRivlib\""),
        "configuration XML: " + p.xmlConfigBuffer);
    eq(entryConfig(), p.xmlConfigBuffer, "the same XML as the C++ entry");
    p.eventsBuffer = "stale";
    eq(-12, p.getEvents(TAddr.controller(9)).iReturnCode, "getEvents on an unknown address");
    eq("", p.eventsBuffer, "eventsBuffer after a failed getEvents");
    r = p.getControllerLog(TAddr.controller(0), 0);
    check(p.xmlLogBuffer != null, "xmlLogBuffer set, result " + r);
    String before = p.xmlLogBuffer;
    p.xmlLogBuffer = "kept";
    eq(-12, p.getControllerLog(TAddr.controller(9), 0).iReturnCode, "getControllerLog on an unknown address");
    eq("", p.xmlLogBuffer, "xmlLogBuffer after a failed getControllerLog");
    IntHolder count = new IntHolder();
    eq(0, p.getControllerCount(count).iReturnCode, "getControllerCount");
    eq(adapters, count.value, "controller count");
    p.destructDLL();
  }

  static void resultObjects() {
    for (int senseKey : new int[] {0, 5}) {
      CcodeRet r = resultOf(-11, senseKey);
      eqInts(new int[] {-11, 0, 0, 0, 0, 0},
          new int[] {r.iReturnCode, r.iAPIReturnCode, r.iIOCTLReturnCode, r.iRetryNumber, r.iunSignedReturnValue,
              r.iSignedReturnValue},
          "result object with sense key " + senseKey);
    }
  }

  static void addressConversions() {
    eqInts(new int[] {0, -1, 2, -1, -1, NS}, readAddr(new TAddr(0, 255, 2, 255, 255)), "255 fields");
    eqInts(new int[] {-3, 7, NS, 0, 1, NS}, readAddr(new TAddr(-3, 7, NS, 0, 1)), "other values unchanged");
    eqInts(new int[] {-1, -1, -1, -1, -1, NS}, readAddr(null), "null address names no object");
    eq(2, addrType(TAddr.logicalDrive(0, 2)), "adapter 0, logical drive 2 is a logical-drive address");
    AddrOut out = new AddrOut();
    writeControllerAddr(3, out);
    eqInts(new int[] {3, NS, NS, NS, NS},
        new int[] {out.ulAdapter, out.ulArray, out.ulLogicalDrive, out.ulPhysChan, out.ulPhysId},
        "controller address written back");

    fresh();
    CcodeDataProc p = new CcodeDataProc();
    p.getSystemConfig();
    // Any field 255 names no object.
    TAddr[] with255 = {
      new TAddr(255, NS, NS, NS, NS),
      new TAddr(0, 255, NS, NS, NS),
      new TAddr(0, NS, 255, NS, NS),
      new TAddr(0, NS, 0, 255, NS),
      new TAddr(0, NS, NS, 0, 255),
    };
    for (int i = 0; i < with255.length; i++) {
      eq(-12, p.setAlarmState(with255[i], 0).iReturnCode, "setAlarmState, 255 in field " + i);
      eq(-12, p.deleteLogicalDrive(with255[i]).iReturnCode, "deleteLogicalDrive, 255 in field " + i);
      eq(-12, p.setPhysicalDeviceState(with255[i], 0).iReturnCode, "setPhysicalDeviceState, 255 in field " + i);
    }
    p.destructDLL();
  }

  static void collectionsChunksStrings() {
    TAddr a = TAddr.device(0, 0, 1);
    TAddr b = TAddr.logicalDrive(1, 2);
    eqInts(new int[] {0}, readCollection(new AddrList(0, a)), "count 0");
    eqInts(new int[] {0}, readCollection(new AddrList(-4, a)), "negative count");
    eqInts(new int[] {2, 0, NS, NS, 0, 1, 1, NS, 2, NS, NS}, readCollection(new AddrList(2, a, b)), "two addresses");

    Chunk[] chunks = {new Chunk(0, 3, (1L << 32) + 5, 1000, 1, 2), new Chunk(1, 4, 128, (1L << 33) + 7, 0, 0)};
    long[] c = readChunks(chunks);
    check(java.util.Arrays.equals(new long[] {2, 0, 3, 5, 1000, 1, 2, 1, 4, 128, 7, 0, 0}, c),
        "chunks: " + java.util.Arrays.toString(c));
    eq(0, readChunks(new Chunk[0])[0], "no chunks");

    String s150 = "abcdefghij".repeat(15);
    eq(s150.substring(0, 99), copyString(s150, 100), "150 bytes into 100");
    eq("short", copyString("short", 100), "short text");
    eq("", copyString(null, 100), "null text");

    Progress pr = new Progress();
    progressOf(0, 2, pr);
    eqInts(new int[] {12, 1, 0, 2, NS, NS, 42, 102, 2},
        new int[] {pr.type, pr.status, pr.adapter, pr.logicalDrive, pr.channel, pr.device, pr.percent, pr.taskID,
            pr.taskPriority},
        "progress of the second task");
    Progress untouched = new Progress();
    progressOf(1, 2, untouched);
    eq(-5, untouched.taskID, "no task of adapter 1");
    eq(-5, untouched.percent, "no task of adapter 1");
  }

  static void badInput() {
    fresh();
    CcodeDataProc p = new CcodeDataProc();
    p.getSystemConfig();
    eq(-12, p.setAlarmState(null, 0).iReturnCode, "null address");
    eq(-12, p.modifyLogicalDrive(null, 5, 3, null, null, 0, 0, 0, 0).iReturnCode, "null name, chunks and address");
    eq(-12, p.createDiskSet(TAddr.controller(7), null, null).iReturnCode, "null collection and name");
    eq(-12, p.createLogicalDrive(TAddr.controller(7), null).iReturnCode, "null request");
    check(p.createLogicalDrive(TAddr.controller(0), "<param raidLevel=\"5\"").iReturnCode != 0, "malformed request");
    eq(0, p.getControllerCount(null).iReturnCode, "null holder");
    // The application's own collection throws: its exception reaches it and
    // nothing runs on the part read. Controller 1 runs no task, so the
    // engine's own refreshes for the other's task events do not blur its log.
    takeRequests();
    boolean thrown = false;
    try {
      p.createDiskSet(TAddr.controller(1), new AddrList(3, TAddr.device(1, 0, 0)), "set");
    } catch (IndexOutOfBoundsException e) {
      thrown = true;
    }
    check(thrown, "the collection's exception reaches the caller");
    eq("", requestsTo(1, takeRequests()), "no request to the controller");
    thrown = false;
    try {
      p.modifyLogicalDrive(TAddr.logicalDrive(1, 0), 5, 3, "x", new Object[] {new Chunk(0, 0, 0, 1, 0, 0) {
        @Override
        public DeviceID getDeviceID() {
          throw new IllegalStateException("no id");
        }
      }}, 0, 0, 0, 0);
    } catch (IllegalStateException e) {
      thrown = true;
    }
    check(thrown, "the chunk's exception reaches the caller");
    // Objects without the members the library reads.
    thrown = false;
    try {
      p.createDiskSet(TAddr.controller(1), "no collection", "set");
    } catch (NoSuchMethodError e) {
      thrown = true;
    }
    check(thrown, "a collection without getAddrCount");
    thrown = false;
    try {
      p.modifyLogicalDrive(TAddr.logicalDrive(1, 0), 5, 3, "x", new Object[] {"no chunk"}, 0, 0, 0, 0);
    } catch (NoSuchFieldError e) {
      thrown = true;
    }
    check(thrown, "a chunk without startSector");
    eq("", requestsTo(1, takeRequests()), "no request to the controller");
    eq(0, p.getControllerCount(new IntHolder()).iReturnCode, "calls go on");
    eq(-12, p.getProgress(TAddr.logicalDrive(9, 0), null).iReturnCode, "null progress object, unknown drive");
    p.destructDLL();
  }

  static void forcedFailures() {
    fresh();
    CcodeDataProc p = new CcodeDataProc();
    p.getSystemConfig();
    failNext("getSystemConfig", 1);
    eq(-3, p.getSystemConfig().iReturnCode, "allocation failure");
    failNext("setAlarmState", 2);
    eq(-13, p.setAlarmState(TAddr.controller(0), 0).iReturnCode, "other failure");
    failNext("destructDLL", 1);
    eq(-3, p.destructDLL().iReturnCode, "allocation failure in destructDLL");
    check(rootExists(), "the root stays");
    eq(0, p.getSystemConfig().iReturnCode, "calls go on");
    eq(entryConfig(), p.xmlConfigBuffer, "configuration after the failures");
    p.destructDLL();
  }

  static void threads() throws Exception {
    fresh();
    CcodeDataProc shared = new CcodeDataProc();
    eq(0, shared.getSystemConfig().iReturnCode, "getSystemConfig");
    final String reference = shared.xmlConfigBuffer;
    final int[] bad = new int[1];
    Thread[] threads = new Thread[4];
    for (int t = 0; t < threads.length; t++) {
      final int index = t;
      threads[t] = new Thread(() -> {
        CcodeDataProc p = new CcodeDataProc();
        for (int i = 0; i < 8; i++) {
          int rc;
          String text;
          if ((index + i) % 4 == 3) {
            // Ends the root; the next call makes a new one.
            rc = p.destructDLL().iReturnCode;
            text = reference;
          } else if ((index + i) % 2 == 0) {
            rc = p.getSystemConfig().iReturnCode;
            text = p.xmlConfigBuffer;
          } else {
            IntHolder h = new IntHolder();
            rc = p.getControllerCount(h).iReturnCode;
            text = h.value == adapters ? reference : "count " + h.value;
          }
          if (rc != 0 || !reference.equals(text)) {
            synchronized (bad) {
              bad[0]++;
            }
          }
        }
      });
    }
    for (Thread t : threads) t.start();
    for (Thread t : threads) t.join();
    eq(0, bad[0], "calls with a wrong result or text");
    shared.destructDLL();
  }

  // A task the controller runs on a logical drive fills the application's
  // progress object; a drive without a task leaves it as it was.
  static void progressOfARunningTask() {
    fresh();
    CcodeDataProc p = new CcodeDataProc();
    p.getSystemConfig();
    // The mirror (logical drive 1) runs no task of the scenario's own.
    final int rebuild = startTask(0, 106, 1);
    check(rebuild >= 0, "task started");
    Progress progress = new Progress();
    eq(0, p.getProgress(TAddr.logicalDrive(0, 1), progress).iReturnCode, "getProgress");
    eq(6, progress.type, "type: rebuild");
    eq(0, progress.adapter, "adapter");
    eq(1, progress.logicalDrive, "logical drive");
    eq(rebuild, progress.taskID, "task id");
    check(progress.status != -5 && progress.taskPriority != -5, "status and priority set");
    check(progress.percent >= 0 && progress.percent <= 100, "percent " + progress.percent);
    Progress idle = new Progress();
    eq(0, p.getProgress(TAddr.logicalDrive(0, 4), idle).iReturnCode, "getProgress without a task");
    eq(-5, idle.taskID, "no task: untouched");
    p.destructDLL();
  }

  // Operations of the real command objects through the methods.
  static void operations() {
    fresh();
    CcodeDataProc p = new CcodeDataProc();
    p.getSystemConfig();
    // The logical drive reaches the dedicated-spare operation as the collection.
    eq(-2, p.createAssignedHotSpare(TAddr.device(0, 0, 3), TAddr.logicalDrive(0, 20)).iReturnCode,
        "dedicated spare for an unknown logical drive");
    eq(0, p.createAssignedHotSpare(TAddr.device(0, 0, 3), TAddr.logicalDrive(0, 0)).iReturnCode,
        "dedicated spare for logical drive 0");
    // verify with fix asks for the scrub, without fix for the consistency check.
    takeRequests();
    eq(0, p.verify(TAddr.logicalDrive(0, 0), 1).iReturnCode, "verify with fix");
    String sent = takeRequests();
    check(sent.contains(" sub 61 ") && !sent.contains(" sub 141 "), "verify with fix sends the scrub: " + sent);
    eq(0, p.verify(TAddr.logicalDrive(0, 1), 0).iReturnCode, "verify without fix");
    sent = takeRequests();
    check(sent.contains(" sub 141 ") && !sent.contains(" sub 61 "), "verify without fix sends the check: " + sent);
    // The synchronous rescan pauses, rescans and resumes; the asynchronous one
    // only pauses for a second and leaves the resume to the controller.
    eq(0, p.scanForDrives(TAddr.controller(0), false).iReturnCode, "synchronous rescan");
    sent = takeRequests();
    check(sent.contains(" sub 65 ") && sent.contains(" sub 66 "), "synchronous rescan resumes: " + sent);
    eq(0, p.scanForDrives(TAddr.controller(0), true).iReturnCode, "asynchronous rescan");
    sent = takeRequests();
    check(sent.contains(" sub 65 p 1 0 0 ") && !sent.contains(" sub 66 "), "asynchronous rescan: " + sent);
    eq(-12, p.scanForDrives(TAddr.controller(7), true).iReturnCode, "rescan of an unknown controller");
    // A hard drive carries no logical-drive cache settings.
    eq(-1, p.setHardDriveWriteCacheEnable(TAddr.device(0, 0, 1), true).iReturnCode, "hard-drive write cache");
    p.destructDLL();
  }

  // The LogicalDriveSpec modifyLogicalDrive hands to its operation: the name
  // cut to 31 characters, "Device" for a name Java cannot hand over, and the
  // four trailing ints in place of the defaults.
  static void modifyDescription() {
    fresh();
    CcodeDataProc p = new CcodeDataProc();
    p.getSystemConfig();
    String forty = "0123456789".repeat(4);
    String[][] names = {{forty, forty.substring(0, 31)}, {null, "Device"}, {"Data 7", "Data 7"}, {"", ""}};
    for (String[] n : names) {
      int[] numbers = new int[7];
      takeSpec(null);
      p.modifyLogicalDrive(TAddr.logicalDrive(0, 9), 5, 3, n[0], new Chunk[] {new Chunk(0, 1, 0, 2048, 0, 0)}, 1, 2,
          3, 4);
      eq(n[1], takeSpec(numbers), "name for " + n[0]);
      eqInts(new int[] {5, 3, 1, 2, 3, 4, 1}, numbers, "level, stripe, caches, init, priority, chunks");
    }
    eq(-12, p.modifyLogicalDrive(TAddr.logicalDrive(0, 20), 5, 3, forty, null, 0, 0, 0, 0).iReturnCode,
        "unknown logical drive");
    check(takeSpec(null) != null, "the operation is asked also for an unknown logical drive");
    p.destructDLL();
  }
}
