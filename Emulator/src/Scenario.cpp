/*
 * Builds scenarios, either the typical load or one described by a JSON file, and refuses whatever
 * it does not recognise. fromFile reads the text and hands it to fromJson, which starts from the
 * typical scenario and lets the parse functions overwrite the fields the file names. An omitted
 * key thus keeps its typical value; "expect" alone is required. The checks go through one Reader,
 * whose fail throws a LoadError with the file and the field's path, so a bad file ends in an
 * exception and no partly filled scenario is returned.
 */
#include "emu/Scenario.h"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <sstream>

#include "emu/EfiStatus.h"
#include "emu/PeImage.h"
#include "sim/Guid.h"
#include "sim/HobBuilder.h"

namespace emu {

namespace {

using Json = nlohmann::json;

constexpr uint32_t kDefaultPrintLevelMask = 0x80000042;  // error, warning, info
// Offset of the mask's lowest byte; its four bytes occupy 0x7A to 0x7D.
constexpr uint8_t kPrintLevelCmosOffset = 0x7A;
// Bytes each data block needs, in block order. Report.cpp checks the copies against a table of its
// own with the same numbers.
constexpr size_t kBlockSizes[3] = {248, 2, 10};

// Counts up from start and wraps after 0xFF: start 0xFE with length 4 gives FE FF 00 01.
std::vector<uint8_t> sequence(uint8_t start, size_t length) {
  std::vector<uint8_t> bytes(length);
  for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(start + i);
  return bytes;
}

// Checks one scenario file; every failure names the file and the field.
class Reader {
 public:
  explicit Reader(std::string file) : file_(std::move(file)) {}

  // Marked noreturn so that code after a failed check may rely on the value, and so that functions
  // such as guid can end in a call to it. An empty path stands for the root object.
  [[noreturn]] void fail(const std::string& path, const std::string& why) const {
    throw LoadError(file_ + ": " + (path.empty() ? std::string("top level") : path) + ": " + why);
  }

  // Unknown keys are errors, because a misspelt one would otherwise be ignored and its field would
  // quietly keep the default. No key is required here; callers check for those they need.
  void object(const Json& value, const std::string& path, std::initializer_list<const char*> allowed) const {
    if (!value.is_object()) fail(path, "expected an object");
    for (const auto& [key, _] : value.items()) {
      bool known = false;
      // Once one name matches, known stays true for the remaining names.
      for (const char* name : allowed) known = known || key == name;
      if (!known) {
        std::string list;
        for (const char* name : allowed) list += (list.empty() ? "" : ", ") + std::string(name);
        fail(join(path, key), "unknown key (expected one of: " + list + ")");
      }
    }
  }

  // Paths start without a dot: "" and "log" give "log", then "log" and "present" give
  // "log.present".
  static std::string join(const std::string& path, const std::string& key) {
    return path.empty() ? key : path + "." + key;
  }
  static std::string index(const std::string& path, size_t i) { return path + "[" + std::to_string(i) + "]"; }

  // An integer, or a string holding one ("0x7A", "122").
  uint64_t number(const Json& value, const std::string& path, uint64_t max) const {
    uint64_t result = 0;
    // Tested first because is_number_integer holds for unsigned values too, and one above
    // INT64_MAX would look negative when read as int64_t.
    if (value.is_number_unsigned()) {
      result = value.get<uint64_t>();
    } else if (value.is_number_integer()) {
      if (value.get<int64_t>() < 0) fail(path, "must not be negative");
      result = static_cast<uint64_t>(value.get<int64_t>());
    } else if (value.is_string()) {
      const std::string text = value.get<std::string>();
      size_t used = 0;
      try {
        // Base 0 lets the prefix choose the base: "0x7A" and "122" both give 122, while a leading
        // zero means octal, so "010" gives 8.
        result = std::stoull(text, &used, 0);
      } catch (const std::exception&) {
        // Text without digits and numbers too large for 64 bits both throw; clearing used sends
        // them to the same message below.
        used = 0;
      }
      // stoull skips blanks and takes a sign (wrapping " -5" to 2^64 - 5): a number starts with a digit.
      if (used == 0 || used != text.size() || !std::isdigit(static_cast<unsigned char>(text[0]))) {
        fail(path, "\"" + text + "\" is not a number");
      }
    } else {
      // Values written with a fraction land here, even 1.0, since JSON parsing stores them as
      // floating point.
      fail(path, "expected a whole number (or a string such as \"0x1F\")");
    }
    // Callers cast the result to narrower types, and this limit is what keeps those casts from
    // dropping bits.
    if (result > max) fail(path, std::to_string(result) + " is out of range (at most " + std::to_string(max) + ")");
    return result;
  }

