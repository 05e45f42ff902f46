// Ini files: reading rules, malformed input, editing, the lock file and the
// atomic rewrite.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

#include "hwio/hwio.h"
#include "tlx/exceptions.h"
#include "tlx/ini.h"
#include "vztest/tempdir.h"

using TLX::Exceptions::CException;
using TLX::INI_Files::CIniFile;
using TLX::Strings::CStringVar;
using vztest::Exists;
using vztest::ReadFile;
using vztest::TempDir;
using vztest::WriteFile;

namespace {

// Drives CIniFile through its whole cycle: parse or read, look up, edit in memory, then Lock and
// Flush against files in a temporary folder. Failures are checked by error code: this helper turns
// a thrown CException into its code and gives 0 when nothing is thrown, while other exception
// types pass through and fail the test. The hwio layer is the shared state: tests inject faults or
// replace system calls there, and the fixture resets it after each test. Tests of several writers
// use a second object, a forked process or a hand-written lock file.
unsigned CodeOf(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const CException& e) {
    return e.GetCode();
  }
  return 0;
}

class IniTest : public ::testing::Test {
 protected:
  // gtest runs this even when an ASSERT has left the test body early, so replaced functions do not
  // leak into the next test in the same process.
  void TearDown() override { hwio::reset(); }
  TempDir dir;
};

// One look-up in a freshly parsed text. The section "" holds the keys that stand before the first
// header.
struct LookupCase {
  const char* text;
  const char* section;
  const char* key;
  const char* value;  // null: the key is missing
};

// The text with two [S] blocks is looked up for both m and k: a merge that kept just the later
// block would find m=2 but lose k=1.
TEST_F(IniTest, ReadingRules) {
  const LookupCase cases[] = {
      {"a=1\n[S]\nb=2\n", "", "a", "1"},
      {"a=1\n[S]\nb=2\n", "S", "b", "2"},
      {"a=1\n[S]\nb=2\n", "s", "B", "2"},  // names ignore case
      {"  [ S ]  \n  key  =  some value  \n", "S", "key", "some value"},
      {"[S]\r\nk=v\r\n", "S", "k", "v"},                  // CRLF
      {"\xEF\xBB\xBFk=v\n", "", "k", "v"},                // byte-order mark
      {"[S]\nk=v", "S", "k", "v"},                        // no final newline
      {"[S]\nk=1\n[T]\nx=0\n[S]\nm=2\n", "S", "m", "2"},  // duplicate sections merge
      {"[S]\nk=1\n[T]\nx=0\n[S]\nm=2\n", "S", "k", "1"},
      {"[S]\nk=1\nk=2\n", "S", "k", "2"},          // later key wins
      {"[S]\n; k=1\n# k=2\n", "S", "k", nullptr},  // comments
      {"[S]\nk=a=b\n", "S", "k", "a=b"},           // first '=' splits
      {"[S]\nk=\n", "S", "k", ""},
      {"[S]\n=v\nnot a key\n", "S", "", nullptr},
      {"[S\nk=v\n", "", "k", "v"},        // broken header is a raw line
      {"[a]b]\nk=v\n", "a]b", "k", "v"},  // last ']' closes
      {"[]\nk=v\n", "", "k", "v"},        // "[]" is the unnamed section
  };
  for (const auto& c : cases) {
    CIniFile ini;
    ini.ParseText(c.text);
    // The section must exist even where the key is expected to be missing, so a null value tests
    // the key alone and cannot pass because the whole section was lost.
    auto* s = ini.FindSection(c.section);
    ASSERT_NE(s, nullptr) << c.text;
    auto* k = s->FindKey(c.key);
    if (!c.value) {
      EXPECT_EQ(k, nullptr) << c.text;
    } else {
      ASSERT_NE(k, nullptr) << c.text;
      EXPECT_EQ(k->GetValue().StdString(), c.value) << c.text;
    }
  }
}

