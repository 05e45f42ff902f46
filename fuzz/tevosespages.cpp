// SES pages as an enclosure behind a TEVO controller returns them: the
// supported, configuration and status pages (their lengths from the first
// three bytes), their SAF-TE view and the control pages shaped like them.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "model/SESEnclosureDevice.h"
#include "model/TevoSESControl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  size_t lengths[3] = {data[0], size_t(data[1]) * 16, size_t(data[2]) * 16};
  const uint8_t* p = data + 3;
  size_t left = size - 3;
  std::vector<Buffer> pages;
  for (size_t n : lengths) {
    if (n > left) n = left;
    pages.emplace_back(uint32_t(n), p);
    p += n;
    left -= n;
  }
  SESEnclosureDevice e;
  e.setSupportedDiagnosticPages(pages[0]);
  e.setConfigurationPage(pages[1]);
  e.setStatusPage(pages[2]);
  e.setConfigurationPage(pages[2]);  // lists grow over a second page
  e.initSafteData();
  Buffer status = e.getStatusPage();
  auto headers = e.getTypeDescriptorHeaders();
  std::vector<uint8_t> control = tevoses::controlPage(2, status, headers);
  unsigned sum = 0;
  tevoses::forEachElement(headers, [&](int type, size_t at) {
    if (at + 4 <= control.size()) control[at] = uint8_t(type);
    sum += status.getByte(uint32_t(at + 1));
  });
  Buffer out = tevoses::toBuffer(control);
  e.deleteAllChildren();
  return int(sum & 0) + int(out.getSize() & 0);
}
