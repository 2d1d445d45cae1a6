// A suite's results as JUnit XML, for CI systems: one testcase per scenario (classname
// "scenario", named after the file), a failure with every verdict line when it failed,
// its console in system-out. One more sink of the suite: each result is turned into its
// testcase as it comes, and the document is whole once the suite has ended.
#pragma once

#include <string>

#include "emu/Suite.h"

namespace emu {

class JUnitReport : public SuiteSink {
 public:
  void entry(const SuiteEntry& entry) override;
  std::string xml() const;

 private:
  std::string cases_;
  size_t tests_ = 0, failures_ = 0;
};

}  // namespace emu