TEST_F(IniTest, MalformedFilesAreReadWithoutACrash) {
  std::string binary;
  // 131 is odd, so each run of 256 steps yields every byte value once, and 4096 bytes hold each
  // value 16 times, NUL, CR, LF and brackets included. The sequence starts 7, 138, 13.
  for (int i = 0; i < 4096; ++i) binary += char((i * 131 + 7) & 0xFF);
  std::string longLine = "[Big]\nkey=" + std::string(1 << 20, 'x') + "\nafter=1\n";
  // The text with NUL bytes is given its length of 12, because a std::string built from a plain
  // literal would end at the first NUL.
  const std::string cases[] = {
      binary,
      longLine,
      "[S]\nk=v",                            // no newline at the end
      "[S]\na=1\n[S]\nb=2\n[S]\na=3\n",      // duplicates
      std::string("[S\0x]\nk\0=v\0\n", 12),  // NUL bytes
      "\n\n\r\r\n[",                         // odd line ends
      "[" + std::string(100000, '[') + "\n",
  };
  for (const auto& text : cases) {
    std::string path = dir.File("bad.ini");
    WriteFile(path, text);
    CIniFile ini;
    ASSERT_NO_THROW(ini.Read(path.c_str(), -1));
    // Whatever was read can be written and read back to the same content.
    CStringVar once = ini.GetText();
    CIniFile again;
    // The second parse starts from the written text, not from the input: reading may already have
    // merged or tidied the input, but what was written has to be stable from then on.
    again.ParseText(once);
    EXPECT_EQ(again.GetText().StdString(), once.StdString());
  }
  CIniFile ini;
  WriteFile(dir.File("big.ini"), longLine);
  ini.Read(dir.File("big.ini").c_str());
  // The value must come back at its full 1048576 characters, and the key on the following line
  // shows that the parser found the right place to go on.
  EXPECT_EQ(ini.GetSection("Big").GetValue("key").Length(), size_t(1) << 20);
  EXPECT_EQ(ini.GetSection("Big").GetValue("after").StdString(), "1");
  WriteFile(dir.File("dup.ini"), "[S]\na=1\n[T]\n[S]\nb=2\n[S]\na=3\n");
  ini.Read(dir.File("dup.ini").c_str());
  // The last [S] changes a in place, so a=3 keeps its position ahead of b, and [T] follows the
  // merged section although it stood before b in the file.
  EXPECT_EQ(ini.GetText().StdString(), "[S]\na=3\nb=2\n[T]\n");
}

TEST_F(IniTest, MissingThingsThrowTheirCodes) {
  CIniFile ini;
  ini.ParseText("[S]\nk=v\nn=12x\n");
  EXPECT_EQ(CodeOf([&] { ini.Read(dir.File("none.ini").c_str()); }), TLX::TLX_ERR_FILE_OPEN);
  EXPECT_EQ(CodeOf([&] { ini.Lock(dir.File("none.ini").c_str(), 0); }), TLX::TLX_ERR_FILE_OPEN);
  EXPECT_FALSE(Exists(dir.File("none.ini.lck")));  // the failed Lock gave its lock back
  // Parsed again so that the checks below do not depend on what the failed Read and Lock left in
  // memory.
  ini.ParseText("[S]\nk=v\nn=12x\n");
  EXPECT_EQ(CodeOf([&] { ini.GetSection("T"); }), TLX::TLX_ERR_NO_SECTION);
  EXPECT_EQ(CodeOf([&] { ini.GetSection("S").GetKey("x"); }), TLX::TLX_ERR_NO_KEY);
  int64_t n = 5;
  // Leading digits are not enough: "12x" is refused as a whole, and the output variable keeps its
  // 5 instead of becoming 12.
  EXPECT_EQ(CodeOf([&] { ini.GetSection("S").GetKey("n").GetValue(n); }), TLX::TLX_ERR_NOT_A_NUMBER);
  EXPECT_EQ(n, 5);
  // This object has neither read nor locked a file. After a Read, Flush behaves differently: it
  // tries for the lock itself, as LockOfALivingProcessIsLeftAlone shows.
  EXPECT_EQ(CodeOf([&] {
              CIniFile f;
              f.Flush();
            }),
            TLX::TLX_ERR_NOT_LOCKED);
}

