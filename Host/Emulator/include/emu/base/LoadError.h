// The one error the emulator's inputs raise: a line naming what is wrong with the image,
// the map, a scenario or the command line.
#pragma once

#include <stdexcept>

namespace emu {

class LoadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace emu
