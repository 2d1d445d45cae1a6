// The HOB list as N records whose every field is free: record k has a free type T_k, a
// free length L_k and free bytes after its header, and starts where record k-1 ends
// (S_0 = the list's address, S_k+1 = S_k + L_k). Record N is the end-of-list record. A
// read is resolved to (record, offset) by asking whether its address minus S_k folds to a
// number, which keeps every query in terms of the record it reads.
//
// Walked records stand for "some record of a list of any length": each has a free start
// as well, somewhere in the list, and is made where the GUID-HOB walk's summary is applied
// (WalkSummary.h): the record the walk stops at, and the one its one-iteration proof runs on.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Value.h"
#include "uefi/Guid.h"

namespace prove {

class HobRecords {
 public:
  static constexpr uint64_t kListBytes = 0x1000;  // the records and the end record fit here

  // `records` chained records and the end record; none for a list of any length, whose
  // records are all walked ones.
  HobRecords(Terms& terms, uint64_t base, unsigned records);

  uint64_t base() const { return base_; }
  unsigned records() const { return count_; }  // the chained ones
  unsigned all() const { return static_cast<unsigned>(starts_.size()); }
  bool inList(uint64_t address) const { return address >= base_ && address - base_ < kListBytes; }

  const z3::expr& start(unsigned k) const { return starts_[k]; }  // 64 bits
  z3::expr type(unsigned k) const;                                // 16 bits
  z3::expr length(unsigned k) const;                              // 16 bits
  // The walk of a well-formed reader reaches record k (every record before it is neither
  // the end nor shorter than its header).
  const z3::expr& reached(unsigned k) const { return reached_[k]; }
  // What is assumed of every list: the records and the end record fit in kListBytes.
  const z3::expr& assumption() const { return assumption_; }
  // A new walked record: free start, type, length and bytes; what every record of a list
  // in kListBytes keeps (it and an end record after it fit, or it is that end record) is
  // returned as the condition to add. The walk reaches it.
  unsigned addWalked(z3::expr& fits);
  // The reference walk's two tests of record k: it ends the walk (the end or a record
  // shorter than its header), and it is a GUID HOB named `name`.
  z3::expr ends(unsigned k);
  z3::expr named(unsigned k, const uefi::Guid& name);
  // The byte at `offset` of record k (the end record's are 0xFFFF, 8, then zeros).
  Val byte(unsigned k, uint64_t offset);
  // (record, offset) of an address, when address - S_k folds to a number for some k.
  std::optional<std::pair<unsigned, int64_t>> resolve(const Terms& t, const Val& address) const;
  // Record k holds [offset, offset + size): a header read of a reached record, or a
  // read that ends inside its length.
  z3::expr holds(unsigned k, uint64_t offset, uint64_t size) const;

  // The reference walk: the first GUID HOB named `name` (before the end or a malformed
  // record), and whether it is long enough for `size` bytes of data. `index` is 8 bits,
  // meaningful where `found` holds.
  struct Reference {
    z3::expr found;  // a first HOB of that name exists and holds `size` data bytes
    z3::expr index;  // which record it is
  };
  Reference firstGuidHob(const uefi::Guid& name, uint64_t size);
  // Data byte j of the record `index` names.
  z3::expr dataByte(const z3::expr& index, uint64_t j);

  // One list the model describes, as records (type, length, bytes after the header),
  // up to and including the first that ends the walk.
  struct ConcreteRecord {
    uint16_t type, length;
    std::vector<uint8_t> body;  // length - 8 bytes (none for a shorter record)
  };
  std::vector<ConcreteRecord> concrete(const z3::model& model);
  // The walked records `which`, in that order, as the model has them.
  std::vector<ConcreteRecord> concrete(const z3::model& model, const std::vector<unsigned>& which);

 private:
  Terms& t_;
  uint64_t base_;
  unsigned count_;
  ConcreteRecord concreteRecord(const z3::model& model, unsigned k);
  std::vector<z3::expr> types_, lengths_, starts_, reached_;  // every record, the end record at count_
  z3::expr assumption_;
  std::map<std::pair<unsigned, uint64_t>, z3::expr> bytes_;  // free bytes, made when first read
};

}  // namespace prove