  bool boolean(const Json& value, const std::string& path) const {
    if (!value.is_boolean()) fail(path, "expected true or false");
    return value.get<bool>();
  }

  std::string string(const Json& value, const std::string& path) const {
    if (!value.is_string()) fail(path, "expected a string");
    return value.get<std::string>();
  }

  // A lone string counts as a list of one. Each element of a real list is checked with its own
  // index in the path.
  std::vector<std::string> strings(const Json& value, const std::string& path) const {
    if (value.is_string()) return {value.get<std::string>()};
    if (!value.is_array()) fail(path, "expected a string or a list of strings");
    std::vector<std::string> out;
    for (size_t i = 0; i < value.size(); ++i) out.push_back(string(value[i], index(path, i)));
    return out;
  }

  // Strings are left to statusFromName and do not go on to number(), which takes the JSON numbers.
  // The limit is the full 64 bits because EFI error codes have the top bit set.
  uint64_t status(const Json& value, const std::string& path) const {
    if (value.is_string()) {
      if (auto status = statusFromName(value.get<std::string>())) return *status;
      fail(path, "\"" + value.get<std::string>() + "\" is neither a status name (EFI_NOT_FOUND) nor a number");
    }
    return number(value, path, UINT64_MAX);
  }

  // Accepts three spellings: a short name from the table, the name sim::guidName gives to one of
  // the same GUIDs, or the registry form. Names are tried first, and only text that matches none
  // is parsed.
  sim::Guid guid(const Json& value, const std::string& path) const {
    // Holds functions, not values, so each GUID is made when a lookup needs it.
    static const std::pair<const char*, sim::Guid (*)()> kNamed[] = {
        {"smmBase2", sim::guids::smmBase2},
        {"smmAccess2", sim::guids::smmAccess2},
        {"loadedImage", sim::guids::loadedImage},
        {"hobList", sim::guids::hobList},
        {"dataBlock1Hob", sim::guids::dataBlock1Hob},
        {"dataBlock2Hob", sim::guids::dataBlock2Hob},
        {"dataBlock3Hob", sim::guids::dataBlock3Hob},
        {"dataBlock1Protocol", sim::guids::dataBlock1Protocol},
        {"dataBlock2Protocol", sim::guids::dataBlock2Protocol},
        {"dataBlock3Protocol", sim::guids::dataBlock3Protocol},
    };
    const std::string text = string(value, path);
    for (const auto& [name, make] : kNamed) {
      if (text == name || text == sim::guidName(make())) return make();
    }
    if (auto parsed = sim::Guid::parse(text)) return *parsed;
    fail(path, "\"" + text + "\" is neither a known GUID name (dataBlock1Hob, ...) nor a registry-form GUID");
  }

  // Bytes: "a55a..." hex, {"hex": "..."}, {"fill": byte, "length": n}, {"sequence": first, "length": n}.
  std::vector<uint8_t> data(const Json& value, const std::string& path) const {
    if (value.is_string()) return hex(value.get<std::string>(), path);
    // A value that is neither a string nor an object is refused here too.
    object(value, path, {"hex", "fill", "sequence", "length"});
    const bool hasHex = value.contains("hex"), hasFill = value.contains("fill"), hasSeq = value.contains("sequence");
    // The three flags add up as 0 or 1, so the sum is the number of forms given; none and several
    // are both errors.
    if (hasHex + hasFill + hasSeq != 1) fail(path, "give exactly one of hex, fill or sequence");
    if (hasHex) {
      if (value.contains("length")) fail(join(path, "length"), "not used with hex (the hex gives the length)");
      return hex(string(value["hex"], join(path, "hex")), join(path, "hex"));
    }
    if (!value.contains("length")) fail(join(path, "length"), "missing (how many bytes to fill)");
    // A HobLength has 16 bits, so more bytes than this could not go into one HOB. A length of 0 is
    // allowed and gives no bytes.
    const size_t length = number(value["length"], join(path, "length"), 0xFFFF);
    if (hasFill) return std::vector<uint8_t>(length, static_cast<uint8_t>(number(value["fill"], join(path, "fill"), 0xFF)));
    return sequence(static_cast<uint8_t>(number(value["sequence"], join(path, "sequence"), 0xFF)), length);
  }

