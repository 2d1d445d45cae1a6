#include "fw/Depex.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "fw/KnownGuids.h"
#include "fw/Layout.h"

namespace fw {
namespace {

constexpr size_t kGuidSize = 16;
// Parentheses and NOTs nest by recursion; no real expression comes near this.
constexpr int kMaxNesting = 64;

// Parentheses are tokens of their own even without spaces, so NOT(TRUE) gives four tokens.
std::vector<std::string> tokenize(std::string_view text) {
  std::vector<std::string> tokens;
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
    } else if (c == '(' || c == ')') {
      tokens.emplace_back(1, c);
      ++i;
    } else {
      size_t end = i;
      while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end])) && text[end] != '(' &&
             text[end] != ')')
        ++end;
      tokens.emplace_back(text.substr(i, end - i));
      i = end;
    }
  }
  return tokens;
}

class Compiler {
 public:
  explicit Compiler(std::vector<std::string> tokens) : tokens_(std::move(tokens)) {}

  // Serves one call per Compiler, as pos_ and out_ are not reset.
  Bytes run() {
    if (tokens_.empty()) throw Error("empty dependency expression");
    if (peek() == "BEFORE" || peek() == "AFTER") {
      const uint8_t op = next() == "BEFORE" ? dep::kBefore : dep::kAfter;
      emitGuid(op, expectGuid());
    } else {
      if (peek() == "SOR") {
        next();
        out_.push_back(dep::kSor);
      }
      expression();
    }
    // Catches what the grammar left over, such as a second name with no operator before it.
    if (pos_ != tokens_.size()) throw Error("dependency expression: unexpected '" + tokens_[pos_] + "'");
    out_.push_back(dep::kEnd);
    return out_;
  }

 private:
  // Does not throw at the end of the tokens, so the loops for OR and AND simply stop there; next()
  // throws when a token is required.
  const std::string& peek() const {
    static const std::string kEndOfText;
    return pos_ < tokens_.size() ? tokens_[pos_] : kEndOfText;
  }
  const std::string& next() {
    if (pos_ >= tokens_.size()) throw Error("dependency expression ends too early");
    return tokens_[pos_++];
  }
  Guid expectGuid() {
    const std::string& token = next();
    auto guid = parseGuidOrName(token);
    if (!guid) throw Error("dependency expression: '" + token + "' is neither a GUID nor a known name");
    return *guid;
  }
  void emitGuid(uint8_t op, const Guid& guid) {
    out_.push_back(op);
    out_.insert(out_.end(), guid.bytes.begin(), guid.bytes.end());
  }

  // TRUE OR FALSE AND TRUE gives TRUE FALSE TRUE AND OR, because term() has taken the whole AND
  // before OR is appended.
  void expression() {
    term();
    while (peek() == "OR") {
      next();
      term();
      out_.push_back(dep::kOr);
    }
  }
  void term() {
    factor();
    while (peek() == "AND") {
      next();
      factor();
      out_.push_back(dep::kAnd);
    }
  }
  void factor() {
    const std::string token = next();
    // Counts only the levels still open, as each is given back once its operand or group is done:
    // 64 pass, the 65th throws.
    if ((token == "NOT" || token == "(") && ++depth_ > kMaxNesting)
      throw Error("dependency expression nests deeper than " + std::to_string(kMaxNesting) + " levels");
    if (token == "NOT") {
      factor();
      out_.push_back(dep::kNot);
      --depth_;
    } else if (token == "(") {
      expression();
      --depth_;
      if (next() != ")") throw Error("dependency expression: missing ')'");
    } else if (token == "TRUE" || token == "FALSE") {
      out_.push_back(token == "TRUE" ? dep::kTrue : dep::kFalse);
    } else if (auto guid = parseGuidOrName(token)) {
      emitGuid(dep::kPush, *guid);
    } else {
      throw Error("dependency expression: unexpected '" + token + "'");
    }
  }

  std::vector<std::string> tokens_;
  size_t pos_ = 0;
  int depth_ = 0;
  Bytes out_;
};

// Indexed by the opcode itself, so the order of names must follow the dep constants, 0 to 9.
const char* opcodeName(uint8_t op) {
  static const char* const kNames[] = {"BEFORE", "AFTER", "PUSH", "AND", "OR", "NOT", "TRUE", "FALSE", "END", "SOR"};
  return op < std::size(kNames) ? kNames[op] : nullptr;
}

}  // namespace

Bytes compileDepex(std::string_view text) { return Compiler(tokenize(text)).run(); }

std::string decodeDepex(ByteView expression) {
  std::string text;
  for (size_t i = 0; i < expression.size();) {
    const uint8_t op = expression[i++];
    const char* name = opcodeName(op);
    if (!name) throw Error("dependency expression: unknown opcode " + hexUpper(op));
    if (!text.empty()) text += ' ';
    text += name;
    if (op == dep::kPush || op == dep::kBefore || op == dep::kAfter) {
      if (expression.size() - i < kGuidSize) throw Error("dependency expression: GUID runs past the section");
      Guid guid;
      std::copy_n(expression.begin() + i, kGuidSize, guid.bytes.begin());
      i += kGuidSize;
      text += ' ' + guidText(guid);
    }
  }
  return text;
}

}  // namespace fw
