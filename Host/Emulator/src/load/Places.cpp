#include "emu/load/SmmLoad.h"

namespace emu {

Place SmmLoad::place(uint64_t address) const {
  Place place;
  place.address = address;
  if (address >= imageBase() && address - imageBase() < image().sizeOfImage()) {
    place.rva = static_cast<uint32_t>(address - imageBase());
    if (symbols()) place.symbol = symbols()->describe(address);
  }
  place.text = where(address);
  return place;
}

}  // namespace emu
