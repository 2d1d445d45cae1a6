#include "Value.h"

namespace prove {

bool sameVal(const Val& a, const Val& b) {
  if (a.bits != b.bits || a.sym() != b.sym()) return false;
  return a.sym() ? z3::eq(*a.e, *b.e) : a.c == b.c;
}

Val Terms::of(const z3::expr& term) const {
  z3::expr t = term.simplify();
  const unsigned bits = t.get_sort().bv_size();
  uint64_t value = 0;
  if (t.is_numeral() && t.is_numeral_u64(value)) return num(value, bits);
  return Val{bits, 0, t};
}

z3::expr Terms::expr(const Val& v) const { return v.e ? *v.e : ctx_.bv_val(v.c, v.bits); }

namespace {
uint64_t signBit(unsigned bits) { return uint64_t{1} << (bits - 1); }
}  // namespace

#define PROVE_BINARY(name, concrete, symbolic)              \
  Val Terms::name(const Val& a, const Val& b) const {       \
    if (!a.sym() && !b.sym()) return num(concrete, a.bits); \
    return of(symbolic);                                    \
  }
PROVE_BINARY(add, a.c + b.c, expr(a) + expr(b))
PROVE_BINARY(sub, a.c - b.c, expr(a) - expr(b))
PROVE_BINARY(band, a.c& b.c, expr(a) & expr(b))
PROVE_BINARY(bor, a.c | b.c, expr(a) | expr(b))
PROVE_BINARY(bxor, a.c ^ b.c, expr(a) ^ expr(b))
PROVE_BINARY(mul, a.c* b.c, expr(a) * expr(b))
#undef PROVE_BINARY

Val Terms::bnot(const Val& a) const { return a.sym() ? of(~expr(a)) : num(~a.c, a.bits); }
Val Terms::neg(const Val& a) const { return a.sym() ? of(-expr(a)) : num(0 - a.c, a.bits); }

Val Terms::shl(const Val& a, unsigned count) const {
  if (count >= a.bits) return num(0, a.bits);
  return a.sym() ? of(z3::shl(expr(a), ctx_.bv_val(count, a.bits))) : num(a.c << count, a.bits);
}

Val Terms::lshr(const Val& a, unsigned count) const {
  if (count >= a.bits) return num(0, a.bits);
  return a.sym() ? of(z3::lshr(expr(a), ctx_.bv_val(count, a.bits))) : num(a.c >> count, a.bits);
}

Val Terms::zext(const Val& a, unsigned bits) const {
  if (bits == a.bits) return a;
  if (bits < a.bits) return extract(a, bits - 1, 0);
  return a.sym() ? of(z3::zext(expr(a), bits - a.bits)) : num(a.c, bits);
}

Val Terms::sext(const Val& a, unsigned bits) const {
  if (bits <= a.bits) return zext(a, bits);
  if (a.sym()) return of(z3::sext(expr(a), bits - a.bits));
  const uint64_t value = (a.c & signBit(a.bits)) ? (a.c | ~widthMask(a.bits)) : a.c;
  return num(value, bits);
}

Val Terms::extract(const Val& a, unsigned hi, unsigned lo) const {
  if (lo == 0 && hi + 1 == a.bits) return a;
  return a.sym() ? of(expr(a).extract(hi, lo)) : num(a.c >> lo, hi - lo + 1);
}

Val Terms::concat(const Val& high, const Val& low) const {
  if (!high.sym() && !low.sym()) return num((high.c << low.bits) | low.c, high.bits + low.bits);
  return of(z3::concat(expr(high), expr(low)));
}

Val Terms::eq(const Val& a, const Val& b) const {
  if (!a.sym() && !b.sym()) return num(a.c == b.c, 1);
  return of(z3::ite(expr(a) == expr(b), ctx_.bv_val(1, 1), ctx_.bv_val(0, 1)));
}

Val Terms::ult(const Val& a, const Val& b) const {
  if (!a.sym() && !b.sym()) return num(a.c < b.c, 1);
  return of(z3::ite(z3::ult(expr(a), expr(b)), ctx_.bv_val(1, 1), ctx_.bv_val(0, 1)));
}

Val Terms::ite(const Val& cond1, const Val& a, const Val& b) const {
  if (!cond1.sym()) return cond1.c ? a : b;
  if (!a.sym() && !b.sym() && a.c == b.c) return a;
  return of(z3::ite(holds(cond1), expr(a), expr(b)));
}

z3::expr Terms::holds(const Val& cond1) const {
  if (!cond1.sym()) return ctx_.bool_val(cond1.c != 0);
  return (expr(cond1) == ctx_.bv_val(1, 1)).simplify();
}

}  // namespace prove
