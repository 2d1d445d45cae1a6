// A suite's results as JUnit XML, for CI systems: one testcase per scenario (classname
// "scenario", named after the file), a failure with every verdict line when it failed,
// its console in system-out. Fed one result at a time as the suite reports them.
#pragma once

#include <string>

#include "emu/Suite.h"

namespace emu {

class JUnitReport {
 public:
  void add(const SuiteEntry& entry);
  std::string xml() const;

 private:
  std::string cases_;
  size_t tests_ = 0, failures_ = 0;
};

}  // namespace emu
