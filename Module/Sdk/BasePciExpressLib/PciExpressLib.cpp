// PciExpressLib: configuration space through the memory-mapped window at the PCI
// Express base; one memory access of the call's width per call.
#include <Library/DebugLib.h>
#include <Library/IoLib.h>
#include <Library/PcdLib.h>
#include <Library/PciExpressLib.h>

namespace {

// Bus, device, function and register fill 28 bits; anything above is a caller fault.
constexpr UINTN PCI_EXPRESS_ADDRESS_MASK = 0x0FFFFFFF;

UINTN PciExpressWindowAddress (UINTN Address) { return (UINTN)PcdGet64 (PcdPciExpressBaseAddress) + Address; }

}  // namespace

extern "C" {

UINT8 EFIAPI PciExpressRead8 (IN UINTN Address)
{
  ASSERT ((Address & ~PCI_EXPRESS_ADDRESS_MASK) == 0);
  return MmioRead8 (PciExpressWindowAddress (Address));
}

UINT16 EFIAPI PciExpressRead16 (IN UINTN Address)
{
  ASSERT ((Address & ~PCI_EXPRESS_ADDRESS_MASK) == 0 && (Address & 1) == 0);
  return MmioRead16 (PciExpressWindowAddress (Address));
}

UINT32 EFIAPI PciExpressRead32 (IN UINTN Address)
{
  ASSERT ((Address & ~PCI_EXPRESS_ADDRESS_MASK) == 0 && (Address & 3) == 0);
  return MmioRead32 (PciExpressWindowAddress (Address));
}

UINT8 EFIAPI PciExpressWrite8 (IN UINTN Address, IN UINT8 Value)
{
  ASSERT ((Address & ~PCI_EXPRESS_ADDRESS_MASK) == 0);
  return MmioWrite8 (PciExpressWindowAddress (Address), Value);
}

UINT16 EFIAPI PciExpressWrite16 (IN UINTN Address, IN UINT16 Value)
{
  ASSERT ((Address & ~PCI_EXPRESS_ADDRESS_MASK) == 0 && (Address & 1) == 0);
  return MmioWrite16 (PciExpressWindowAddress (Address), Value);
}

UINT32 EFIAPI PciExpressWrite32 (IN UINTN Address, IN UINT32 Value)
{
  ASSERT ((Address & ~PCI_EXPRESS_ADDRESS_MASK) == 0 && (Address & 3) == 0);
  return MmioWrite32 (PciExpressWindowAddress (Address), Value);
}

}  // extern "C"
