// Names parameterised cases after their printed value (PrintTo), so that ctest and failure
// lists say which case failed: "Paths/PathPiecesTest.Splits/1_home_dj_Rain_MP3", not "/1".
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace vx::test {

struct ReadableParamName {
  template <class Param>
  std::string operator()(const ::testing::TestParamInfo<Param>& info) const {
    const std::string printed = ::testing::PrintToString(info.param);
    std::string name = std::to_string(info.index);
    bool gap = true;
    for (char c : printed) {
      if (name.size() >= 48) break;
      if (std::isalnum(static_cast<unsigned char>(c))) {
        if (gap) name += '_';
        name += c;
        gap = false;
      } else if (c == '-' && gap) {
        name += "_minus";
        gap = true;
      } else {
        gap = true;
      }
    }
    return name;
  }
};

}  // namespace vx::test
