// Serial ports: the six U(S)ARTs behind one interface.
//
// The serial-control driver (thread "SerialControlDriver") hands out exclusive handles and keeps the
// log on its port (USART6 at 230400 from start-up) while nobody else holds it. A user acquires a port,
// initialises it with a baud rate, sets its callbacks, starts interrupt reception and transmits; then
// stops reception, clears the callbacks and releases it (release de-initialises the port).
//
//   KeloHalSerialHandle* uart = kelo_hal_serial_control_acquire(KeloHalSerialIdUsart2);
//   kelo_hal_serial_init(uart, 115200);
//   kelo_hal_serial_set_callback(uart, NULL, on_rx, context);   // on_rx runs in the interrupt
//   kelo_hal_serial_async_rx_start(uart, false);
//   kelo_hal_serial_tx(uart, data, size, KELO_HAL_SERIAL_TX_NO_LIMIT);
//   ...
//   kelo_hal_serial_async_rx_stop(uart);
//   kelo_hal_serial_set_callback(uart, NULL, NULL, NULL);
//   kelo_hal_serial_control_release(uart);
//
// A null handle stops the system with "Serial: handle is NULL", a handle whose port is not initialised
// with "Serial: handle is not initialized".
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "kelo_hal_interrupt.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum : uint8_t {
    KeloHalSerialIdUsart1 = 0,
    KeloHalSerialIdUsart2 = 1,
    KeloHalSerialIdUsart3 = 2,
    KeloHalSerialIdUart4 = 3,
    KeloHalSerialIdUart5 = 4,
    KeloHalSerialIdUsart6 = 5,
    KeloHalSerialIdMax = 6,  // also: no port
} KeloHalSerialId;

typedef enum : uint8_t {
    KeloHalSerialConfigDataBits7 = 0,
    KeloHalSerialConfigDataBits8 = 1,
    KeloHalSerialConfigDataBits9 = 2,
} KeloHalSerialConfigDataBits;

typedef enum : uint8_t {
    KeloHalSerialConfigParityNone = 0,
    KeloHalSerialConfigParityEven = 1,
    KeloHalSerialConfigParityOdd = 2,
} KeloHalSerialConfigParity;

typedef enum : uint8_t {
    KeloHalSerialConfigStopBits_0_5 = 0,
    KeloHalSerialConfigStopBits_1 = 1,
    KeloHalSerialConfigStopBits_1_5 = 2,
    KeloHalSerialConfigStopBits_2 = 3,
} KeloHalSerialConfigStopBits;

typedef enum : uint8_t {
    KeloHalSerialDirectionNone = 0,
    KeloHalSerialDirectionTx = 1,
    KeloHalSerialDirectionRx = 2,
    KeloHalSerialDirectionTxRx = 3,
} KeloHalSerialDirection;

typedef enum : uint8_t {
    KeloHalSerialHwFlowControlNone = 0,
    KeloHalSerialHwFlowControlRts = 1,
    KeloHalSerialHwFlowControlCts = 2,
    KeloHalSerialHwFlowControlRtsCts = 3,
} KeloHalSerialHwFlowControl;

// Bit flags handed to the receive callback (several at once).
typedef enum : uint8_t {
    KeloHalSerialRxEventData = 1,
    KeloHalSerialRxEventIdle = 2,
    KeloHalSerialRxEventFrameError = 4,
    KeloHalSerialRxEventNoiseError = 8,
    KeloHalSerialRxEventParityError = 16,
    KeloHalSerialRxEventOverrunError = 32,
} KeloHalSerialRxEvent;

// The USART's automatic baud-rate detection modes, in the order of its mode field.
typedef enum : uint8_t {
    KeloHalSerialAutoBaudRateModeStartBit = 0,
    KeloHalSerialAutoBaudRateModeFallingEdge = 1,
    KeloHalSerialAutoBaudRateMode0x7FFrame = 2,
    KeloHalSerialAutoBaudRateMode0x55Frame = 3,
} KeloHalSerialAutoBaudRateMode;

typedef struct {
    KeloHalSerialId id;
    bool in_use;
} KeloHalSerialHandle;

// Receive events (interrupt context) and the transmit/receive DMA completion (with Data).
typedef void (*KeloHalSerialRxCallback)(KeloHalSerialHandle* handle, KeloHalSerialRxEvent event, void* context);
typedef void (*KeloHalSerialTxCallback)(KeloHalSerialHandle* handle, KeloHalSerialRxEvent event, void* context);

// One row per port: registers, alternate function, pins (TX, RX, RTS, CTS; null where the board has
// none), interrupt, DMA requests.
typedef struct {
    uint32_t periph;
    uint8_t alt_fn;
    KeloHalInterruptId irq;
    uint8_t tx_dma_request;
    uint8_t rx_dma_request;
} KeloHalSerialResources;

extern const KeloHalSerialResources kelo_hal_serial_resources[KeloHalSerialIdMax];

// A port while it is initialised.
typedef struct {
    KeloHalSerialHandle* handle;
    uint32_t periph_ptr;  // the port's registers
    KeloHalSerialRxCallback rx_callback;
    KeloHalSerialTxCallback tx_callback;
    void* callback_context;
    uint32_t dma_rx_channel;
    uint32_t dma_tx_channel;
    bool rx_running;  // the port's interrupt handler is installed
} KeloHalSerial;