  // Blanks, dashes and colons are dropped wherever they stand, so "a55a", "A5 5A" and "a5:5a" give
  // the same two bytes. Empty text gives an empty vector.
  std::vector<uint8_t> hex(const std::string& text, const std::string& path) const {
    std::string digits;
    for (char c : text) {
      if (c == ' ' || c == '-' || c == ':') continue;
      if (!std::isxdigit(static_cast<unsigned char>(c))) fail(path, std::string("'") + c + "' is not a hex digit");
      digits += c;
    }
    // Counted after the separators are gone. An even number of checked digits means each substr
    // below has two of them and stoul cannot fail.
    if (digits.size() % 2 != 0) fail(path, "odd number of hex digits");
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < digits.size(); i += 2) bytes.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return bytes;
  }

 private:
  std::string file_;
};

// Optional field helpers: read `key` of `object` into `out` when present.
template <class F>
void with(const Json& object, const char* key, F&& read) {
  // The presence test has to come first, as operator[] on a const Json may not be used with a
  // missing key. A key set to null counts as present and goes to the type checks, which refuse it.
  if (object.contains(key)) read(object[key]);
}

// Adds one record for each array element, in file order, and then the end marker. An empty array
// therefore gives a list with nothing but the marker, which is how a scenario describes a board
// without data HOBs.
std::vector<uint8_t> parseHobs(const Reader& r, const Json& value, const std::string& path) {
  if (!value.is_array()) r.fail(path, "expected a list of HOBs");
  sim::HobBuilder hobs;
  for (size_t i = 0; i < value.size(); ++i) {
    const std::string at = Reader::index(path, i);
    const Json& hob = value[i];
    // The "comment" key is accepted but not read; JSON itself has no comments.
    r.object(hob, at, {"guid", "data", "length", "type", "body", "comment"});
    if (hob.contains("guid")) {
      if (hob.contains("type") || hob.contains("body")) r.fail(at, "a GUID HOB takes guid, data and length, not type or body");
      const sim::Guid name = r.guid(hob["guid"], Reader::join(at, "guid"));
      const std::vector<uint8_t> data = hob.contains("data") ? r.data(hob["data"], Reader::join(at, "data")) : std::vector<uint8_t>{};
      if (hob.contains("length")) {
        // An explicit HobLength, which may disagree with the data (a too-short HOB).
        std::vector<uint8_t> body(name.bytes.begin(), name.bytes.end());
        // The GUID has to lead the body here, whereas hobs.guid in the other branch takes it as a
        // separate argument.
        body.insert(body.end(), data.begin(), data.end());
        hobs.raw(sim::HobBuilder::kGuidExtension,
                 static_cast<uint16_t>(r.number(hob["length"], Reader::join(at, "length"), 0xFFFF)), body);
      } else {
        // The 24 bytes are the header and the GUID, and 0xFFF8 is the largest multiple of 8 that a
        // 16-bit HobLength can hold. This leaves room for up to 65504 data bytes.
        if (data.size() + 24 > 0xFFF8) r.fail(Reader::join(at, "data"), "too long for one HOB");
        hobs.guid(name, data);
      }
    } else if (hob.contains("type")) {
      if (!hob.contains("length")) r.fail(Reader::join(at, "length"), "missing (a raw HOB needs its HobLength)");
      // The stated length is not compared with the body, so a scenario can describe a malformed
      // record. A missing body is passed on as empty.
      hobs.raw(static_cast<uint16_t>(r.number(hob["type"], Reader::join(at, "type"), 0xFFFF)),
               static_cast<uint16_t>(r.number(hob["length"], Reader::join(at, "length"), 0xFFFF)),
               hob.contains("body") ? r.data(hob["body"], Reader::join(at, "body")) : std::vector<uint8_t>{});
    } else {
      r.fail(at, "give guid (a GUID-extension HOB) or type (any other record)");
    }
  }
  hobs.end();
  return hobs.bytes();
}

// Changes only the fields named in the object; the others keep what the config already holds.
void parseUart(const Reader& r, const Json& value, const std::string& path, sim::UartConfig& uart) {
  r.object(value, path, {"present", "preInitialized", "divisor", "lineControl", "slowdown", "stuck", "fifoIdBits"});
  with(value, "present", [&](const Json& v) { uart.present = r.boolean(v, Reader::join(path, "present")); });
  with(value, "preInitialized", [&](const Json& v) { uart.preInitialized = r.boolean(v, Reader::join(path, "preInitialized")); });
  with(value, "divisor", [&](const Json& v) { uart.divisor = static_cast<uint16_t>(r.number(v, Reader::join(path, "divisor"), 0xFFFF)); });
  with(value, "lineControl", [&](const Json& v) { uart.lineControl = static_cast<uint8_t>(r.number(v, Reader::join(path, "lineControl"), 0xFF)); });
  with(value, "slowdown", [&](const Json& v) { uart.slowdown = static_cast<uint32_t>(r.number(v, Reader::join(path, "slowdown"), 1000000)); });
  with(value, "stuck", [&](const Json& v) { uart.stuck = r.boolean(v, Reader::join(path, "stuck")); });
  with(value, "fifoIdBits", [&](const Json& v) { uart.fifoIdBits = static_cast<uint8_t>(r.number(v, Reader::join(path, "fifoIdBits"), 0xFF)); });
  // number() has no lower limit, so zero has to be refused separately. The test looks at the
  // resulting field, whether or not the file set it.
  if (uart.slowdown == 0) r.fail(Reader::join(path, "slowdown"), "must be at least 1");
}

// Takes the root object because these sections sit at the top level, where fromJson has already
// checked the key names. The order matters in one place: printLevelMask is stored before cmos is
// read, so a cmos entry for one of the same bytes wins.
void parsePlatform(const Reader& r, const Json& root, sim::PlatformConfig& platform) {
  with(root, "bsp", [&](const Json& v) { platform.bsp = r.boolean(v, "bsp"); });
  with(root, "printLevelMask", [&](const Json& v) {
    const auto mask = static_cast<uint32_t>(r.number(v, "printLevelMask", 0xFFFFFFFF));
    // Stored lowest byte first: 0x80000042 puts 42 00 00 80 at offsets 0x7A to 0x7D.
    for (int i = 0; i < 4; ++i) platform.cmos[kPrintLevelCmosOffset + i] = static_cast<uint8_t>(mask >> (8 * i));
  });
  with(root, "cmos", [&](const Json& v) {
    // The keys are offsets, not fixed names, so Reader::object with its list of allowed keys does
    // not fit here.
    if (!v.is_object()) r.fail("cmos", "expected an object of offset: byte (\"0x7A\": 66)");
    for (const auto& [key, byte] : v.items()) {
      // JSON keys are strings, and wrapping one in Json lets number() read both "0x7A" and "122".
      // The limit is the last offset, which keeps the index below in range. If both spellings
      // appear, "122" wins because nlohmann visits the keys in sorted order.
      const uint64_t offset = r.number(Json(key), "cmos." + key, platform.cmos.size() - 1);
      platform.cmos[offset] = static_cast<uint8_t>(r.number(byte, "cmos." + key, 0xFF));
    }
  });
  with(root, "chipset", [&](const Json& v) {
    auto& c = platform.chipset;
    r.object(v, "chipset", {"sidebandBridge", "sidebandBar", "sidebandDecodeRanges", "sidebandDecodeEnables", "lpcDecode", "platformMode"});
    with(v, "sidebandBridge", [&](const Json& x) {
      const std::string state = r.string(x, "chipset.sidebandBridge");
      // The three states are spelled out, so any other word is an error instead of a silent
      // default.
      if (state == "present") c.sidebandBridge = sim::SidebandBridgeState::Present;
      else if (state == "hidden") c.sidebandBridge = sim::SidebandBridgeState::Hidden;
      else if (state == "unassigned") c.sidebandBridge = sim::SidebandBridgeState::Unassigned;
      else r.fail("chipset.sidebandBridge", "expected present, hidden or unassigned");
    });
    // In this and the sections below, the limit given to number() matches the width of the cast
    // around it. A value that is too large is reported instead of being cut to its low bits.
    with(v, "sidebandBar", [&](const Json& x) { c.sidebandBar = static_cast<uint32_t>(r.number(x, "chipset.sidebandBar", 0xFFFFFFFF)); });
    with(v, "sidebandDecodeRanges", [&](const Json& x) { c.sidebandDecodeRanges = static_cast<uint32_t>(r.number(x, "chipset.sidebandDecodeRanges", 0xFFFFFFFF)); });
    with(v, "sidebandDecodeEnables", [&](const Json& x) { c.sidebandDecodeEnables = static_cast<uint32_t>(r.number(x, "chipset.sidebandDecodeEnables", 0xFFFFFFFF)); });
    with(v, "lpcDecode", [&](const Json& x) { c.lpcDecode = static_cast<uint32_t>(r.number(x, "chipset.lpcDecode", 0xFFFFFFFF)); });
    with(v, "platformMode", [&](const Json& x) { c.platformMode = static_cast<uint8_t>(r.number(x, "chipset.platformMode", 0xFF)); });
  });
  with(root, "superIo", [&](const Json& v) {
    auto& s = platform.superIo;
    r.object(v, "superIo", {"present", "ldn3Activate", "ldn2Activate", "ldn3Base", "ldn2Base", "ldn3Irq", "ldn2Irq"});
    with(v, "present", [&](const Json& x) { s.present = r.boolean(x, "superIo.present"); });
    with(v, "ldn3Activate", [&](const Json& x) { s.ldn3Activate = static_cast<uint8_t>(r.number(x, "superIo.ldn3Activate", 0xFF)); });
    with(v, "ldn2Activate", [&](const Json& x) { s.ldn2Activate = static_cast<uint8_t>(r.number(x, "superIo.ldn2Activate", 0xFF)); });
    with(v, "ldn3Base", [&](const Json& x) { s.ldn3Base = static_cast<uint16_t>(r.number(x, "superIo.ldn3Base", 0xFFFF)); });
    with(v, "ldn2Base", [&](const Json& x) { s.ldn2Base = static_cast<uint16_t>(r.number(x, "superIo.ldn2Base", 0xFFFF)); });
    with(v, "ldn3Irq", [&](const Json& x) { s.ldn3Irq = static_cast<uint8_t>(r.number(x, "superIo.ldn3Irq", 0xFF)); });
    with(v, "ldn2Irq", [&](const Json& x) { s.ldn2Irq = static_cast<uint8_t>(r.number(x, "superIo.ldn2Irq", 0xFF)); });
  });
  with(root, "uarts", [&](const Json& v) {
    // The size test keeps the index into platform.uarts in range. Position decides the port: the
    // first entry is 0x3F8. A shorter list leaves the remaining UART unchanged.
    if (!v.is_array() || v.size() > platform.uarts.size()) r.fail("uarts", "expected a list of at most two UARTs (0x3F8, 0x2F8)");
    for (size_t i = 0; i < v.size(); ++i) parseUart(r, v[i], Reader::index("uarts", i), platform.uarts[i]);
  });
  with(root, "log", [&](const Json& v) {
    auto& l = platform.log;
    r.object(v, "log", {"present", "vendorId", "deviceId", "areaPresent", "presenceWord", "writeIndex", "pathPreset"});
    with(v, "present", [&](const Json& x) { l.present = r.boolean(x, "log.present"); });
    with(v, "vendorId", [&](const Json& x) { l.vendorId = static_cast<uint16_t>(r.number(x, "log.vendorId", 0xFFFF)); });
    with(v, "deviceId", [&](const Json& x) { l.deviceId = static_cast<uint16_t>(r.number(x, "log.deviceId", 0xFFFF)); });
    with(v, "areaPresent", [&](const Json& x) { l.areaPresent = r.boolean(x, "log.areaPresent"); });
    with(v, "presenceWord", [&](const Json& x) { l.presenceWord = static_cast<uint32_t>(r.number(x, "log.presenceWord", 0xFFFFFFFF)); });
    // May lie beyond the log's data area; collectLog in Report.cpp cuts the index before it reads
    // the log back.
    with(v, "writeIndex", [&](const Json& x) { l.writeIndex = static_cast<uint32_t>(r.number(x, "log.writeIndex", 0xFFFFFFFF)); });
    with(v, "pathPreset", [&](const Json& x) { l.pathPreset = r.boolean(x, "log.pathPreset"); });
  });
}

// Reads the smmCore section except for the HOB list, which has a top-level key of its own.
void parseSmmCore(const Reader& r, const Json& v, sim::SmmCoreConfig& core) {
  r.object(v, "smmCore", {"systemTableRevision", "smmBase2Present", "smmAccess2Present", "hobListInConfigurationTable", "faults"});
  with(v, "systemTableRevision", [&](const Json& x) { core.systemTableRevision = static_cast<uint32_t>(r.number(x, "smmCore.systemTableRevision", 0xFFFFFFFF)); });
  with(v, "smmBase2Present", [&](const Json& x) { core.smmBase2Present = r.boolean(x, "smmCore.smmBase2Present"); });
  with(v, "smmAccess2Present", [&](const Json& x) { core.smmAccess2Present = r.boolean(x, "smmCore.smmAccess2Present"); });
  with(v, "hobListInConfigurationTable", [&](const Json& x) { core.hobListInConfigurationTable = r.boolean(x, "smmCore.hobListInConfigurationTable"); });
  with(v, "faults", [&](const Json& list) {
    if (!list.is_array()) r.fail("smmCore.faults", "expected a list of {service, call, status}");
    for (size_t i = 0; i < list.size(); ++i) {
      const std::string at = Reader::index("smmCore.faults", i);
      r.object(list[i], at, {"service", "call", "status"});
      // Tested before the lookups below, since list[i] is const there and a missing key may not be
      // indexed.
      if (!list[i].contains("service") || !list[i].contains("status")) r.fail(at, "needs service and status");
      const std::string name = r.string(list[i]["service"], Reader::join(at, "service"));
      const auto service = sim::serviceFromName(name);
      if (!service) r.fail(Reader::join(at, "service"), "\"" + name + "\" is not a service (e.g. SmmAllocatePool, LocateProtocol)");
      // Without "call" the fault applies to the service's first call. Zero passes number() and is
      // refused on the next line.
      const unsigned call = list[i].contains("call") ? static_cast<unsigned>(r.number(list[i]["call"], Reader::join(at, "call"), 1000000)) : 1;
      if (call == 0) r.fail(Reader::join(at, "call"), "calls count from 1");
      core.faults.push_back({*service, call, r.status(list[i]["status"], Reader::join(at, "status"))});
    }
  });
}

// Fills in the expectations that judge will check. What counts is that a key is present, so 0 and
// an empty list are real expectations, while a key left out is not checked at all.
void parseExpect(const Reader& r, const Json& v, Expectation& e) {
  r.object(v, "expect", {"outcome", "status", "handles", "copiesMatchHobs", "liveSmramAllocations", "smramFrees",
                         "breakpoints", "uartsIdentical", "uartContains", "uartEquals", "logContains", "logEquals",
                         "servicesNotCalled", "unexpectedCalls", "violations", "accesses"});
  // Repeats the words that stopKindName returns. judge compares them as strings, so a word missing
  // from that function could not match any run; the check below reports it while the file is being
  // read.
  static const char* kOutcomes[] = {"returned", "unmapped-access", "stack-overflow", "code-write", "read-only-write",
                                    "write-outside-smram", "fetch-protected", "hang", "cpu-exception",
                                    "service-fault", "halted", "engine-error"};
  with(v, "outcome", [&](const Json& x) {
    const std::string outcome = r.string(x, "expect.outcome");
    bool known = false;
    for (const char* name : kOutcomes) known = known || outcome == name;
    if (!known) r.fail("expect.outcome", "\"" + outcome + "\" is not an outcome (returned, hang, stack-overflow, ...)");
    e.outcome = outcome;
  });
  with(v, "status", [&](const Json& x) { e.status = r.status(x, "expect.status"); });
  // Each element describes one handle, either by a single protocol or by a list:
  // ["dataBlock1Protocol", "dataBlock2Protocol"] means two handles with one protocol each. An
  // empty outer list expects that no handle was installed.
  with(v, "handles", [&](const Json& x) {
    if (!x.is_array()) r.fail("expect.handles", "expected a list of handles, each a list of protocol GUIDs");
    std::vector<std::vector<std::string>> handles;
    for (size_t i = 0; i < x.size(); ++i) {
      std::vector<std::string> protocols;
      for (const auto& name : r.strings(x[i], Reader::index("expect.handles", i))) {
        // Going through guid and then guidName turns any accepted spelling into the name that
        // collectFacts records, which judge compares as text. The Json wrapper is there because
        // guid takes a JSON value.
        protocols.push_back(sim::guidName(r.guid(Json(name), Reader::index("expect.handles", i))));
      }
      handles.push_back(protocols);
    }
    e.handles = handles;
  });
  with(v, "copiesMatchHobs", [&](const Json& x) { e.copiesMatchHobs = r.boolean(x, "expect.copiesMatchHobs"); });
  with(v, "liveSmramAllocations", [&](const Json& x) { e.liveSmramAllocations = r.number(x, "expect.liveSmramAllocations", 1000000); });
  with(v, "smramFrees", [&](const Json& x) { e.smramFrees = r.number(x, "expect.smramFrees", 1000000); });
  with(v, "breakpoints", [&](const Json& x) { e.breakpoints = r.number(x, "expect.breakpoints", 1000000); });
  with(v, "uartsIdentical", [&](const Json& x) { e.uartsIdentical = r.boolean(x, "expect.uartsIdentical"); });
  with(v, "uartContains", [&](const Json& x) { e.uartContains = r.strings(x, "expect.uartContains"); });
  with(v, "uartEquals", [&](const Json& x) { e.uartEquals = r.string(x, "expect.uartEquals"); });
  with(v, "logContains", [&](const Json& x) { e.logContains = r.strings(x, "expect.logContains"); });
  with(v, "logEquals", [&](const Json& x) { e.logEquals = r.string(x, "expect.logEquals"); });
  with(v, "servicesNotCalled", [&](const Json& x) {
    e.servicesNotCalled = r.strings(x, "expect.servicesNotCalled");
    for (const auto& name : e.servicesNotCalled) {
      // An unknown name would not show up among the calls and so would pass whatever the run did.
      if (!sim::serviceFromName(name)) r.fail("expect.servicesNotCalled", "\"" + name + "\" is not a service");
    }
  });
  with(v, "unexpectedCalls", [&](const Json& x) { e.unexpectedCalls = r.number(x, "expect.unexpectedCalls", 1000000); });
  with(v, "violations", [&](const Json& x) { e.violations = r.number(x, "expect.violations", 1000000); });
  with(v, "accesses", [&](const Json& x) {
    if (!x.is_object()) r.fail("expect.accesses", "expected an object of device: count (\"superio\": 8)");
    // The names the board's devices count accesses under ("cpu": MSRs; "none": claimed by no device). A
    // misspelt name would count nothing and so pass every expectation of 0.
    static const char* kDevices[] = {"cmos", "cpu", "debugger", "diagnostics", "log-device", "none",
                                     "pci-config", "sideband", "superio", "uart0", "uart1"};
    for (const auto& [device, count] : x.items()) {
      bool known = false;
      for (const char* name : kDevices) known = known || device == name;
      if (!known) r.fail("expect.accesses." + device, "not a device (cmos, cpu, debugger, diagnostics, log-device, none, pci-config, sideband, superio, uart0, uart1)");
      // Here the full 64-bit range is allowed, as access counts are kept in 64 bits.
      e.accesses.emplace_back(device, r.number(count, "expect.accesses." + device, UINT64_MAX));
    }
  });
}

}  // namespace

