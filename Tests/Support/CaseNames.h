// Table-driven cases named after their `name` field: in the test names gtest builds
// (CaseName, for INSTANTIATE_TEST_SUITE_P) and wherever gtest prints a parameter, which is
// what the names ctest discovers show. A test file brings PrintTo into the namespace of
// its case structs with `using testing_support::PrintTo;`.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace testing_support {

template <class T>
concept NamedCase = requires(const T& c) {
  std::string(c.name);
};

struct CaseName {
  template <NamedCase T>
  std::string operator()(const ::testing::TestParamInfo<T>& info) const {
    return info.param.name;
  }
};

template <NamedCase T>
void PrintTo(const T& c, std::ostream* os) {
  *os << c.name;
}

}  // namespace testing_support
