// Dual serial console: two legacy 16550 UARTs driven in lock-step, every byte to the
// first port and then to the second. Polled, transmit only, no state kept between
// calls: everything is read back from the hardware.
#include <Library/IoLib.h>
#include <Library/PcdLib.h>
#include <Library/PciExpressLib.h>
#include <Library/PlatformHookLib.h>
#include <Library/SerialPortLib.h>
#include <OrvaliskFacts.h>

#include "HostBridgeRegs.h"
#include "SerialPortLibInternal.h"
#include "Uart16550Regs.h"

// This instance drives legacy I/O-port UARTs only; the settings below select them.
static_assert (FixedPcdGetBool (PcdSerialUseMmio) == 0, "memory-mapped UART registers are not supported");
static_assert (FixedPcdGetBool (PcdSerialUseHardwareFlowControl) == 0, "hardware flow control is not supported");
static_assert (FixedPcdGetBool (PcdSerialDetectCable) == 0, "cable detection is not supported");

namespace {

// Entries name PCI bridges and a PCI UART to open; a device number of 0xFF ends the list.
// The list's bytes are data, not a constant, in a library an EDK II build generates
// for: its size is what both builds know at compile time, and the list holding only the
// one-byte end marker is the only one this instance takes.
static_assert (FixedPcdGetSize (PcdSerialPciDeviceInfo) == 1, "PCI serial devices are not supported");

// The clock divided by the prescaler is the highest rate the UART can run at.
constexpr UINT32 UART_MAXIMUM_BAUD_RATE = FixedPcdGet32 (PcdSerialClockRate) / UART_CLOCK_PRESCALER;
static_assert (FixedPcdGet32 (PcdSerialBaudRate) != 0 && FixedPcdGet32 (PcdSerialBaudRate) <= UART_MAXIMUM_BAUD_RATE,
               "the baud rate must give a divisor of at least 1");

// What LCR must hold for a port to count as programmed; the top bits (break, DLAB) are
// the UART's business.
constexpr UINT8 LINE_CONTROL = FixedPcdGet8 (PcdSerialLineControl) & B_UART_LCR_FORMAT;

UINT16 SerialDivisor (VOID) { return (UINT16)(UART_MAXIMUM_BAUD_RATE / FixedPcdGet32 (PcdSerialBaudRate)); }

// How many bytes may go into the transmitter after it has reported empty.
UINTN TransmitBurstSize (VOID)
{
  if ((FixedPcdGet8 (PcdSerialFifoControl) & B_UART_FCR_FIFOE) == 0) {
    return 1;
  }
  if ((FixedPcdGet8 (PcdSerialFifoControl) & B_UART_FCR_FIFO64) == 0) {
    return UART_16550_TX_FIFO_DEPTH;
  }
  return FixedPcdGet32 (PcdSerialExtendedTxFifoSize);
}

VOID WaitForLineStatus (UINTN Base, UINT8 Bits)
{
  while ((UartReadRegister (Base, R_UART_LSR) & Bits) != Bits) {
  }
}

VOID SetDivisorLatchAccess (UINTN Base, BOOLEAN Enable)
{
  UINT8 LineControl = UartReadRegister (Base, R_UART_LCR);
  LineControl = Enable ? (UINT8)(LineControl | B_UART_LCR_DLAB) : (UINT8)(LineControl & ~B_UART_LCR_DLAB);
  UartWriteRegister (Base, R_UART_LCR, LineControl);
}

// Earlier firmware may have set the port up already; then it is left exactly as found.
BOOLEAN UartIsProgrammed (UINTN Base, UINT16 Divisor)
{
  BOOLEAN Programmed = (UartReadRegister (Base, R_UART_LCR) & B_UART_LCR_FORMAT) == LINE_CONTROL;

  SetDivisorLatchAccess (Base, TRUE);
  UINT16 CurrentDivisor = (UINT16)(UartReadRegister (Base, R_UART_DLM) << 8);
  CurrentDivisor |= UartReadRegister (Base, R_UART_DLL);
  SetDivisorLatchAccess (Base, FALSE);

  return Programmed && CurrentDivisor == Divisor;
}

VOID ProgramUart (UINTN Base, UINT16 Divisor)
{
  // Changing the line settings mid-character would garble what is still going out.
  WaitForLineStatus (Base, B_UART_LSR_TXRDY | B_UART_LSR_TEMT);

  UartWriteRegister (Base, R_UART_LCR, B_UART_LCR_DLAB);
  UartWriteRegister (Base, R_UART_DLM, (UINT8)(Divisor >> 8));
  UartWriteRegister (Base, R_UART_DLL, (UINT8)Divisor);
  UartWriteRegister (Base, R_UART_LCR, LINE_CONTROL);

  // Off, then on without the reset bits; only enable and the FIFO size are taken from
  // the setting.
  UartWriteRegister (Base, R_UART_FCR, 0);
  UartWriteRegister (Base, R_UART_FCR, FixedPcdGet8 (PcdSerialFifoControl) & (B_UART_FCR_FIFOE | B_UART_FCR_FIFO64));

  // Polled operation, modem lines idle.
  UartWriteRegister (Base, R_UART_IER, 0);
  UartWriteRegister (Base, R_UART_MCR, 0);
}

BOOLEAN StrictFifoMode (VOID)
{
  UINT8 PlatformMode = PciExpressRead8 (PCI_EXPRESS_LIB_ADDRESS (
      HOST_BRIDGE_PCI_BUS, HOST_BRIDGE_PCI_DEVICE, HOST_BRIDGE_PCI_FUNCTION, R_HOST_BRIDGE_PLATFORM_MODE));
  return PlatformMode == V_HOST_BRIDGE_PLATFORM_MODE_STRICT_FIFO;
}

// A part without FIFOs would lose most of a burst, so nothing is sent to it; in strict
// mode an early 16550 with unusable FIFOs (IIR 10) is refused as well. A build that sends
// byte by byte overruns nothing and, outside strict mode, needs no FIFOs: its own FIFO
// setting turns them off.
BOOLEAN GatingFifosWork (BOOLEAN StrictFifo, UINTN BurstSize)
{
  if (!StrictFifo && BurstSize == 1) {
    return TRUE;
  }
  UINT8 FifoState = UartReadRegister (QuerySerialRegisterBase (), R_UART_IIR) & B_UART_IIR_FIFOS;
  if (FifoState == 0) {
    return FALSE;
  }
  return !StrictFifo || FifoState == B_UART_IIR_FIFOS;
}

VOID WaitForAllTransmittersEmpty (UINT8 Bits)
{
  for (UINTN Index = 0; Index < SERIAL_PORT_COUNT; Index++) {
    WaitForLineStatus (mSerialPortList[Index], Bits);
  }
}

VOID FlushSerialPorts (VOID)
{
  WaitForAllTransmittersEmpty (B_UART_LSR_TXRDY | B_UART_LSR_TEMT);
  for (UINTN Index = 0; Index < SERIAL_PORT_COUNT; Index++) {
    while (!UartIsWritable (mSerialPortList[Index])) {
    }
  }
}

// Either port may take the byte as far as flow control goes; both get it.
VOID WriteByteToAllPorts (UINT8 Byte)
{
  while (!UartIsWritable (mSerialPortList[0]) && !UartIsWritable (mSerialPortList[1])) {
  }
  for (UINTN Index = 0; Index < SERIAL_PORT_COUNT; Index++) {
    UartWriteRegister (mSerialPortList[Index], R_UART_THR, Byte);
  }
}

}  // namespace