// Baud prescaler steps of the kernel clock (PRESC values 0..11).
extern const uint16_t USART_PRESCALER_TAB[12];

#define KELO_HAL_SERIAL_TX_NO_LIMIT 0xFFFFFFFFU

// ---- Serial control ----------------------------------------------------------------------------

// Creates the handles, the request queue and the driver thread "SerialControlDriver" (highest
// priority); no log port yet. Once, from the board's initialisation.
void kelo_hal_serial_control_init(void);
// The port's handle, or null while someone holds it. Acquiring the log's port takes the log off it
// until release. Does not initialise the port.
KeloHalSerialHandle* kelo_hal_serial_control_acquire(KeloHalSerialId id);
// De-initialises and frees a held port; the log's port carries the log again.
void kelo_hal_serial_control_release(KeloHalSerialHandle* handle);
// Whether someone holds the port.
bool kelo_hal_serial_control_is_busy(KeloHalSerialId id);
// The log goes out on `id` at `baud_rate` (9600..4000000) while the port is free (KeloHalSerialIdMax:
// nowhere). Does nothing before the driver exists.
void kelo_hal_serial_control_set_logging_config(KeloHalSerialId id, uint32_t baud_rate);

// ---- Port operations ---------------------------------------------------------------------------

// 8N1, both directions, no flow control, FIFOs on, enabled; both directions flushed.
void kelo_hal_serial_init(KeloHalSerialHandle* handle, uint32_t baud_rate);
// Drains the transmitter, disables the port and frees what init took; nothing for a port not initialised.
void kelo_hal_serial_deinit(KeloHalSerialHandle* handle);

void kelo_hal_serial_set_config(KeloHalSerialHandle* handle, KeloHalSerialConfigDataBits data_bits,
                                KeloHalSerialConfigParity parity, KeloHalSerialConfigStopBits stop_bits);
void kelo_hal_serial_set_transfer_direction(KeloHalSerialHandle* handle, KeloHalSerialDirection direction);
// Only a port with RTS and CTS pins (USART1); the others ignore it.
void kelo_hal_serial_set_hw_flow_control(KeloHalSerialHandle* handle, KeloHalSerialHwFlowControl mode);

// 10 <= baud_rate <= 20000000.
bool kelo_hal_serial_is_baud_rate_supported(KeloHalSerialHandle* handle, uint32_t baud_rate);
// Drains the transmitter and writes the rate with the port disabled (the chip ignores it otherwise).
void kelo_hal_serial_set_baud_rate(KeloHalSerialHandle* handle, uint32_t baud_rate);
uint32_t kelo_hal_serial_get_baud_rate(KeloHalSerialHandle* handle);
// Measures the rate on the next frame the far end sends. False when the measurement failed or did not
// happen within `timeout_ms` (detection is then switched off and the rate before restored).
bool kelo_hal_serial_set_auto_baud_rate(KeloHalSerialHandle* handle, KeloHalSerialAutoBaudRateMode mode,
                                        uint32_t timeout_ms);
// Maps a detection mode to the USART's mode field value.
uint32_t kelo_hal_serial_auto_baundrate_mode(KeloHalSerialAutoBaudRateMode mode);

// Writes the bytes into the transmit FIFO; returns how many. With a limit (not
// KELO_HAL_SERIAL_TX_NO_LIMIT) it stops at the first wait that finds the limit passed. Does not wait
// for the last byte to leave the line.
size_t kelo_hal_serial_tx(KeloHalSerialHandle* handle, const uint8_t* buffer, size_t size, uint32_t timeout_ms);

// Waits until everything written has left the line (transmission complete); nothing for a port whose
// transmitter is off.
void kelo_hal_serial_wait_tx_complete(KeloHalSerialHandle* handle);

void kelo_hal_serial_set_callback(KeloHalSerialHandle* handle, KeloHalSerialTxCallback tx_callback,
                                  KeloHalSerialRxCallback rx_callback, void* context);
// Installs the port's interrupt handler; the receive callback gets Data and, with report_errors, the
// line errors. It reads the bytes with kelo_hal_serial_rx_available / kelo_hal_serial_rx.
void kelo_hal_serial_async_rx_start(KeloHalSerialHandle* handle, bool report_errors);
void kelo_hal_serial_async_rx_stop(KeloHalSerialHandle* handle);
bool kelo_hal_serial_rx_available(KeloHalSerialHandle* handle);
uint8_t kelo_hal_serial_rx(KeloHalSerialHandle* handle);

// Flushes the transmit FIFO (waits until it is empty) and/or the receive FIFO.
void kelo_hal_serial_clear(KeloHalSerialHandle* handle, KeloHalSerialDirection direction);
void kelo_hal_serial_suspend(KeloHalSerialHandle* handle);
void kelo_hal_serial_resume(KeloHalSerialHandle* handle);
bool kelo_hal_serial_is_enabled(KeloHalSerialHandle* handle);

#ifdef __cplusplus
}
#endif
