#include "emu/base/StrictJson.h"

#include <set>
#include <vector>

#include "text/Printable.h"

namespace emu {

namespace {

using Json = nlohmann::json;

// Builds the document as nlohmann's own DOM parser does, keeping the path to the value
// being read and the keys each open object has seen.
class StrictSax : public nlohmann::json_sax<Json> {
 public:
  explicit StrictSax(size_t size) : size_(size) {}
  Json root;
  JsonError error;

  bool null() override { return place(nullptr); }
  bool boolean(bool value) override { return place(value); }
  bool number_integer(number_integer_t value) override { return place(value); }
  bool number_unsigned(number_unsigned_t value) override { return place(value); }
  bool number_float(number_float_t value, const string_t&) override { return place(value); }
  bool string(string_t& value) override { return place(value); }
  bool binary(binary_t& value) override { return place(Json::binary(value)); }

  bool start_object(std::size_t) override { return open(Json::object()); }
  bool start_array(std::size_t) override { return open(Json::array()); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool key(string_t& name) override {
    Frame& frame = frames_.back();
    frame.key = name;
    if (!frame.keys.insert(name).second) return fail("duplicate key (given twice in one object)");
    return true;
  }

  bool parse_error(std::size_t position, const std::string& token, const nlohmann::detail::exception& ex) override {
    // 406: a number no type holds (1e999, -1e400); say so at its key.
    if (ex.id == 406) return fail(text::printable(token) + " is out of range for any number");
    // The parser reads one past the last byte when the text stops inside the document.
    if (position > size_ || (position == size_ && token.empty())) {
      fail(frames_.empty() ? "before its first value" : "inside " + (path().empty() ? "the top-level object" : path()));
      error.truncated = true;
      return false;
    }
    // The parser's message quotes what it last read, bytes of the file as they stand.
    return fail("not valid JSON: " + text::printable(ex.what()));
  }

 private:
  struct Frame {
    Json* node;
    std::string key;  // the member being read, in an object
    std::set<std::string> keys;
    size_t next = 0;  // the element being read, in an array
  };

  std::string path() const {
    std::string out;
    for (const Frame& frame : frames_) {
      if (frame.node->is_object()) {
        if (!frame.keys.empty()) out = jsonPath(out, frame.key);
      } else {
        out = jsonPath(out, frame.next);
      }
    }
    return out;
  }

  bool fail(std::string why) {
    error = {path(), std::move(why)};
    return false;
  }

  // Where the next value goes: the root, the current member, or the array's end.
  Json* slot() {
    if (frames_.empty()) return &root;
    Frame& frame = frames_.back();
    if (frame.node->is_object()) return &(*frame.node)[frame.key];
    frame.node->push_back(nullptr);
    return &frame.node->back();
  }

  // An array's `next` counts its finished elements, so it is the index of the one being
  // read; a container element finishes when it closes.
  void finished() {
    if (!frames_.empty() && frames_.back().node->is_array()) ++frames_.back().next;
  }

  bool place(Json value) {
    *slot() = std::move(value);
    finished();
    return true;
  }

  bool open(Json empty) {
    Json* node = slot();
    *node = std::move(empty);
    frames_.push_back({node, {}, {}, 0});
    return true;
  }

  bool close() {
    frames_.pop_back();
    finished();
    return true;
  }

  std::vector<Frame> frames_;
  size_t size_;
};

}  // namespace

// A key is the file's text: written printable, so that a path is always one line.
std::string jsonPath(const std::string& path, const std::string& key) {
  return path.empty() ? text::printable(key) : path + "." + text::printable(key);
}
std::string jsonPath(const std::string& path, size_t index) { return path + "[" + std::to_string(index) + "]"; }

Json parseStrictJson(std::string_view text) {
  // nlohmann's lexer takes a NUL byte for the end of the text: whatever follows one would be
  // dropped unread, so a file with one is refused where it stands.
  if (const size_t nul = text.find('\0'); nul != std::string_view::npos) {
    throw JsonError{"", "a NUL byte at offset " + std::to_string(nul) + " (a scenario file is text)"};
  }
  StrictSax sax(text.size());
  if (!Json::sax_parse(text, &sax, nlohmann::json::input_format_t::json, true)) throw sax.error;
  return std::move(sax.root);
}

}  // namespace emu
