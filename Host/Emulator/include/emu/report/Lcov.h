// Guest coverage as an lcov tracefile: the image's blocks and transitions that a set of
// runs recorded, mapped to source lines and functions through the image's PDB.
//
// The image is measured as it ships (optimised for size, whole-program, inlined): a line
// counts where its instructions ran, so a line of an inlined function counts once for
// each place it was inlined into, and so does each caller's line that made the call. A
// line's count is that of its most-run instruction; a function's is the runs of its entry
// (an inlined-only function's: its most-run instruction). A branch is a conditional jump
// of the image's code, with the times each way was taken ("-" where no run reached it);
// BRDA's block number is the jump's RVA, so tracefiles of other runs add up with lcov -a.
#pragma once

#include <string>
#include <vector>

#include "emu/engine/BlockCoverage.h"
#include "emu/image/PeImage.h"
#include "pdb/SourceLines.h"

namespace emu {

// Where the files a PDB names lie in the checkout at `root`: the path itself when it is a
// file there, else the shortest tail of it that is a file under the root or its Module/
// folder. Empty when none is.
std::string findSource(const std::string& root, const std::string& pdbFile);

// Throws LoadError unless the image's CodeView debug record names the PDB's GUID: lines
// read from another build's PDB would be wrong without a sign.
void checkPdbMatches(const PeImage& image, const pdb::SourceLines& lines, const std::string& pdbPath);

// The tracefile of `coverage`, its test named `testName` (letters, digits, underscores).
std::string lcovText(const BlockCoverage& coverage, const PeImage& image, const pdb::SourceLines& lines,
                     const std::string& sourceRoot, const std::string& testName);

// Throws LoadError when `path` (or the file a link names) is there and no regular file (a
// directory, a device): a tracefile replaces only a tracefile.
void checkLcovTarget(const std::string& path);
// Written whole through the shared output writer (a link's target keeps its mode); throws
// LoadError on failure.
void writeLcovFile(const std::string& path, const std::string& text);

}  // namespace emu
