// Small helpers of the plug-in interface library.
#include <hwio/hwio.h>

#include "pi/PIRecords.h"

namespace PI {

// Wraps the platform's millisecond sleep and splits a drive model string into vendor and product.
void Sleep(unsigned int milliseconds) { hwio::sleep_ms(milliseconds); }

namespace {
bool IsBlank(char c) { return c == ' ' || c == '\t'; }
}  // namespace

// The first blank inside the trimmed name divides it: " ABC  X1 Y " gives "ABC" and "X1 Y".
// Without one, the whole name is the product and the vendor is empty.
void SplitSATAModelName(const std::string& model, std::string& vendor, std::string& product) {
  size_t begin = 0, end = model.size();
  while (begin < end && IsBlank(model[begin])) ++begin;
  while (end > begin && (IsBlank(model[end - 1]) || model[end - 1] == '\0')) --end;
  const std::string name = model.substr(begin, end - begin);
  size_t blank = 0;
  while (blank < name.size() && !IsBlank(name[blank])) ++blank;
  if (blank == name.size()) {
    vendor.clear();
    product = name;
    return;
  }
  size_t rest = blank;
  while (rest < name.size() && IsBlank(name[rest])) ++rest;
  vendor = name.substr(0, blank);
  product = name.substr(rest);
}

}  // namespace PI
