// PWR model: the backup domain's write protection (DBPR.DBP), the USB Type-C dead-battery bits and the
// standby pull configuration (kept as written).
#pragma once

#include <array>

#include "access/regs/pwr.h"
#include "bus.h"

namespace sim {

class Pwr : public RegisterBlock {
public:
    Pwr() : RegisterBlock("PWR") {}
    void reset();
    // Writes to the backup domain (RCC_BDCR, RTC, TAMP, backup SRAM) are allowed.
    bool dbp() const { return (r_[regs::pwr::DBPR / 4] & regs::pwr::DBPR_DBP) != 0; }
    uint32_t reg(uint32_t offset) const { return r_[offset / 4]; }

protected:
    uint32_t read_register(uint32_t offset) override;
    void write_register(uint32_t offset, uint32_t value, uint32_t mask) override;

private:
    std::array<uint32_t, 0xA0 / 4> r_{};
};

}  // namespace sim
