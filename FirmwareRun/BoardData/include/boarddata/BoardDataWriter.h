// The C sources orvalisk-boarddata writes, and writing them whole or not at all.
#pragma once

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace boarddata {

// mBoardDataHobs: the GUID-extension records of a HOB list, headers included, in list
// order, without the records of the data blocks numbered in omit; mBoardDataCmos: the
// print-level mask's CMOS bytes as the scenario's bank holds them. Throws LoadError for a
// malformed list or a record of another type (the PEIM builds GUID HOBs only).
std::string hobSource(const std::string& scenarioName, const std::vector<uint8_t>& hobList,
                      const std::vector<int>& omit, const std::array<uint8_t, 128>& cmos);

// Why QEMU's board cannot be set up as the scenario file says (a key other than the HOB
// list, the print-level mask's CMOS bytes, the emulator's budget and what to expect), or ""
// when it can.
std::string firmwareRefusal(const nlohmann::json& scenarioFile);

// mDataBlockProtocols: name, GUID and block size of the three data-block protocols.
std::string protocolSource();

// Writes through a temporary file renamed into place; throws LoadError on failure.
void writeWhole(const std::string& path, const std::string& text);

}  // namespace boarddata