TEST_F(IniTest, NumbersTable) {
  // ok: the signed form reads value; unsignedOk: the unsigned form reads it.
  struct C {
    const char* text;
    bool ok;
    int64_t value;
    bool unsignedOk;
  } cases[] = {
      {"0", true, 0, true},
      {"-1", true, -1, false},
      {" 42 ", true, 42, true},
      {"+7", true, 7, true},
      {"0x1F", true, 31, true},
      {"9223372036854775807", true, INT64_MAX, true},
      {"-9223372036854775808", true, INT64_MIN, false},
      {"9223372036854775808", false, 0, true},
      {"18446744073709551616", false, 0, false},
      {"-0", true, 0, false},
      {"", false, 0, false},
      {"12x", false, 0, false},
      {"0x", false, 0, false},
      {"--1", false, 0, false},
  };
  // The rows sit on the edges of both types: 9223372036854775808 is one above INT64_MAX, so only
  // the unsigned form takes it, and 18446744073709551616 is one above the unsigned maximum, so
  // neither does. A minus sign rules out the unsigned form even for "-0".
  for (const auto& c : cases) {
    CIniFile ini;
    // The value is set in memory instead of parsed from a file, so the parser's trimming plays no
    // part in how " 42 " is read.
    ini.GetSection("", true).SetValue("k", c.text);
    int64_t v = 0;
    bool ok = CodeOf([&] { ini.GetSection("").GetKey("k").GetValue(v); }) == 0;
    EXPECT_EQ(ok, c.ok) << c.text;
    if (ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
    // 99 is in no row, so finding it afterwards proves that a failed TryGetValue left the output
    // alone.
    int64_t t = 99;
    EXPECT_EQ(ini.GetSection("").GetKey("k").TryGetValue(t), c.ok) << c.text;
    EXPECT_EQ(t, c.ok ? c.value : 99) << c.text;
    uint64_t u = 99;
    EXPECT_EQ(ini.GetSection("").GetKey("k").TryGetValue(u), c.unsignedOk) << c.text;
  }
  CIniFile ini;
  auto& k = ini.GetSection("N", true).GetKey("big", true);
  // The largest unsigned value would turn into -1 if it passed through a signed 64-bit number on
  // its way to text and back.
  k.SetValue(uint64_t(18446744073709551615ULL));
  uint64_t u = 0;
  k.GetValue(u);
  EXPECT_EQ(u, 18446744073709551615ULL);
  k.SetValue(int64_t(-5));
  EXPECT_EQ(k.GetValue().StdString(), "-5");
}

TEST_F(IniTest, TextThatWouldBreakTheFileIsRefused) {
  CIniFile ini;
  auto& s = ini.GetSection("S", true);
  // Each name would read back as something else: a line break splits the line, '=' moves the
  // split, a leading '[' looks like a header, an empty name is no key, and the outer space or the
  // final CR is lost in reading.
  const char* badKeys[] = {"a\nb", "a=b", "[x", "", " lead", "semi\r"};
  for (const char* k : badKeys) {
    EXPECT_EQ(CodeOf([&] { s.GetKey(k, true); }), TLX::TLX_ERR_BAD_NAME) << k;
    EXPECT_FALSE(CIniFile::IsKeyName(k)) << k;  // the check a caller can make first
  }
  EXPECT_TRUE(CIniFile::IsKeyName("Task Rate"));
  // Written as it is, this value would become three lines, and the next read would find a section
  // [Injected] that nobody created.
  EXPECT_EQ(CodeOf([&] { s.SetValue("k", "line1\n[Injected]\nx=1"); }), TLX::TLX_ERR_BAD_NAME);
  EXPECT_FALSE(CIniFile::IsValueText("line1\n[Injected]\nx=1"));
  EXPECT_TRUE(CIniFile::IsValueText("a=b ;c"));
  // The parser accepts the header "[a]b]" from a file, yet a caller may not create a section of
  // that name.
  EXPECT_EQ(CodeOf([&] { ini.GetSection("a]b", true); }), TLX::TLX_ERR_BAD_NAME);
  EXPECT_EQ(CodeOf([&] { ini.GetSection("x\ny", true); }), TLX::TLX_ERR_BAD_NAME);
  for (const char* n : {"a]b", "x\ny", " lead", "trail\t"}) EXPECT_FALSE(CIniFile::IsSectionName(n)) << n;
  EXPECT_TRUE(CIniFile::IsSectionName("Config.0"));
  EXPECT_TRUE(CIniFile::IsSectionName(""));
  EXPECT_FALSE(ini.HasSection("Injected"));
}

TEST_F(IniTest, EditKeepsCommentsAndOrder) {
  std::string path = dir.File("edit.ini");
  WriteFile(path, "; top comment\nglobal=1\n\n[Config.0]\n# note\nInitMode=Fast\n\n[DefaultConfig]\nTaskRate=High\n");
  {
    CIniFile ini;
    ini.Lock(path.c_str(), -1);
    ini.GetSection("Config.0").SetValue("TaskRate", "Low");
    ini.GetSection("Config.1", true).SetValue("CheckMode", "Fix");
    // Changed in place, so the key stays between its comment and the blank line. The new TaskRate
    // above likewise goes right after InitMode, ahead of the blank line that closes its section.
    ini.GetSection("").GetKey("global").SetValue(int64_t(2));
    ini.GetSection("DefaultConfig").Remove();
    ini.Flush(2000);
  }
  EXPECT_EQ(
      ReadFile(path),
      "; top comment\nglobal=2\n\n[Config.0]\n# note\nInitMode=Fast\nTaskRate=Low\n\n[Config.1]\nCheckMode=Fix\n");
  CIniFile ini;
  ini.Read(path.c_str(), -1);
  // The unnamed section counts because it holds global, which makes Config.0 number 1. Its two
  // keys are InitMode and TaskRate; the comment line is not counted as a key.
  EXPECT_EQ(ini.GetSectionCount(), 3u);
  EXPECT_EQ(ini.GetSectionAt(1).GetKeyCount(), 2u);
  EXPECT_TRUE(ini.GetSection("config.0").RemoveKey("initmode"));
  EXPECT_FALSE(ini.GetSection("Config.0").HasKey("InitMode"));
  // A removed section's references stay usable; it is gone from the file.
  auto& sec = ini.GetSection("Config.1");
  sec.Remove();
  EXPECT_STREQ(sec.GetName(), "Config.1");
  EXPECT_FALSE(ini.HasSection("Config.1"));
  EXPECT_EQ(ini.GetText().StdString().find("Config.1"), std::string::npos);
}

TEST_F(IniTest, LockFileExistsWhileLockedAndNotAfterFlush) {
  std::string path = dir.File("a.ini");
  WriteFile(path, "[S]\nk=1\n");
  CIniFile ini;
  ini.Lock(path.c_str(), -1);
  EXPECT_TRUE(ini.IsLocked());
  EXPECT_TRUE(Exists(path + ".lck"));
  ini.GetSection("S").SetValue("k", int64_t(2));
  ini.Flush(2000);
  EXPECT_FALSE(ini.IsLocked());
  EXPECT_FALSE(Exists(path + ".lck"));
  EXPECT_EQ(ReadFile(path), "[S]\nk=2\n");
  EXPECT_EQ(dir.List(), std::vector<std::string>{"a.ini"});  // no temporary left

  // A second writer in this process waits for the first; 0 only tries.
  CIniFile first, second;
  first.Lock(path.c_str(), -1);
  EXPECT_EQ(CodeOf([&] { second.Lock(path.c_str(), 0); }), TLX::TLX_ERR_LOCK_TIMEOUT);
  EXPECT_EQ(CodeOf([&] { second.Lock(path.c_str(), 50); }), TLX::TLX_ERR_LOCK_TIMEOUT);
  EXPECT_TRUE(Exists(path + ".lck"));  // the loser did not touch the winner's lock
  first.Unlock();
  // A wait of 0 makes no second try, so this passes only if Unlock freed the lock at once. The
  // destructor of second gives it back at the end.
  EXPECT_NO_THROW(second.Lock(path.c_str(), 0));
}

TEST_F(IniTest, DestructorGivesTheLockBackWithoutWriting) {
  std::string path = dir.File("b.ini");
  WriteFile(path, "k=1\n");
  {
    CIniFile ini;
    ini.Lock(path.c_str(), -1);
    // The edit lives in memory until Flush, so leaving the scope drops it together with the lock.
    ini.GetSection("").SetValue("k", "changed");
  }
  EXPECT_FALSE(Exists(path + ".lck"));
  EXPECT_EQ(ReadFile(path), "k=1\n");
}

TEST_F(IniTest, CreateStartsANewFileUnderTheLock) {
  // The flow of a settings writer: Lock fails on a missing file, Create
  // makes it, the unnamed section takes a number.
  std::string path = dir.File("hw.conf");
  CIniFile ini;
  EXPECT_EQ(CodeOf([&] { ini.Lock(path.c_str(), -1); }), TLX::TLX_ERR_FILE_OPEN);
  ini.Create(path.c_str());
  EXPECT_TRUE(Exists(path + ".lck"));
  ini.GetSection("", true).GetKey("WRITE_CACHE", true).SetValue(int64_t(1));
  ini.Flush(2000);
  // The unnamed section is written without a header, so the whole file is this one line.
  EXPECT_EQ(ReadFile(path), "WRITE_CACHE=1\n");
  EXPECT_FALSE(Exists(path + ".lck"));
}

TEST_F(IniTest, FailedRenameLeavesTheOldFileWholeAndNoLock) {
  std::string path = dir.File("c.ini");
  WriteFile(path, "[S]\nk=old\n");
  CIniFile ini;
  ini.Lock(path.c_str(), -1);
  ini.GetSection("S").SetValue("k", "new");
  // The second argument is the number of calls let through before the fault: 0 fails the first
  // rename, and the 1 used for write below spares the lock file and hits the temporary file.
  hwio::inject_fault("rename", 0, EIO, false);
  EXPECT_EQ(CodeOf([&] { ini.Flush(2000); }), TLX::TLX_ERR_FILE_WRITE);
  EXPECT_EQ(ReadFile(path), "[S]\nk=old\n");
  EXPECT_EQ(dir.List(), std::vector<std::string>{"c.ini"});  // temporary and lock removed
  hwio::inject_fault("write", 1, ENOSPC, false);             // the lock file is written first
  // Locking again works because the failed Flush has already released the lock.
  ini.Lock(path.c_str(), -1);
  ini.GetSection("S").SetValue("k", "new");
  EXPECT_NE(CodeOf([&] { ini.Flush(2000); }), 0u);
  EXPECT_EQ(ReadFile(path), "[S]\nk=old\n");
  EXPECT_EQ(dir.List(), std::vector<std::string>{"c.ini"});
}

// A writer process dies between writing its temporary file and the rename.
void CrashInsteadOfRename() { _exit(3); }
// Has rename's signature so that it can stand in for it. _exit runs no destructors, so the child's
// CIniFile cannot give its lock back, just as in a real crash; the return is never reached.
int CrashingRename(const char*, const char*) {
  CrashInsteadOfRename();
  return -1;
}

TEST_F(IniTest, CrashBetweenWriteAndRenameLeavesTheOldFile) {
  std::string path = dir.File("d.ini");
  WriteFile(path, "[S]\nk=old\n");
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Set after the fork, so the replacement exists in the child alone and the parent's later
    // Flush uses the real rename.
    hwio::set_fn("rename", &CrashingRename);
    CIniFile ini;
    ini.Lock(path.c_str(), -1);
    ini.GetSection("S").SetValue("k", "new");
    ini.Flush(2000);
    // Reached only if Flush never called rename. The parent expects status 3, so a 0 would fail
    // the test. _exit also keeps the child from running on into the remaining tests.
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);
  EXPECT_EQ(ReadFile(path), "[S]\nk=old\n");  // never half a file
  EXPECT_TRUE(Exists(path + ".lck"));         // the dead writer's lock is left
  // Readers never need the lock; the next writer takes over the dead lock.
  CIniFile reader;
  reader.Read(path.c_str(), -1);
  EXPECT_EQ(reader.GetSection("S").GetValue("k").StdString(), "old");
  CIniFile writer;
  // A wait of 0 is enough here: the lock of a dead writer is taken over at once, without the grace
  // that the stale files in IniLockWait need.
  writer.Lock(path.c_str(), 0);
  writer.GetSection("S").SetValue("k", "next");
  writer.Flush(2000);
  EXPECT_EQ(ReadFile(path), "[S]\nk=next\n");
  EXPECT_FALSE(Exists(path + ".lck"));
}

