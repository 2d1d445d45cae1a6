// Builds a HOB list as bytes: GUID-extension records, other record types, malformed ones,
// and the end-of-list record.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/smm/HobLayout.h"
#include "uefi/Guid.h"

namespace sim {

class HobBuilder {
 public:
  // A GUID-extension HOB: 24-byte header then data, length padded to 8 bytes.
  HobBuilder& guid(const uefi::Guid& name, const std::vector<uint8_t>& data);
  // Any record: the 8-byte generic header with this type and length, then body bytes
  // (body is padded or cut to length - 8). A length below 8 makes a malformed record.
  HobBuilder& raw(uint16_t type, uint16_t length, const std::vector<uint8_t>& body = {});
  HobBuilder& end();

  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

}  // namespace sim
