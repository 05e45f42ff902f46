// Comparing multi-line texts in test messages.
#pragma once

#include <string>

namespace vztest {

// The first line of `got` that `expected` lacks and the first line of
// `expected` that `got` lacks, as `<gotLabel> "…", <lackLabel> "…"`
// ("(none)" where there is none).
std::string FirstLineDifference(const std::string& got, const std::string& expected, const char* gotLabel,
                                const char* lackLabel);

}  // namespace vztest
