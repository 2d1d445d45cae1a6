// PciLib over PciExpressLib: the same access, same width, same address.
#include <Library/PciLib.h>

extern "C" {

// Address packs bus, device, function and register into 28 bits; the PciExpressLib calls assert
// that, and that 16-bit and 32-bit accesses are naturally aligned.
UINT8 EFIAPI PciRead8 (IN UINTN Address) { return PciExpressRead8 (Address); }
UINT16 EFIAPI PciRead16 (IN UINTN Address) { return PciExpressRead16 (Address); }
UINT32 EFIAPI PciRead32 (IN UINTN Address) { return PciExpressRead32 (Address); }
// The result is the value written, handed up unchanged from MmioWrite8.
UINT8 EFIAPI PciWrite8 (IN UINTN Address, IN UINT8 Value) { return PciExpressWrite8 (Address, Value); }
UINT16 EFIAPI PciWrite16 (IN UINTN Address, IN UINT16 Value) { return PciExpressWrite16 (Address, Value); }
UINT32 EFIAPI PciWrite32 (IN UINTN Address, IN UINT32 Value) { return PciExpressWrite32 (Address, Value); }

}  // extern "C"