TEST_F(IniTest, LockOfALivingProcessIsLeftAlone) {
  std::string path = dir.File("e.ini");
  WriteFile(path, "k=1\n");
  // One pipe reports that the child holds the lock, the other tells it to let go. This fixes the
  // order of the two processes without sleeps.
  int toChild[2], toParent[2];
  ASSERT_EQ(pipe(toChild), 0);
  ASSERT_EQ(pipe(toParent), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    CIniFile ini;
    ini.Lock(path.c_str(), -1);
    char c = 'L';
    if (write(toParent[1], &c, 1) != 1) _exit(2);
    if (read(toChild[0], &c, 1) != 1) _exit(2);  // hold until told
    ini.Unlock();
    _exit(0);
  }
  char c;
  ASSERT_EQ(read(toParent[0], &c, 1), 1);
  // Read after the child's byte has arrived, so the lock file is sure to be there and to carry the
  // holder's content for the comparison below.
  std::string held = ReadFile(path + ".lck");
  CIniFile ini;
  EXPECT_EQ(CodeOf([&] { ini.Lock(path.c_str(), 100); }), TLX::TLX_ERR_LOCK_TIMEOUT);
  EXPECT_EQ(CodeOf([&] { ini.Create(path.c_str(), 0); }), TLX::TLX_ERR_LOCK_TIMEOUT);
  ini.Read(path.c_str());
  // After a plain Read the object holds no lock, so Flush tries to take it and times out instead
  // of writing over the holder's file.
  EXPECT_EQ(CodeOf([&] { ini.Flush(0); }), TLX::TLX_ERR_LOCK_TIMEOUT);
  EXPECT_EQ(ReadFile(path + ".lck"), held);  // untouched
  ASSERT_EQ(write(toChild[1], "x", 1), 1);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_FALSE(Exists(path + ".lck"));
  // The child has been waited for, so its Unlock is complete and a single try must succeed.
  EXPECT_NO_THROW(ini.Lock(path.c_str(), 0));
  for (int fd : {toChild[0], toChild[1], toParent[0], toParent[1]}) close(fd);
}

