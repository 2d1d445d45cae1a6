#include "HobRecords.h"

#include "sim/smm/HobLayout.h"

namespace prove {

namespace hob = sim::hob;

HobRecords::HobRecords(Terms& terms, uint64_t base, unsigned records)
    : t_(terms), base_(base), count_(records), assumption_(terms.ctx().bool_val(true)) {
  z3::context& c = t_.ctx();
  z3::expr start = c.bv_val(base, 64), total = c.bv_val(0, 64);
  z3::expr reached = c.bool_val(true);
  for (unsigned k = 0; k < records; ++k) {
    const std::string tag = "hob" + std::to_string(k);
    types_.push_back(c.bv_const((tag + "_type").c_str(), 16));
    lengths_.push_back(c.bv_const((tag + "_length").c_str(), 16));
    starts_.push_back(start.simplify());
    reached_.push_back(reached.simplify());
    const z3::expr length = z3::zext(lengths_.back(), 48);
    start = start + length;
    total = total + length;
    reached = reached && types_.back() != c.bv_val(hob::kEndOfList, 16) &&
              z3::uge(lengths_.back(), c.bv_val(hob::kGenericHeaderSize, 16));
  }
  if (records == 0) return;             // a list of any length: walked records only
  starts_.push_back(start.simplify());  // the end record
  reached_.push_back(reached.simplify());
  types_.push_back(c.bv_val(hob::kEndOfList, 16));
  lengths_.push_back(c.bv_val(hob::kGenericHeaderSize, 16));
  assumption_ = z3::ule(total + c.bv_val(hob::kGenericHeaderSize, 64), c.bv_val(kListBytes, 64));
}

z3::expr HobRecords::type(unsigned k) const { return types_[k]; }

z3::expr HobRecords::length(unsigned k) const { return lengths_[k]; }

unsigned HobRecords::addWalked(z3::expr& fits) {
  z3::context& c = t_.ctx();
  const auto k = static_cast<unsigned>(starts_.size());
  const std::string tag = "hob" + std::to_string(k);
  types_.push_back(c.bv_const((tag + "_type").c_str(), 16));
  lengths_.push_back(c.bv_const((tag + "_length").c_str(), 16));
  const z3::expr offset = c.bv_const((tag + "_offset").c_str(), 64);
  starts_.push_back(c.bv_val(base_, 64) + offset);
  reached_.push_back(c.bool_val(true));
  // A record before the end has the end record after it; the end record itself is the
  // list's last 8 bytes at the latest.
  const z3::expr header = c.bv_val(hob::kGenericHeaderSize, 64), list = c.bv_val(kListBytes, 64);
  const z3::expr isEnd =
      types_.back() == c.bv_val(hob::kEndOfList, 16) && lengths_.back() == c.bv_val(hob::kGenericHeaderSize, 16);
  fits = z3::ule(offset, list) &&
         (z3::ule(offset + z3::zext(lengths_.back(), 48) + header, list) || (isEnd && z3::ule(offset + header, list)));
  return k;
}

z3::expr HobRecords::ends(unsigned k) {
  z3::context& c = t_.ctx();
  return type(k) == c.bv_val(hob::kEndOfList, 16) || z3::ult(length(k), c.bv_val(hob::kGenericHeaderSize, 16));
}

z3::expr HobRecords::named(unsigned k, const uefi::Guid& name) {
  z3::context& c = t_.ctx();
  z3::expr named =
      type(k) == c.bv_val(hob::kGuidExtension, 16) && z3::uge(length(k), c.bv_val(hob::kGuidHeaderSize, 16));
  for (unsigned i = 0; i < name.bytes.size(); ++i) {
    named = named && t_.expr(byte(k, hob::kNameOffset + i)) == c.bv_val(name.bytes[i], 8);
  }
  return named;
}

Val HobRecords::byte(unsigned k, uint64_t offset) {
  if (offset < 2) return t_.of(type(k).extract(8 * offset + 7, 8 * offset));
  if (offset < 4) return t_.of(length(k).extract(8 * (offset - 2) + 7, 8 * (offset - 2)));
  if (count_ > 0 && k == count_) return t_.num(0, 8);  // the end record's
  auto it = bytes_.find({k, offset});
  if (it == bytes_.end()) {
    const std::string name = "hob" + std::to_string(k) + "_byte" + std::to_string(offset);
    it = bytes_.emplace(std::make_pair(k, offset), t_.ctx().bv_const(name.c_str(), 8)).first;
  }
  return Val{8, 0, it->second};
}

std::optional<std::pair<unsigned, int64_t>> HobRecords::resolve(const Terms& t, const Val& address) const {
  const z3::expr a = t.expr(address);
  for (unsigned k = 0; k < starts_.size(); ++k) {
    const z3::expr offset = (a - starts_[k]).simplify();
    uint64_t value = 0;
    if (offset.is_numeral() && offset.is_numeral_u64(value)) {
      return std::make_pair(k, static_cast<int64_t>(value));
    }
  }
  return std::nullopt;
}

z3::expr HobRecords::holds(unsigned k, uint64_t offset, uint64_t size) const {
  z3::context& c = t_.ctx();
  const uint64_t end = offset + size;
  if (end <= hob::kGenericHeaderSize) return reached_[k];
  if (end > kListBytes) return c.bool_val(false);
  return reached_[k] && z3::uge(z3::zext(length(k), 48), c.bv_val(end, 64));
}

HobRecords::Reference HobRecords::firstGuidHob(const uefi::Guid& name, uint64_t size) {
  z3::context& c = t_.ctx();
  // From the last record back: what the walk finds from record k on.
  z3::expr found = c.bool_val(false), index = c.bv_val(0, 8);
  for (unsigned k = count_; k-- > 0;) {
    const z3::expr isNamed = named(k, name), isEnd = ends(k);
    const z3::expr longEnough = z3::uge(z3::zext(lengths_[k], 48), c.bv_val(hob::kGuidHeaderSize + size, 64));
    found = z3::ite(isEnd, c.bool_val(false), z3::ite(isNamed, longEnough, found));
    index = z3::ite(isEnd || !isNamed, index, c.bv_val(k, 8));
  }
  return {found.simplify(), index.simplify()};
}

z3::expr HobRecords::dataByte(const z3::expr& index, uint64_t j) {
  z3::context& c = t_.ctx();
  z3::expr value = c.bv_val(0, 8);
  for (unsigned k = count_; k-- > 0;) {
    value = z3::ite(index == c.bv_val(k, 8), t_.expr(byte(k, hob::kGuidHeaderSize + j)), value);
  }
  return value;
}

std::vector<HobRecords::ConcreteRecord> HobRecords::concrete(const z3::model& model) {
  std::vector<ConcreteRecord> out;
  for (unsigned k = 0; k < count_; ++k) {
    out.push_back(concreteRecord(model, k));
    if (out.back().type == hob::kEndOfList || out.back().length < hob::kGenericHeaderSize) break;
  }
  return out;
}

std::vector<HobRecords::ConcreteRecord> HobRecords::concrete(const z3::model& model,
                                                             const std::vector<unsigned>& which) {
  std::vector<ConcreteRecord> out;
  out.reserve(which.size());
  for (unsigned k : which) out.push_back(concreteRecord(model, k));
  return out;
}

HobRecords::ConcreteRecord HobRecords::concreteRecord(const z3::model& model, unsigned k) {
  auto number = [&](const z3::expr& e) { return model.eval(e, true).get_numeral_uint64(); };
  ConcreteRecord record{static_cast<uint16_t>(number(types_[k])), static_cast<uint16_t>(number(lengths_[k])), {}};
  for (uint64_t offset = hob::kGenericHeaderSize; offset < record.length; ++offset) {
    auto it = bytes_.find({k, offset});
    record.body.push_back(it == bytes_.end() ? 0 : static_cast<uint8_t>(number(it->second)));
  }
  return record;
}

}  // namespace prove
