// A value of the machine: a concrete number of 1 to 64 bits, or a z3 bit-vector term of
// that width when it depends on the HOB list. Concrete values never touch the solver, so
// the debug library's printing (nearly all of a run) costs what a plain interpreter does.
#pragma once

#include <z3++.h>

#include <cstdint>
#include <optional>

namespace prove {

inline uint64_t widthMask(unsigned bits) { return bits >= 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1; }

struct Val {
  unsigned bits = 64;
  uint64_t c = 0;             // when concrete, already masked to `bits`
  std::optional<z3::expr> e;  // when symbolic

  bool sym() const { return e.has_value(); }
};

// The same value, by structure: equal numbers, or the same term (not a solver query).
bool sameVal(const Val& a, const Val& b);

// Builds values: concrete arithmetic in place, terms through the context (simplified, and
// back to a concrete value when they fold to a number).
class Terms {
 public:
  explicit Terms(z3::context& ctx) : ctx_(ctx) {}
  z3::context& ctx() { return ctx_; }

  Val num(uint64_t value, unsigned bits) const { return Val{bits, value & widthMask(bits), std::nullopt}; }
  Val of(const z3::expr& term) const;
  z3::expr expr(const Val& v) const;

  Val add(const Val& a, const Val& b) const;
  Val sub(const Val& a, const Val& b) const;
  Val band(const Val& a, const Val& b) const;
  Val bor(const Val& a, const Val& b) const;
  Val bxor(const Val& a, const Val& b) const;
  Val bnot(const Val& a) const;
  Val neg(const Val& a) const;
  Val shl(const Val& a, unsigned count) const;
  Val lshr(const Val& a, unsigned count) const;
  Val mul(const Val& a, const Val& b) const;
  Val zext(const Val& a, unsigned bits) const;
  Val sext(const Val& a, unsigned bits) const;
  Val extract(const Val& a, unsigned hi, unsigned lo) const;
  Val concat(const Val& high, const Val& low) const;
  // 1-bit results.
  Val eq(const Val& a, const Val& b) const;
  Val ult(const Val& a, const Val& b) const;
  Val bit(const Val& a, unsigned index) const { return extract(a, index, index); }
  Val and1(const Val& a, const Val& b) const { return band(a, b); }
  Val or1(const Val& a, const Val& b) const { return bor(a, b); }
  Val not1(const Val& a) const { return bxor(a, num(1, 1)); }
  Val ite(const Val& cond1, const Val& a, const Val& b) const;
  // A 1-bit value as a formula.
  z3::expr holds(const Val& cond1) const;

 private:
  z3::context& ctx_;
};

}  // namespace prove