// A clock that moves only when the code under test sleeps: waits of many
// seconds pass at once and end exactly where their bound says.
int64_t g_FakeMs = 0;
int64_t FakeSteady() { return g_FakeMs; }
void FakeSleep(unsigned ms) { g_FakeMs += ms; }

// Clock and sleep are replaced together: a fake clock beside real sleeps would never advance, and
// a wait loop would not end. The base fixture's TearDown puts the real functions back.
class IniLockWait : public IniTest {
 protected:
  void SetUp() override {
    g_FakeMs = 1000;
    hwio::set_fn("steady_ms", &FakeSteady);
    hwio::set_fn("sleep_ms", &FakeSleep);
  }
};

struct StaleLockCase {
  const char* what;
  std::string content;
};

// The line with this process's own pid shows that a living pid in the file is not proof of a held
// lock.
TEST_F(IniLockWait, ALockFileNobodyHoldsIsTakenOverAfterItsGrace) {
  // Left by a crash, a failed unlink or a peer that wrote garbage: whatever
  // it holds, a lock file no writer holds never blocks a writer for ever.
  const StaleLockCase cases[] = {
      {"empty", ""},
      {"garbage", "\x01\x02 not a lock\n"},
      {"a living process that holds no lock", std::to_string(getpid()) + " 1-0\n"},
      {"the init process", "1 1-0\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = dir.File("stale.ini");
    WriteFile(path, "[S]\nk=1\n");
    WriteFile(path + ".lck", c.content);
    // Taken anew for each case, since the fake clock runs on from one case to the next.
    const int64_t start = g_FakeMs;
    CIniFile ini;
    EXPECT_EQ(CodeOf([&] { ini.Lock(path.c_str(), 0); }), TLX::TLX_ERR_LOCK_TIMEOUT);  // 0 only tries
    EXPECT_EQ(ReadFile(path + ".lck"), c.content);
    // The same file that made the single try fail is taken over here, because -1 allows a wait
    // longer than the grace of about 2000 ms.
    ASSERT_NO_THROW(ini.Lock(path.c_str(), -1));
    EXPECT_GE(g_FakeMs - start, 2000);  // waited out the grace, and not much more
    EXPECT_LT(g_FakeMs - start, 3000);
    ini.GetSection("S").SetValue("k", int64_t(2));
    ini.Flush(2000);
    EXPECT_EQ(ReadFile(path), "[S]\nk=2\n");
    EXPECT_FALSE(Exists(path + ".lck"));
  }
}

TEST_F(IniLockWait, ALockLeftByAFailedUnlinkIsTakenOverByTheNextWriter) {
  std::string path = dir.File("u.ini");
  WriteFile(path, "k=1\n");
  CIniFile first;
  first.Lock(path.c_str(), -1);
  first.GetSection("").SetValue("k", int64_t(2));
  hwio::inject_fault("unlink", 0, EIO, false);
  // Flush must not throw here: the new content is already in place, and reporting a failure would
  // make the caller think the edit was lost.
  first.Flush(2000);  // the file is written; only the lock's unlink fails
  EXPECT_EQ(ReadFile(path), "k=2\n");
  ASSERT_TRUE(Exists(path + ".lck"));
  CIniFile next;
  // The object first still exists and its process is alive, so the takeover has to rest on the
  // lock no longer being held, not on a dead owner.
  ASSERT_NO_THROW(next.Lock(path.c_str(), -1));
  next.GetSection("").SetValue("k", int64_t(3));
  next.Flush(2000);
  EXPECT_EQ(ReadFile(path), "k=3\n");
  EXPECT_FALSE(Exists(path + ".lck"));
}

TEST_F(IniLockWait, ALivingHolderIsWaitedForWithABound) {
  std::string path = dir.File("live.ini");
  WriteFile(path, "k=1\n");
  CIniFile holder;
  holder.Lock(path.c_str(), -1);
  std::string held = ReadFile(path + ".lck");
  const int64_t start = g_FakeMs;
  CIniFile waiter;
  // A wait of -1 is not endless: it gives up after 30000 ms or a little more on the fake clock.
  // The grace for stale files is far shorter, so a holder that was mistaken for a stale one would
  // lose its lock within this wait.
  EXPECT_EQ(CodeOf([&] { waiter.Lock(path.c_str(), -1); }), TLX::TLX_ERR_LOCK_TIMEOUT);
  EXPECT_GE(g_FakeMs - start, 30000);
  EXPECT_LT(g_FakeMs - start, 31000);
  EXPECT_EQ(ReadFile(path + ".lck"), held);  // a held lock is never broken
  holder.Unlock();
  EXPECT_NO_THROW(waiter.Lock(path.c_str(), 0));
}

TEST_F(IniTest, AnIniThatIsNotARegularFileIsRefusedWithoutBlocking) {
  std::string fifo = dir.File("fifo.ini");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  CIniFile ini;
  // Opening a FIFO for reading normally blocks until a writer appears, and there is none here, so
  // a reader that lost this check would hang the test.
  EXPECT_EQ(CodeOf([&] { ini.Read(fifo.c_str()); }), TLX::TLX_ERR_FILE_OPEN);
  EXPECT_EQ(CodeOf([&] { ini.Lock(fifo.c_str(), -1); }), TLX::TLX_ERR_FILE_OPEN);
  EXPECT_FALSE(ini.IsLocked());
  EXPECT_FALSE(Exists(fifo + ".lck"));
  EXPECT_EQ(CodeOf([&] { ini.Read(dir.Path().c_str()); }), TLX::TLX_ERR_FILE_OPEN);
}

// A file whose status cannot be read is refused with the error that said so.
TEST_F(IniTest, AFailedStatusReadRefusesTheFileWithItsError) {
  const std::string path = dir.File("status.ini");
  WriteFile(path, "[S]\nk=v\n");
  // Like CodeOf, but keeps the message too, since this test also checks that the system's error
  // text reaches the caller. Without an exception it gives 0 and an empty text.
  auto failure = [](const std::function<void()>& fn) {
    try {
      fn();
    } catch (const CException& e) {
      return std::make_pair(e.GetCode(), std::string(e.GetText()));
    }
    return std::make_pair(0u, std::string());
  };
  const std::string eio = strerror(EIO);
  CIniFile ini;
  ASSERT_TRUE(hwio::inject_fault("fstat", 0, EIO, false));
  auto read = failure([&] { ini.Read(path.c_str()); });
  EXPECT_EQ(read.first, TLX::TLX_ERR_FILE_OPEN);
  EXPECT_NE(read.second.find(eio), std::string::npos) << read.second;
  // With true the fault stays on for later calls, so it does not matter which fstat inside Create
  // meets it.
  ASSERT_TRUE(hwio::inject_fault("fstat", 0, EIO, true));
  auto create = failure([&] { ini.Create(path.c_str(), 0); });
  // Must come before the final Read, which needs a working fstat to show that the object is still
  // usable.
  hwio::clear_faults();
  EXPECT_EQ(create.first, TLX::TLX_ERR_FILE_OPEN);
  EXPECT_NE(create.second.find(eio), std::string::npos) << create.second;
  EXPECT_FALSE(ini.IsLocked());
  ini.Read(path.c_str());
  EXPECT_EQ(ini.GetSection("S").GetValue("k").StdString(), "v");
}

TEST_F(IniTest, ManyKeysAndSectionsReadAsTheOrderedRulesSay) {
  // The parser's name indexes must give what the ordered look-ups give: the
  // later line of a key wins, names match without regard to case, a repeated
  // section merges into its first appearance, and file order is kept.
  std::string text;
  // The 2000 keys are dealt out in turn to 50 sections, 40 to each: Sec7 gets Key7, Key57, Key107
  // and so on.
  for (int i = 0; i < 2000; ++i) text += "[Sec" + std::to_string(i % 50) + "]\nKey" + std::to_string(i) + "=a\n";
  // Every seventh key is given again in other letter case. For i = 7, "[sEC7]" and "key7=b" must
  // change the existing Key7, so the counts stay at 50 sections and 40 keys.
  for (int i = 0; i < 2000; i += 7) text += "[sEC" + std::to_string(i % 50) + "]\nkey" + std::to_string(i) + "=b\n";
  CIniFile ini;
  ini.ParseText(TLX::Strings::CSubStringRef(text));
  EXPECT_EQ(ini.GetSectionCount(), 50u);
  EXPECT_STREQ(ini.GetSectionAt(3).GetName(), "Sec3");
  EXPECT_EQ(ini.GetSection("SEC3").GetKeyCount(), 40u);
  for (int i = 0; i < 2000; ++i) {
    std::string sec = "sec" + std::to_string(i % 50), key = "KEY" + std::to_string(i);
    ASSERT_EQ(ini.GetSection(sec.c_str()).GetValue(key.c_str()).StdString(), i % 7 == 0 ? "b" : "a") << key;
  }
  // Key7 was overwritten through "key7", yet it keeps its first spelling and its first place.
  EXPECT_STREQ(ini.GetSection("Sec7").GetKeyAt(0).GetName(), "Key7");
  EXPECT_STREQ(ini.GetSection("Sec7").GetKeyAt(1).GetName(), "Key57");
}

TEST_F(IniTest, ALockReplacedByAnotherWriterIsNotRemoved) {
  // Someone removed our lock file and took the lock: giving ours back must
  // not remove theirs.
  std::string path = dir.File("f.ini");
  WriteFile(path, "k=1\n");
  CIniFile ini;
  ini.Lock(path.c_str(), -1);
  unlink((path + ".lck").c_str());
  WriteFile(path + ".lck", "1 someone-else\n");
  // The path now names a file that this object did not create, so Unlock has to tell the two apart
  // before it removes anything.
  ini.Unlock();
  EXPECT_EQ(ReadFile(path + ".lck"), "1 someone-else\n");
}

TEST_F(IniTest, FlushKeepsTheFileMode) {
  std::string path = dir.File("g.ini");
  WriteFile(path, "k=1\n");
  // Flush puts a new file in place of the old one by rename, so the mode has to be carried over.
  // 0600 differs from the 0644 that a common umask would give, which makes a lost mode visible.
  chmod(path.c_str(), 0600);
  CIniFile ini;
  ini.Lock(path.c_str(), -1);
  ini.Flush(2000);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(IniTest, TooLargeFileIsRefused) {
  std::string path = dir.File("huge.ini");
  // 16u << 20 is 16777216, so the file has 16777226 bytes. It must be refused with its own code,
  // not cut short and parsed.
  WriteFile(path, std::string((16u << 20) + 10, 'a'));
  CIniFile ini;
  EXPECT_EQ(CodeOf([&] { ini.Read(path.c_str()); }), TLX::TLX_ERR_FILE_TOO_LARGE);
}

}  // namespace

namespace {

// A stand-in for the simulator's sandbox: "/etc/..." lives in a test folder.
std::string g_Root;
// With g_Root "/tmp/x", "/etc/a" becomes "/tmp/x/etc/a"; other paths pass unchanged and null
// becomes an empty path. The rfind from position 0 tests for the prefix only.
std::string Map(const char* p) {
  std::string s = p ? p : "";
  return s.rfind("/etc/", 0) == 0 ? g_Root + s : s;
}
// These wrappers call the global system functions directly; going back through hwio would lead
// into the wrappers again.
int MapOpen(const char* p, int f, mode_t m) { return ::open(Map(p).c_str(), f, m); }
int MapUnlink(const char* p) { return ::unlink(Map(p).c_str()); }
// Both names are mapped, because the temporary file and its target have to end up in the same
// folder.
int MapRename(const char* a, const char* b) { return ::rename(Map(a).c_str(), Map(b).c_str()); }
int MapStat(const char* p, struct stat* st) { return ::stat(Map(p).c_str(), st); }

TEST_F(IniTest, FixedSystemPathsGoThroughTheSeam) {
  // Set before the wrappers go in, since Map would otherwise put an empty root before the path and
  // reach the real /etc.
  g_Root = dir.Path();
  mkdir((g_Root + "/etc").c_str(), 0755);
  hwio::set_fn("open", &MapOpen);
  hwio::set_fn("unlink", &MapUnlink);
  hwio::set_fn("rename", &MapRename);
  hwio::set_fn("stat", &MapStat);
  CIniFile ini;
  EXPECT_NE(CodeOf([&] { ini.Lock("/etc/hwconsole.conf", -1); }), 0u);
  ini.Create("/etc/hwconsole.conf");
  // The lock file turning up under g_Root shows that the paths derived from the ini path pass
  // through the replaced functions too.
  EXPECT_TRUE(Exists(g_Root + "/etc/hwconsole.conf.lck"));
  ini.GetSection("", true).SetValue("WRITE_CACHE", int64_t(0));
  ini.Flush(2000);
  hwio::reset();
  EXPECT_EQ(ReadFile(g_Root + "/etc/hwconsole.conf"), "WRITE_CACHE=0\n");
  EXPECT_FALSE(Exists(g_Root + "/etc/hwconsole.conf.lck"));
}

}  // namespace
