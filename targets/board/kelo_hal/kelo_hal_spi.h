// The SPI bus of the back display (SPI1 to the SSD1320 OLED controller): bus and handle records with
// their event callbacks, acquire / release around a group of transfers, and transmission.
//
//   kelo_hal_spi_acquire(&kelo_hal_spi_bus_handle_back_display);    // chip select goes low
//   kelo_hal_spi_bus_tx(&kelo_hal_spi_bus_handle_back_display, frame, 6400, 100);
//   kelo_hal_spi_release(&kelo_hal_spi_bus_handle_back_display);    // chip select goes high
//
// A configuration (KeloHalSpiBusCfg) is applied only while the controller is disabled: the chip
// ignores configuration writes while it is enabled. kelo_hal_spi_configure also serves the front
// display's shift-register SPI2, whose driver owns that controller.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum : uint8_t {
    KeloHalSpiBusEventInit = 0,
    KeloHalSpiBusEventDeinit = 1,
    KeloHalSpiBusEventLock = 2,
    KeloHalSpiBusEventUnlock = 3,
    KeloHalSpiBusEventActivate = 4,
    KeloHalSpiBusEventDeactivate = 5,
} KeloHalSpiBusEvent;

typedef enum : uint8_t {
    KeloHalSpiBusHandleEventInit = 0,
    KeloHalSpiBusHandleEventDeinit = 1,
    KeloHalSpiBusHandleEventActivate = 2,
    KeloHalSpiBusHandleEventDeactivate = 3,
} KeloHalSpiBusHandleEvent;

typedef enum : uint8_t { KeloHalSpiModeSlave = 0, KeloHalSpiModeMaster = 1 } KeloHalSpiMode;
typedef enum : uint8_t {
    KeloHalSpiDirFullDuplex = 0,
    KeloHalSpiDirTxOnly = 1,
    KeloHalSpiDirRxOnly = 2,
    KeloHalSpiDirHalfDuplex = 3,
} KeloHalSpiTransferDir;
typedef enum : uint8_t { KeloHalSpiPolarityLow = 0, KeloHalSpiPolarityHigh = 1 } KeloHalSpiClkPolarity;
typedef enum : uint8_t { KeloHalSpiPhase1Edge = 0, KeloHalSpiPhase2Edge = 1 } KeloHalSpiClkPhase;
typedef enum : uint8_t {
    KeloHalSpiNssSoft = 0,
    KeloHalSpiNssHardInput = 1,
    KeloHalSpiNssHardOutput = 2,
} KeloHalSpiNssMode;
typedef enum : uint8_t { KeloHalSpiMsbFirst = 0, KeloHalSpiLsbFirst = 1 } KeloHalSpiBitOrder;
typedef enum : uint8_t { KeloHalSpiCrcDisable = 0, KeloHalSpiCrcEnable = 1 } KeloHalSpiCrcMode;

typedef struct {
    KeloHalSpiMode mode;
    KeloHalSpiTransferDir transfer_dir;
    uint8_t data_width;  // bits per frame, 4..32
    KeloHalSpiClkPolarity clk_polarity;
    KeloHalSpiClkPhase clk_phase;
    KeloHalSpiNssMode nss_mode;
    uint16_t baud_prescaller;  // the kernel clock's divider: 2, 4, 8 .. 256
    KeloHalSpiBitOrder bit_order;
    KeloHalSpiCrcMode crc_mode;
    uint32_t crc_poly;
} KeloHalSpiBusCfg;

typedef struct KeloHalSpiBus KeloHalSpiBus;
typedef struct KeloHalSpiBusHandle KeloHalSpiBusHandle;

typedef void (*KeloHalSpiBusEventCallback)(KeloHalSpiBus* bus, KeloHalSpiBusEvent event);
typedef void (*KeloHalSpiBusHandleEventCallback)(const KeloHalSpiBusHandle* handle, KeloHalSpiBusHandleEvent event);

struct KeloHalSpiBus {
    uint32_t spi;  // the controller's register base
    KeloHalSpiBusEventCallback callback;
    const KeloHalSpiBusHandle* current_handle;
};

struct KeloHalSpiBusHandle {
    KeloHalSpiBus* bus;
    KeloHalSpiBusHandleEventCallback callback;
    const KeloHalSpiBusCfg* cfg;  // applied at Activate
};

// The back display's preset: master, transmit only, 8-bit frames, mode 3 (clock idle high, sampling
// on the second edge), software chip select, most significant bit first, no CRC. The divider: 16,
// so SCK is 10 MHz from the 160 MHz kernel clock, the SSD1320's fastest serial clock (a 100 ns cycle).
extern const KeloHalSpiBusCfg kelo_hal_spi_preset_back_display;

extern KeloHalSpiBus kelo_hal_spi_bus_1;
extern const KeloHalSpiBusHandle kelo_hal_spi_bus_handle_back_display;

// Start-up: the bus's Init (its mutex) early, the handle's Init (its pins) later; deinit the reverse.
void kelo_hal_spi_config_init_early(void);
void kelo_hal_spi_config_deinit_early(void);
void kelo_hal_spi_config_init(void);

// Bus Lock and Activate, then the handle becomes current and is activated. Release: the reverse; the
// handle must be current.
void kelo_hal_spi_acquire(const KeloHalSpiBusHandle* handle);
void kelo_hal_spi_release(const KeloHalSpiBusHandle* handle);

// Writes `size` bytes as the transmit FIFO takes them and waits for the end of transmission. The
// hardware must finish within `timeout` ms (at most 26000): otherwise the system stops ("SPI transmit
// timeout"). Returns true.
bool kelo_hal_spi_bus_tx(const KeloHalSpiBusHandle* handle, const uint8_t* buffer, size_t size, uint32_t timeout);

// Applies `cfg` to a disabled controller (a failed check when it is enabled).
void kelo_hal_spi_configure(uint32_t spi, const KeloHalSpiBusCfg* cfg);

#ifdef __cplusplus
}
#endif
