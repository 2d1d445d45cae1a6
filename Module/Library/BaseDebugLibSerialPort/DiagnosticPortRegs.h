// Diagnostic I/O ports: codes and markers for a post-code display or a debugger watching
// the bus, and a port whose reads serve as a delay.
#pragma once

#define R_DIAGNOSTIC_POST_CODE 0xCB0        // 8-bit write
#define V_DIAGNOSTIC_POST_CODE_ASSERT 0xD2  // after every assertion line

#define R_DIAGNOSTIC_MARKER 0xE8                        // 32-bit write
#define V_DIAGNOSTIC_MARKER_DEAD_LOOP_ENTER 0x4C6F6F70  // "pooL" in memory order
#define V_DIAGNOSTIC_MARKER_DEAD_LOOP_EXIT 0x4C456E64   // "dnEL" in memory order

// An unused port: each 8-bit read is one bus cycle (about a microsecond on LPC) and the
// value is discarded.
#define R_DIAGNOSTIC_DELAY 0x84
