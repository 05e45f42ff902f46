// Transport of one request to a TEVO controller: one ioctl on the
// controller's character node, which is found, checked and, where needed,
// made again for every request.
#pragma once

#include <cstdint>

#include "AnswerGate.h"
#include "RivValues.h"
#include "commands/TevoBlock.h"

// While one lives, notes the first request of its thread that no driver
// answered (no node, or the ioctl failed) and the first other system call
// that failed where an answer was due. A scan that met one describes what
// could not be read, not the controller: it must not replace the last good
// tree. Watches nest; each one sees what its inner ones see, up to one that
// keeps them: a failed query of one drive costs that drive, not its adapter.
class TevoReadWatch {
 public:
  explicit TevoReadWatch(bool keeps = false);
  ~TevoReadWatch();
  TevoReadWatch(const TevoReadWatch&) = delete;
  TevoReadWatch& operator=(const TevoReadWatch&) = delete;

  bool failed() const { return seen; }
  // Forgets what was seen, for a read asked again.
  void reset() {
    seen = false;
    firstFailure = Ret();
  }
  Ret first() const { return firstFailure; }
  // Called where a read could not be made; nothing without a watch.
  static void note(const Ret& failure);
  // Gives what this watch kept to the watches outside it.
  void passOn() const;

 private:
  TevoReadWatch* outer;
  bool keeps;
  bool seen = false;
  Ret firstFailure;
};

class LinuxCommand {
 public:
  LinuxCommand(int adapterId, uint32_t requestCode, int bufferLength);
  virtual ~LinuxCommand();
  LinuxCommand(const LinuxCommand&) = delete;
  LinuxCommand& operator=(const LinuxCommand&) = delete;

  virtual unsigned char* getInputBuffer() { return buffer; }
  virtual unsigned char* getOutputBuffer() { return buffer; }
  virtual Ret sendCommand();

  int getAdapterID() const { return adapterID; }
  Ret getRet() const { return result; }
  int getIOCTLBufferLength() const { return bufferLength; }

 protected:
  // What the request hands the driver.
  virtual rivgate::Arg request() { return rivgate::Arg(buffer, size_t(bufferLength)); }
  // How long the controller may take with it before it is taken for silent
  // (-1: as long as the driver takes).
  virtual int64_t requestTimeMs() const { return -1; }

  unsigned char* buffer;
  Ret result;
  uint32_t requestCode;
  int adapterID;
  int bufferLength;
};

class LinuxOmbrelCommand : public LinuxCommand {
 public:
  LinuxOmbrelCommand(int adapterId, const _LDTree& path, int dataLength);
  ~LinuxOmbrelCommand() override;

  Ret sendCommand() override;
  virtual bool isCommandOK() const { return result.getReturn() == 0; }
  virtual int getInputLength() const { return inputLength; }
  virtual int getOutputLength() const { return outputLength; }

  void setupBuffer();
  unsigned char* getOmbrelRequest() { return buffer; }
  unsigned char* getOmbrelData() { return buffer + tevo::kRequestBlockSize; }
  void setInputLength(int n) { inputLength = n; }
  void setOutputLength(int n) { outputLength = n; }
  const _LDTree& getPath() const { return path; }
  void setPath(const _LDTree& p) { path = p; }

 protected:
  // The block names its data, which follows it in the buffer.
  rivgate::Arg request() override {
    return LinuxCommand::request().Points(tevo::kReqDataAddr, size_t(dataCapacity() > 0 ? dataCapacity() : 0));
  }
  // The block's own time-out field, in seconds: the firmware's time for it.
  int64_t requestTimeMs() const override {
    const uint16_t seconds = tevo::le16(buffer + tevo::kReqTimeout);
    return seconds ? int64_t(seconds) * 1000 : -1;
  }
  void setOmbrelReplyCodes();
  // The common header of a firmware request; data length 0 and no segment
  // for requests without data.
  void buildHeader(uint8_t direction, uint8_t cdbLength, uint16_t timeout, bool withData, uint32_t dataLength,
                   uint16_t option = 16);
  uint8_t* cdb() { return buffer + tevo::kReqCdb; }
  // Sends with the debug heading, dump and result line of the class.
  Ret sendTraced(const char* heading, int dumpBytes, const char* resultFormat);
  void dump(const uint8_t* p, int n, bool eightALine = false) const;
  int dataCapacity() const { return bufferLength - int(tevo::kRequestBlockSize); }

  _LDTree path;
  int inputLength;
  int outputLength;
};
