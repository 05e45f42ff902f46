/*
 * Describes how two texts differ by quoting one line from each side that the other lacks.
 */
#include "vztest/text.h"

#include <algorithm>
#include <sstream>
#include <vector>

namespace vztest {

std::string FirstLineDifference(const std::string& got, const std::string& expected, const char* gotLabel,
                                const char* lackLabel) {
  auto lines = [](const std::string& text) {
    std::vector<std::string> out;
    std::istringstream s(text);
    for (std::string l; std::getline(s, l);) out.push_back(l);
    return out;
  };
  const std::vector<std::string> g = lines(got), e = lines(expected);
  // Looks for a line anywhere, so order and repeats do not count: "a b" against "b a", one letter
  // per line, gives "(none)" on both sides.
  auto missing = [](const std::vector<std::string>& in, const std::vector<std::string>& from) {
    for (const std::string& l : from)
      if (std::find(in.begin(), in.end(), l) == in.end()) return l;
    return std::string("(none)");
  };
  return std::string(gotLabel) + " \"" + missing(e, g) + "\", " + lackLabel + " \"" + missing(g, e) + "\"";
}

}  // namespace vztest
