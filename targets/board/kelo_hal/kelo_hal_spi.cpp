/*
 * Drives SPI1 as a transmit bus for the back display. A caller acquires a handle, sends with
 * kelo_hal_spi_bus_tx and releases it; acquire takes the bus mutex, turns the clock on and selects
 * the display, and release undoes this in reverse. The bus callback looks after mutex and clock,
 * the handle callback after pins and controller. current_handle links the two: it names the
 * holder, and sending or releasing with another handle stops the system.
 * kelo_hal_spi_config_init_early has to run before the first acquire.
 */
#include "kelo_hal_spi.h"

#include "access/bus_pins.h"
#include "access/reg.h"
#include "access/regs/rcc.h"
#include "access/regs/spi.h"
#include "kelo/core/check.h"
#include "kelo_hal_bus_mutex.h"
#include "kelo_hal_cortex.h"

using namespace regs;

namespace {

// The cycle counter's reach at 160 MHz: 26.8 s.
constexpr uint32_t kTimeoutMaxMs = 26000;

// Handed by address to kelo_hal_bus_mutex_event with each bus event; the code here does not use it
// otherwise.
KeloMutex* g_bus_1_mutex;

// Events the mutex helper reports as handled end there. Of the others, Activate turns the clock on
// and anything else turns it off. The helper shares its event numbers with this enum, hence the
// assertion.
void bus_1_event(KeloHalSpiBus* bus, KeloHalSpiBusEvent event) {
    static_assert(KeloHalSpiBusEventInit == 0 && KeloHalSpiBusEventUnlock == 3, "the bus mutex's events");
    if (event == KeloHalSpiBusEventInit) bus->current_handle = nullptr;
    if (kelo_hal_bus_mutex_event(&g_bus_1_mutex, event)) return;
    // The kernel clock stays at its reset selection, PCLK2 (160 MHz).
    if (event == KeloHalSpiBusEventActivate) {
        reg_set32(rcc::BASE + rcc::APB2ENR, rcc::APB2ENR_SPI1EN);
    } else {
        reg_clear32(rcc::BASE + rcc::APB2ENR, rcc::APB2ENR_SPI1EN);
    }
}

void back_display_event(const KeloHalSpiBusHandle* handle, KeloHalSpiBusHandleEvent event) {
    const uint32_t base = handle->bus->spi;
    switch (event) {
        case KeloHalSpiBusHandleEventInit: bus_pins_back_display_spi(true); break;
        case KeloHalSpiBusHandleEventDeinit: bus_pins_back_display_spi(false); break;
        case KeloHalSpiBusHandleEventActivate:
            // Configuring is allowed only while the controller is disabled, so an enabled one
            // keeps its settings.
            if (!(reg_read32(base + spi::CR1) & spi::CR1_SPE)) kelo_hal_spi_configure(base, handle->cfg);
            reg_set32(base + spi::CR1, spi::CR1_SPE);
            // The transfer can be started only once SPE is set. Chip select falls last, when the
            // clock line already rests at its configured level.
            if (handle->cfg->mode == KeloHalSpiModeMaster) reg_set32(base + spi::CR1, spi::CR1_CSTART);
            bus_pins_back_display_cs(false);
            break;
        case KeloHalSpiBusHandleEventDeactivate:
            // The display is deselected before the controller stops driving the clock. Clearing
            // SPE also lets the next activation configure again.
            bus_pins_back_display_cs(true);
            reg_clear32(base + spi::CR1, spi::CR1_SPE);
            break;
    }
}

// log2 of a power of two from 2 to 256, else 0.
uint32_t divider_bits(uint32_t divider) {
    for (uint32_t bits = 1; bits <= 8; ++bits)
        if (divider == 1u << bits) return bits;
    // Also the answer for 1, 24 or 512, which the caller turns into a failed check.
    return 0;
}

}  // namespace

