// 16550 UART register map: offsets from the port base (in units of the register
// stride) and the bits this library uses, in datasheet words.
// Kept apart from the board model's map on purpose: the model must not take ours on trust.
#pragma once

#include <Uefi/UefiBaseType.h>

#define R_UART_THR 0           // transmit holding (write)
#define R_UART_DLL 0           //   divisor latch low byte while LCR.DLAB is set
#define R_UART_IER 1           // interrupt enable
#define R_UART_DLM 1           //   divisor latch high byte while LCR.DLAB is set
#define R_UART_IIR 2           // interrupt identification (read)
#define B_UART_IIR_FIFOS 0xC0  // FIFOs enabled: 11 on a working 16550A
#define R_UART_FCR 2           // FIFO control (write)
#define B_UART_FCR_FIFOE BIT0  // FIFO enable
#define B_UART_FCR_FIFO_RESET_RX BIT1
#define B_UART_FCR_FIFO_RESET_TX BIT2
#define B_UART_FCR_FIFO64 BIT5  // 64-byte FIFOs where the part has them
#define R_UART_LCR 3            // line control
#define B_UART_LCR_DLAB BIT7    // divisor latch access
#define B_UART_LCR_FORMAT 0x3F  // word length, stop bits, parity: the data format
#define R_UART_MCR 4            // modem control
#define R_UART_LSR 5            // line status
#define B_UART_LSR_TXRDY BIT5   // THRE: holding register (or transmit FIFO) empty
#define B_UART_LSR_TEMT BIT6    // holding register, FIFO and shift register all empty

// The UART's clock is divided by 16 before the divisor applies.
#define UART_CLOCK_PRESCALER 16

// Depth of a 16550's transmit FIFO.
#define UART_16550_TX_FIFO_DEPTH 16