// Each block's data starts at a different value, so a copy taken from the wrong HOB shows at its
// first byte. Block 1 has 256 bytes, from 0x10 through 0xFF and on to 0x0F; block 2 has 0xB0 to
// 0xB7 and block 3 has 0xC0 to 0xCF.
std::vector<uint8_t> typicalHobList() {
  // Each data part longer than its block: only the first bytes may be copied.
  return sim::HobBuilder()
      .guid(sim::guids::dataBlock1Hob(), sequence(0x10, kBlockSizes[0] + 8))
      .guid(sim::guids::dataBlock2Hob(), sequence(0xB0, kBlockSizes[1] + 6))
      .guid(sim::guids::dataBlock3Hob(), sequence(0xC0, kBlockSizes[2] + 6))
      .end()
      .bytes();
}

// Serves as a scenario of its own and as the base for fromJson, so a change here also reaches the
// scenario files that leave these fields out.
Scenario Scenario::typical() {
  Scenario scenario;
  scenario.name = "typical-load";
  scenario.description = "cold board, the three data-block HOBs present, print-level mask 0x80000042";
  // Same byte order as parsePlatform uses, so a file's printLevelMask replaces exactly these four
  // bytes.
  for (int i = 0; i < 4; ++i) {
    scenario.platform.cmos[kPrintLevelCmosOffset + i] = static_cast<uint8_t>(kDefaultPrintLevelMask >> (8 * i));
  }
  scenario.smmCore.hobList = typicalHobList();
  return scenario;
}