extern "C" {

// 160 MHz / 16 gives a 10 MHz clock that idles high, with data sampled on the second edge. The
// polynomial is not written while CRC is disabled.
const KeloHalSpiBusCfg kelo_hal_spi_preset_back_display = {
    .mode = KeloHalSpiModeMaster,
    .transfer_dir = KeloHalSpiDirTxOnly,
    .data_width = 8,
    .clk_polarity = KeloHalSpiPolarityHigh,
    .clk_phase = KeloHalSpiPhase2Edge,
    .nss_mode = KeloHalSpiNssSoft,
    .baud_prescaller = 16,
    .bit_order = KeloHalSpiMsbFirst,
    .crc_mode = KeloHalSpiCrcDisable,
    .crc_poly = 7,
};

KeloHalSpiBus kelo_hal_spi_bus_1 = {SPI1_BASE, bus_1_event, nullptr};
const KeloHalSpiBusHandle kelo_hal_spi_bus_handle_back_display = {&kelo_hal_spi_bus_1, back_display_event,
                                                                  &kelo_hal_spi_preset_back_display};

void kelo_hal_spi_config_init_early(void) { kelo_hal_spi_bus_1.callback(&kelo_hal_spi_bus_1, KeloHalSpiBusEventInit); }

void kelo_hal_spi_config_deinit_early(void) {
    // The handle goes first, while its bus is still set up.
    kelo_hal_spi_bus_handle_back_display.callback(&kelo_hal_spi_bus_handle_back_display, KeloHalSpiBusHandleEventDeinit);
    kelo_hal_spi_bus_1.callback(&kelo_hal_spi_bus_1, KeloHalSpiBusEventDeinit);
}

void kelo_hal_spi_config_init(void) {
    kelo_hal_spi_bus_handle_back_display.callback(&kelo_hal_spi_bus_handle_back_display, KeloHalSpiBusHandleEventInit);
}

void kelo_hal_spi_configure(uint32_t base, const KeloHalSpiBusCfg* cfg) {
    kelo_check(cfg != nullptr);
    // The configuration registers are write-protected while SPE is set.
    kelo_check(!(reg_read32(base + spi::CR1) & spi::CR1_SPE));
    const uint32_t divider = divider_bits(cfg->baud_prescaller);
    kelo_check(divider != 0);
    kelo_check(cfg->data_width >= 4 && cfg->data_width <= 32);
    const bool master = cfg->mode == KeloHalSpiModeMaster;
    const uint32_t bits = cfg->data_width - 1u;
    // Both fields are stored one lower than their meaning: 8 data bits become 7, and divider 16,
    // which is 2 to the 4th, becomes 3.
    reg_write32(base + spi::CFG1, spi::CFG1_DSIZE(bits) | spi::CFG1_MBR(divider - 1) |
                                      (cfg->crc_mode == KeloHalSpiCrcEnable ? spi::CFG1_CRCEN | spi::CFG1_CRCSIZE(bits) : 0));
    // The direction goes into COMM as it is, so the enum's values have to match the field's
    // encoding.
    reg_write32(base + spi::CFG2, spi::CFG2_COMM(cfg->transfer_dir) | (master ? spi::CFG2_MASTER : 0) |
                                      (cfg->bit_order == KeloHalSpiLsbFirst ? spi::CFG2_LSBFRST : 0) |
                                      (cfg->clk_phase == KeloHalSpiPhase2Edge ? spi::CFG2_CPHA : 0) |
                                      (cfg->clk_polarity == KeloHalSpiPolarityHigh ? spi::CFG2_CPOL : 0) |
                                      (cfg->nss_mode == KeloHalSpiNssSoft ? spi::CFG2_SSM : 0) |
                                      (cfg->nss_mode == KeloHalSpiNssHardOutput ? spi::CFG2_SSOE : 0));
    if (cfg->crc_mode == KeloHalSpiCrcEnable) reg_write32(base + spi::CRCPOLY, cfg->crc_poly);
    reg_write32(base + spi::CR2, 0);  // no transfer size: the transfer ends when the FIFO is empty (TXC)
    // A master with a software chip select must see itself selected, or the controller faults (MODF).
    if (master && cfg->nss_mode == KeloHalSpiNssSoft) reg_set32(base + spi::CR1, spi::CR1_SSI);
}

void kelo_hal_spi_acquire(const KeloHalSpiBusHandle* handle) {
    kelo_check(handle != nullptr);
    KeloHalSpiBus* bus = handle->bus;
    // The lock comes first, so no other thread is using the bus when its clock and current_handle
    // change. The clock must run before the handle's callback touches SPI registers.
    bus->callback(bus, KeloHalSpiBusEventLock);
    bus->callback(bus, KeloHalSpiBusEventActivate);
    kelo_check(bus->current_handle == nullptr);
    bus->current_handle = handle;
    handle->callback(handle, KeloHalSpiBusHandleEventActivate);
}

void kelo_hal_spi_release(const KeloHalSpiBusHandle* handle) {
    kelo_check(handle != nullptr);
    KeloHalSpiBus* bus = handle->bus;
    kelo_check(bus->current_handle == handle);
    handle->callback(handle, KeloHalSpiBusHandleEventDeactivate);
    // Cleared before the unlock, because the next thread to get the mutex checks that it is null.
    bus->current_handle = nullptr;
    bus->callback(bus, KeloHalSpiBusEventDeactivate);
    bus->callback(bus, KeloHalSpiBusEventUnlock);
}

// Returns only when the last bit has left, and then always true; failures stop the system. The
// time limit covers the whole buffer, not each byte: at 10 MHz, 1000 bytes need at least 0.8 ms.
bool kelo_hal_spi_bus_tx(const KeloHalSpiBusHandle* handle, const uint8_t* buffer, size_t size, uint32_t timeout) {
    kelo_check(handle != nullptr && handle->bus->current_handle == handle);
    kelo_check(buffer != nullptr);
    kelo_check(size > 0);
    // 26000 ms is 4.16 billion cycles at 160 MHz, just within 32 bits.
    kelo_check(timeout <= kTimeoutMaxMs);
    const uint32_t base = handle->bus->spi;
    // The hardware, not the caller, decides how long this takes: a time-out is a hardware fault.
    const KeloHalCortexTimer timer = kelo_hal_cortex_timer_get(timeout * 1000);
    for (size_t i = 0; i < size; ++i) {
        while (!(reg_read32(base + spi::SR) & spi::SR_TXP))
            if (kelo_hal_cortex_timer_is_expired(timer)) kelo_crash("SPI transmit timeout");
        // The access width decides how much enters the FIFO: a byte write adds one 8-bit frame, a
        // word write would add four.
        reg_write8(base + spi::TXDR, buffer[i]);
    }
    // An empty slot in the FIFO is not enough here. Release raises chip select, which must not
    // happen while the last byte is still being shifted out.
    while (!(reg_read32(base + spi::SR) & spi::SR_TXC))
        if (kelo_hal_cortex_timer_is_expired(timer)) kelo_crash("SPI transmit timeout");
    // Nothing here reads received data, so an overrun flag is cleared instead of staying set for
    // the next transfer.
    reg_write32(base + spi::IFCR, spi::IFCR_OVRC);
    return true;
}

}  // extern "C"
