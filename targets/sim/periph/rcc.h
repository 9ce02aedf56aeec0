// RCC model: peripheral clock enables (the bus gates of every other model), kernel clock selections,
// oscillators with their start-up times and ready interrupts, the backup domain control register,
// the clock-security systems (scriptable failures) and the reset flags.
//
// The system clock is taken as 160 MHz from reset on: the clock tree's set-up is not modelled.
#pragma once

#include <array>
#include <functional>
#include <vector>

#include "access/regs/rcc.h"
#include "bus.h"

namespace sim {

class Pwr;

class Rcc : public RegisterBlock {
public:
    Rcc() : RegisterBlock("RCC") {}

    // A system reset: everything but the backup domain (BDCR) and the reset flags (CSR).
    void reset();
    // Reset of the backup domain's part of the RCC (BDCR): by BDRST or a loss of its supply.
    void backup_domain_reset();
    // Wiring: the power controller (backup-domain write protection) and the rest of the backup
    // domain, reset with BDCR.
    void connect(const Pwr* pwr, std::function<void()> backup_domain_reset);

    // The gate of a clock enable bit (an ENR register and its bit), for Peripheral::map.
    ClockGate gate(uint32_t enr_offset, uint32_t mask) const;
    // A register's value, for models that follow the RCC (kernel clock selections, enables).
    uint32_t reg(uint32_t offset) const { return r_[offset / 4]; }
    // Runs `reset` when the firmware sets `mask` in the reset register at `rstr_offset`.
    void connect_reset(uint32_t rstr_offset, uint32_t mask, std::function<void()> reset);

    // Reset flags the next boot reads in CSR.
    void note_reset(ResetKind kind);
    void note_power_on();

    // Scripting. Start-up times of the crystal oscillators (defaults: HSE 2 ms, LSE 2 s).
    void set_hse_startup(Nanos t) { hse_startup_ = t; }
    void set_lse_startup(Nanos t) { lse_startup_ = t; }
    // The HSE clock fails: with its clock-security system on, HSECSSF rises and holds the NMI line.
    void fail_hse();
    // The LSE crystal glitches (`stops` false: it keeps running) or stops. With its clock-security
    // system on (LSECSSON), LSECSSD is set and the event reaches the tamper interrupt line (IRQ 4).
    void fail_lse(bool stops);
    // A working LSE again (after fail_lse(true)); it starts when LSEON is next set.
    void repair_lse() { lse_dead_ = false; }
    // The backup domain as a device that has run before finds it: LSE running and clocking the RTC.
    void backup_domain_running();

protected:
    uint32_t read_register(uint32_t offset) override;
    void write_register(uint32_t offset, uint32_t value, uint32_t mask) override;

private:
    struct Oscillator {
        uint32_t reg;
        uint32_t on;
        uint32_t ready;
        uint32_t flag;  // CIFR ready flag
        Nanos Rcc::*startup;
        EventId event = 0;
    };

    void switch_oscillators(uint32_t reg, uint32_t before);
    void start(Oscillator& o);
    void update_interrupt();
    uint32_t& r(uint32_t offset) { return r_[offset / 4]; }

    std::array<uint32_t, 0x120 / 4> r_{};
    const Pwr* pwr_ = nullptr;
    std::function<void()> domain_reset_;
    struct ResetLine {
        uint32_t offset;
        uint32_t mask;
        std::function<void()> reset;
    };
    std::vector<ResetLine> reset_lines_;
    Nanos msi_startup_ = 5 * kMicro;
    Nanos hsi_startup_ = 4 * kMicro;
    Nanos hse_startup_ = 2 * kMilli;
    Nanos pll_startup_ = 50 * kMicro;
    Nanos lse_startup_ = 2 * kSecond;
    Nanos lsi_startup_ = 80 * kMicro;
    bool lse_dead_ = false;
    std::array<Oscillator, 7> oscillators_ = {{
        {regs::rcc::CR, regs::rcc::CR_MSISON, regs::rcc::CR_MSISRDY, regs::rcc::CI_MSISRDY, &Rcc::msi_startup_},
        {regs::rcc::CR, regs::rcc::CR_HSION, regs::rcc::CR_HSIRDY, regs::rcc::CI_HSIRDY, &Rcc::hsi_startup_},
        {regs::rcc::CR, regs::rcc::CR_HSI48ON, regs::rcc::CR_HSI48RDY, regs::rcc::CI_HSI48RDY, &Rcc::hsi_startup_},
        {regs::rcc::CR, regs::rcc::CR_HSEON, regs::rcc::CR_HSERDY, regs::rcc::CI_HSERDY, &Rcc::hse_startup_},
        {regs::rcc::CR, regs::rcc::CR_PLL1ON, regs::rcc::CR_PLL1RDY, regs::rcc::CI_PLL1RDY, &Rcc::pll_startup_},
        {regs::rcc::BDCR, regs::rcc::BDCR_LSEON, regs::rcc::BDCR_LSERDY, regs::rcc::CI_LSERDY, &Rcc::lse_startup_},
        {regs::rcc::BDCR, regs::rcc::BDCR_LSION, regs::rcc::BDCR_LSIRDY, regs::rcc::CI_LSIRDY, &Rcc::lsi_startup_},
    }};
};

}  // namespace sim
