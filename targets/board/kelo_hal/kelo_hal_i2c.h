// The I2C bus (I2C1, the battery charger's bus): bus and handle records with their event callbacks,
// acquire / release around a group of transfers, and transfers by chunks of the controller.
//
//   kelo_hal_i2c_acquire(&kelo_hal_i2c_handle_1);
//   bool ok = kelo_hal_i2c_write_reg_16(&kelo_hal_i2c_handle_1, 0xD6, 0x06, 0x0123, 50);  // 06 01 23
//   kelo_hal_i2c_release(&kelo_hal_i2c_handle_1);
//
// Addresses are in 8-bit form (the 7-bit address shifted left by one); timeouts in milliseconds, at
// most 26000 (the cycle counter's reach, else a failed check). A
// transfer whose time runs out, or that the device does not acknowledge, returns false and leaves the
// bus idle for the next one: a time-out mid-transfer resets the controller (the chip's software reset:
// the transfer stops and the lines are released).
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum : uint8_t {
    KeloHalI2cBusEventInit = 0,
    KeloHalI2cBusEventDeinit = 1,
    KeloHalI2cBusEventLock = 2,
    KeloHalI2cBusEventUnlock = 3,
    KeloHalI2cBusEventActivate = 4,
    KeloHalI2cBusEventDeactivate = 5,
} KeloHalI2cBusEvent;

typedef enum : uint8_t {
    KeloHalI2cBusHandleEventActivate = 0,
    KeloHalI2cBusHandleEventDeactivate = 1,
} KeloHalI2cBusHandleEvent;

typedef struct KeloHalI2cBus KeloHalI2cBus;
typedef struct KeloHalI2cBusHandle KeloHalI2cBusHandle;

typedef void (*KeloHalI2cBusEventCallback)(KeloHalI2cBus* bus, KeloHalI2cBusEvent event);
typedef void (*KeloHalI2cBusHandleEventCallback)(const KeloHalI2cBusHandle* handle, KeloHalI2cBusHandleEvent event);

struct KeloHalI2cBus {
    uint32_t i2c;  // the controller's register base
    const KeloHalI2cBusHandle* current_handle;
    KeloHalI2cBusEventCallback callback;
};

struct KeloHalI2cBusHandle {
    KeloHalI2cBus* bus;
    KeloHalI2cBusHandleEventCallback callback;
};

// How a transfer begins: a START, a repeated START after an AwaitRestart, or no condition (the
// continuation of a Pause).
typedef enum : uint8_t {
    KeloHalI2cBeginStart = 0,
    KeloHalI2cBeginRestart = 1,
    KeloHalI2cBeginResume = 2,
} KeloHalI2cBegin;

// How it ends: a STOP, the bus held for a repeated START, or the bus held for a Resume.
typedef enum : uint8_t {
    KeloHalI2cEndStop = 0,
    KeloHalI2cEndAwaitRestart = 1,
    KeloHalI2cEndPause = 2,
} KeloHalI2cEnd;

// The controller's timing for 400 kHz from its 160 MHz kernel clock (PCLK1).
#define KELO_HAL_I2C_TIMING 0x10F02A89u

extern KeloHalI2cBus kelo_hal_i2c_bus_1;
extern const KeloHalI2cBusHandle kelo_hal_i2c_handle_1;

// Start-up: bus Init (its mutex) early; "Init OK" later.
void kelo_hal_i2c_init_early(void);
void kelo_hal_i2c_deinit_early(void);
void kelo_hal_i2c_init(void);

// Takes the bus (waiting without limit) and activates it and the handle; the bus must have no
// current handle. Release: the handle must be current.
void kelo_hal_i2c_acquire(const KeloHalI2cBusHandle* handle);
void kelo_hal_i2c_release(const KeloHalI2cBusHandle* handle);

// One transaction of `size` bytes; true when every byte was moved and the end condition reached.
bool kelo_hal_i2c_tx_ext(const KeloHalI2cBusHandle* handle, uint16_t address, bool ten_bit, const uint8_t* data,
                         size_t size, KeloHalI2cBegin begin, KeloHalI2cEnd end, uint32_t timeout);
bool kelo_hal_i2c_rx_ext(const KeloHalI2cBusHandle* handle, uint16_t address, bool ten_bit, uint8_t* data,
                         size_t size, KeloHalI2cBegin begin, KeloHalI2cEnd end, uint32_t timeout);

// START .. STOP write / read (a zero timeout is a failed check).
bool kelo_hal_i2c_tx(const KeloHalI2cBusHandle* handle, uint8_t address, const uint8_t* data, size_t size,
                     uint32_t timeout);
bool kelo_hal_i2c_rx(const KeloHalI2cBusHandle* handle, uint8_t address, uint8_t* data, size_t size,
                     uint32_t timeout);
// A complete write, then (if it succeeded) a complete read: two STOPs, no repeated START.
bool kelo_hal_i2c_trx(const KeloHalI2cBusHandle* handle, uint8_t address, const uint8_t* tx_data, size_t tx_size,
                      uint8_t* rx_data, size_t rx_size, uint32_t timeout);

// Registers of a device with one-byte register addresses; 16-bit values are sent high byte first.
bool kelo_hal_i2c_read_reg_8(const KeloHalI2cBusHandle* handle, uint8_t address, uint8_t reg, uint8_t* data,
                             uint32_t timeout);
bool kelo_hal_i2c_read_mem(const KeloHalI2cBusHandle* handle, uint8_t address, uint8_t reg, uint8_t* data,
                           size_t length, uint32_t timeout);
bool kelo_hal_i2c_write_reg_8(const KeloHalI2cBusHandle* handle, uint8_t address, uint8_t reg, uint8_t value,
                              uint32_t timeout);
bool kelo_hal_i2c_write_reg_16(const KeloHalI2cBusHandle* handle, uint8_t address, uint8_t reg, uint16_t value,
                               uint32_t timeout);

#ifdef __cplusplus
}
#endif