// The path goes on to fromJson, where it names the scenario and begins each error message.
Scenario Scenario::fromFile(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw LoadError(path + ": cannot open the scenario file");
  std::stringstream text;
  text << in.rdbuf();
  return fromJson(text.str(), path);
}

Scenario Scenario::fromJson(const std::string& text, const std::string& file) {
  const Reader r(file);
  Json root;
  // A syntax error is turned into a LoadError, so callers have one exception type to handle for a
  // bad file. The field path is empty because no field is known yet.
  try {
    root = Json::parse(text);
  } catch (const Json::parse_error& error) {
    r.fail("", std::string("not valid JSON: ") + error.what());
  }
  r.object(root, "", {"description", "hobs", "bsp", "printLevelMask", "cmos", "chipset", "superIo", "uarts", "log",
                      "smmCore", "budget", "expect"});
  // Everything below overwrites parts of this copy, which is why it comes before the parse calls.
  Scenario scenario = typical();
  scenario.file = file;
  // A file called "boards/no-hobs.json" gives the name "no-hobs".
  scenario.name = std::filesystem::path(file).stem().string();
  // The typical text would not describe a changed board, so a file without a description gets
  // none.
  scenario.description.clear();
  with(root, "description", [&](const Json& v) { scenario.description = r.string(v, "description"); });
  // Replaces the typical list as a whole; a file that wants to keep one of those HOBs has to state
  // it again.
  with(root, "hobs", [&](const Json& v) { scenario.smmCore.hobList = parseHobs(r, v, "hobs"); });
  parsePlatform(r, root, scenario.platform);
  with(root, "smmCore", [&](const Json& v) {
    std::vector<uint8_t> hobs = scenario.smmCore.hobList;
    parseSmmCore(r, v, scenario.smmCore);
    scenario.smmCore.hobList = hobs;
  });
  // A budget in the run settings takes precedence over this one in runScenario. Zero is refused
  // because it would leave no instruction to execute.
  with(root, "budget", [&](const Json& v) {
    scenario.instructionBudget = r.number(v, "budget", 1'000'000'000);
    if (scenario.instructionBudget == 0) r.fail("budget", "must be at least 1 instruction");
  });
  // Without expectations judge would have nothing to compare, and a run that went wrong would show
  // no failure.
  if (!root.contains("expect")) r.fail("expect", "missing: a scenario states the outcome it expects");
  parseExpect(r, root["expect"], scenario.expect);
  return scenario;
}

}  // namespace emu
