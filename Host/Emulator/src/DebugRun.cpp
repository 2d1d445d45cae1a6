#include "emu/DebugRun.h"

#include <filesystem>
#include <iostream>

#include "emu/base/Text.h"
#include "emu/debug/GdbStub.h"
#include "emu/load/SmmLoad.h"

namespace emu {

namespace {

// gdb reads no PDB: the debug build puts a DWARF copy of the same code beside the image
// (Orvalisk.dwarf.efi beside Orvalisk.efi), which gdb takes at the same slide.
std::string gdbSymbols(const std::filesystem::path& image, const std::string& slide) {
  std::filesystem::path dwarf = image;
  dwarf.replace_extension(".dwarf.efi");
  std::error_code error;
  if (!std::filesystem::is_regular_file(dwarf, error)) return "";
  return " -ex 'add-symbol-file \"" + dwarf.string() + "\" -o " + slide + "'";
}

// The commands that give a debugger the image's symbols where it lies and its sources in
// the checkout: lldb reading the PDB beside the image, its source paths mapped from the
// PDB's root; gdb the DWARF copy, whose paths are relative to the checkout.
void announce(const GdbStub& stub, const GdbStub::LoadedImage& image, const SourceMap& sources) {
  const std::string at = stub.host() + ":" + std::to_string(stub.port());
  const std::string slide = hex(image.base - image.preferred);
  std::cerr << "orvalisk-emu: waiting for a debugger on " << at << "; "
            << std::filesystem::path(image.path).filename().string() << " is loaded at " << hex(image.base) << "\n"
            << "  lldb: LLDB_USE_NATIVE_PDB_READER=1 lldb-15 -o 'target create \"" << image.path
            << "\"' -o 'target modules load --file " << std::filesystem::path(image.path).filename().string()
            << " --slide " << slide << "' -o 'settings set target.source-map " << sources.pdbRoot << " \""
            << sources.checkout << "\"' -o 'gdb-remote " << at << "'\n"
            << "  gdb:  gdb-multiarch -ex 'set architecture i386:x86-64' -ex 'directory \"" << sources.checkout << "\"'"
            << gdbSymbols(image.path, slide) << " -ex 'target remote " << at << "'\n"
            << std::flush;
}

}  // namespace

DebuggerChanges runUnderDebugger(SmmLoad& load, const std::string& address, const SourceMap& sources) {
  GdbStub stub(address);
  const GdbStub::LoadedImage image{std::filesystem::absolute(load.options().imagePath).string(), load.imageBase(),
                                   load.image().preferredBase()};
  stub.attach(load.guest(), image);
  announce(stub, image, sources);
  load.run(&stub);
  stub.finish(load.stop(), load.status());
  return {stub.changes(), stub.changeCount(), stub.writtenRip()};
}

}  // namespace emu