extern "C" {

CONST UINT16 mSerialPortList[SERIAL_PORT_COUNT] = { SERIAL_PORT_A_BASE, SERIAL_PORT_B_BASE };

UINT8 UartReadRegister (UINTN Base, UINTN Offset)
{
  return IoRead8 (Base + Offset * FixedPcdGet32 (PcdSerialRegisterStride));
}

VOID UartWriteRegister (UINTN Base, UINTN Offset, UINT8 Value)
{
  IoWrite8 (Base + Offset * FixedPcdGet32 (PcdSerialRegisterStride), Value);
}

UINTN QuerySerialRegisterBase (VOID) { return FixedPcdGet32 (PcdSerialRegisterBase); }

BOOLEAN UartIsWritable (UINTN Base)
{
  (void)Base;
  return TRUE;
}

RETURN_STATUS EFIAPI SerialPortInitialize (VOID)
{
  RETURN_STATUS Status = PlatformHookSerialPortInitialize ();
  if (RETURN_ERROR (Status)) {
    return Status;
  }
  if (QuerySerialRegisterBase () == 0) {
    return RETURN_DEVICE_ERROR;
  }

  UINT16 Divisor = SerialDivisor ();
  for (UINTN Index = 0; Index < SERIAL_PORT_COUNT; Index++) {
    if (!UartIsProgrammed (mSerialPortList[Index], Divisor)) {
      ProgramUart (mSerialPortList[Index], Divisor);
    }
  }
  return RETURN_SUCCESS;
}

UINTN EFIAPI SerialPortWrite (IN UINT8 *Buffer, IN UINTN NumberOfBytes)
{
  if (Buffer == nullptr) {
    return 0;
  }
  UINTN Base = QuerySerialRegisterBase ();
  if (Base == 0) {
    return 0;
  }
  BOOLEAN StrictFifo = StrictFifoMode ();

  if (NumberOfBytes == 0) {
    FlushSerialPorts ();
    return 0;
  }

  UINTN BurstSize = TransmitBurstSize ();
  if (StrictFifo) {
    // Start from empty FIFOs on the gating UART. The reset throws away whatever the
    // transmit FIFO still holds, so the end of the previous message goes out first. The
    // FIFO size stays as programmed: 16-byte FIFOs would overrun under 64-byte bursts.
    WaitForLineStatus (Base, B_UART_LSR_TXRDY);
    UartWriteRegister (Base, R_UART_FCR,
                       B_UART_FCR_FIFOE | B_UART_FCR_FIFO_RESET_RX | B_UART_FCR_FIFO_RESET_TX |
                           (FixedPcdGet8 (PcdSerialFifoControl) & B_UART_FCR_FIFO64));
  }

  UINTN Result = NumberOfBytes;
  while (NumberOfBytes > 0) {
    if (!GatingFifosWork (StrictFifo, BurstSize)) {
      return 0;
    }
    // Both transmitters fully empty: a whole burst fits in each FIFO.
    WaitForAllTransmittersEmpty (B_UART_LSR_TEMT);
    for (UINTN Index = 0; Index < BurstSize && NumberOfBytes > 0; Index++) {
      WriteByteToAllPorts (*Buffer);
      Buffer++;
      NumberOfBytes--;
    }
  }
  return Result;
}

}  // extern "C"
