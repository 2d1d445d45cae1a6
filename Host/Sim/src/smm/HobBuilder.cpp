/*
 * Serializes a HOB list by appending entries to one byte vector in call order, and returns itself
 * so calls can be chained. guid() computes a padded, aligned length, while raw() writes the type
 * and length it is given, even inconsistent ones. The terminator appears only where end() is
 * called.
 */
#include "sim/smm/HobBuilder.h"

#include <stdexcept>

namespace sim {
namespace {

using hob::kAlignment;
using hob::kEndOfList;
using hob::kGenericHeaderSize;
using hob::kGuidExtension;
using hob::kGuidHeaderSize;

void putHeader(std::vector<uint8_t>& out, uint16_t type, uint16_t length) {
  out.push_back(static_cast<uint8_t>(type));
  out.push_back(static_cast<uint8_t>(type >> 8));
  out.push_back(static_cast<uint8_t>(length));
  out.push_back(static_cast<uint8_t>(length >> 8));
  out.insert(out.end(), 4, 0);  // Reserved
}

}  // namespace

HobBuilder& HobBuilder::guid(const uefi::Guid& name, const std::vector<uint8_t>& data) {
  size_t length = (kGuidHeaderSize + data.size() + kAlignment - 1) / kAlignment * kAlignment;
  // Checked before anything is appended, so a throw leaves the list as it was.
  if (length > 0xFFFF) throw std::length_error("GUID HOB data does not fit a 16-bit HobLength");
  putHeader(bytes_, kGuidExtension, static_cast<uint16_t>(length));
  bytes_.insert(bytes_.end(), name.bytes.begin(), name.bytes.end());
  bytes_.insert(bytes_.end(), data.begin(), data.end());
  bytes_.insert(bytes_.end(), length - kGuidHeaderSize - data.size(), 0);
  return *this;
}

HobBuilder& HobBuilder::raw(uint16_t type, uint16_t length, const std::vector<uint8_t>& body) {
  putHeader(bytes_, type, length);
  // A length below the header size is still written but gets no body; otherwise the body is cut or
  // zero-filled to fit.
  size_t bodySize = length > kGenericHeaderSize ? length - kGenericHeaderSize : 0;
  for (size_t i = 0; i < bodySize; ++i) bytes_.push_back(i < body.size() ? body[i] : 0);
  return *this;
}

HobBuilder& HobBuilder::end() {
  putHeader(bytes_, kEndOfList, kGenericHeaderSize);
  return *this;
}

}  // namespace sim
