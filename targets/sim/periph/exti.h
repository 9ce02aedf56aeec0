// EXTI model: the sixteen GPIO lines of the extended interrupt and event controller.
//
// Line n carries pin n of the port EXTICR selects (a change of the selection that changes the line's
// level is an edge, as on the chip). An edge whose trigger is selected (RTSR1 rising, FTSR1 falling)
// sets the line's pending bit (RPR1, FPR1) whether or not the line's interrupt is masked: an edge
// while masked stays pending and fires once IMR1 unmasks it. Pending bits are cleared by writing 1.
// The interrupt line EXTIn (IRQ 11 + n) is high while a pending bit of line n is set and IMR1 unmasks
// it. EMR1 sends an event to the core at each selected edge (counted: the core model has no WFE).
#pragma once

#include <array>

#include "access/regs/exti.h"
#include "bus.h"

namespace sim {

class GpioPort;

class Exti : public RegisterBlock {
public:
    Exti() : RegisterBlock("EXTI") {}
    void reset();
    void connect(const std::array<GpioPort*, 10>& ports) { ports_ = ports; }
    // A GPIO pin's digital input changed.
    void input_changed(unsigned port, unsigned line, bool high);
    // Events sent to the core by line `line` since the last reset.
    uint32_t events(unsigned line) const { return events_[line]; }

protected:
    uint32_t read_register(uint32_t offset) override;
    void write_register(uint32_t offset, uint32_t value, uint32_t mask) override;

private:
    void line_changed(unsigned line, bool high);
    void update_interrupts();
    bool selected_input(unsigned line) const;

    std::array<GpioPort*, 10> ports_{};
    uint32_t rtsr_ = 0, ftsr_ = 0, rpr_ = 0, fpr_ = 0, imr_ = 0, emr_ = 0, seccfgr_ = 0, privcfgr_ = 0;
    std::array<uint32_t, 4> exticr_{};
    uint16_t inputs_ = 0;  // the lines' levels
    uint16_t levels_ = 0;  // the interrupt lines EXTI0..15
    std::array<uint32_t, regs::exti::GPIO_LINES> events_{};
};

}  // namespace sim
