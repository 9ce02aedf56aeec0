/*
 * Turns level changes of GPIO pins into pending bits and interrupt lines. A port reports a pin
 * through input_changed(), which drops pins EXTICR does not select; line_changed() finds the edge
 * and update_interrupts() passes changed lines to the NVIC. Register writes that alter pending or
 * mask bits end in the same update. The ports must be connected before reset() for the start
 * levels to be right.
 */
#include "exti.h"

#include "gpio.h"

namespace sim {

namespace {

using namespace regs::exti;

constexpr uint32_t kGpioLines = (1u << GPIO_LINES) - 1;

}  // namespace

void Exti::reset() {
    rtsr_ = ftsr_ = rpr_ = fpr_ = imr_ = emr_ = seccfgr_ = privcfgr_ = 0;
    exticr_ = {};
    events_ = {};
    inputs_ = 0;
    levels_ = 0;  // the interrupt controller's lines start low at every boot
    // EXTICR is zero by now, so this samples port 0 for every line. A pin already high is then a
    // start level, not a rising edge.
    for (unsigned line = 0; line < GPIO_LINES; ++line)
        if (selected_input(line)) inputs_ = static_cast<uint16_t>(inputs_ | (1u << line));
    update_interrupts();
}

// A line whose port is not connected reads low.
bool Exti::selected_input(unsigned line) const {
    const uint32_t port = exticr_field(line).get(exticr_[line / 4]);
    return port < ports_.size() && ports_[port] != nullptr && ports_[port]->input(line);
}

void Exti::input_changed(unsigned port, unsigned line, bool high) {
    if (line >= GPIO_LINES || exticr_field(line).get(exticr_[line / 4]) != port) return;
    line_changed(line, high);
}

void Exti::line_changed(unsigned line, bool high) {
    const uint32_t bit = 1u << line;
    // inputs_ follows the pin even when no trigger is selected, so a trigger enabled later fires
    // only at the next real edge.
    if (((inputs_ & bit) != 0) == high) return;
    inputs_ = static_cast<uint16_t>(high ? inputs_ | bit : inputs_ & ~bit);
    const bool selected = (high ? rtsr_ : ftsr_) & bit;
    if (!selected) return;
    (high ? rpr_ : fpr_) |= bit;
    if (emr_ & bit) ++events_[line];
    update_interrupts();
}

void Exti::update_interrupts() {
    const auto levels = static_cast<uint16_t>((rpr_ | fpr_) & imr_ & kGpioLines);
    const uint16_t changed = levels ^ levels_;
    levels_ = levels;
    for (unsigned line = 0; line < GPIO_LINES; ++line)
        if (changed & (1u << line)) nvic::set_level(static_cast<int>(EXTI0_IRQ + line), (levels >> line) & 1);
}

uint32_t Exti::read_register(uint32_t offset) {
    switch (offset) {
        case RTSR1: return rtsr_;
        case FTSR1: return ftsr_;
        case SWIER1: return 0;
        case RPR1: return rpr_;
        case FPR1: return fpr_;
        case SECCFGR1: return seccfgr_;
        case PRIVCFGR1: return privcfgr_;
        case IMR1: return imr_;
        case EMR1: return emr_;
        case LOCKR: return 0;
        default:
            if (offset >= EXTICR1 && offset < EXTICR1 + 16) return exticr_[(offset - EXTICR1) / 4];
            return unmodelled_read(offset);
    }
}

void Exti::write_register(uint32_t offset, uint32_t value, uint32_t mask) {
    // Cases that alter rpr_, fpr_ or imr_ break to reach the interrupt update below; the others
    // return.
    switch (offset) {
        case RTSR1: store(rtsr_, value, mask & kGpioLines); return;
        case FTSR1: store(ftsr_, value, mask & kGpioLines); return;
        case SWIER1:
            // A software trigger sets the rising pending bit whatever RTSR1 selects, and counts no
            // event.
            rpr_ |= value & mask & kGpioLines;
            break;
        case RPR1: rpr_ &= ~(value & mask); break;
        case FPR1: fpr_ &= ~(value & mask); break;
        case SECCFGR1: store(seccfgr_, value, mask); return;
        case PRIVCFGR1: store(privcfgr_, value, mask); return;
        case IMR1: store(imr_, value, mask); break;
        case EMR1: store(emr_, value, mask); return;
        default:
            if (offset >= EXTICR1 && offset < EXTICR1 + 16) {
                const uint32_t index = (offset - EXTICR1) / 4;
                for (unsigned field = 0; field < 4; ++field) {
                    const unsigned line = 4 * index + field;
                    const regs::Field f = exticr_field(line);
                    // Fields outside the written byte lanes keep their selection and cause no
                    // edge.
                    if (!(mask & f.mask())) continue;
                    if (f.get(value) >= ports_.size()) {
                        violation("EXTICR selects port %u for line %u, which does not exist: ignored", f.get(value), line);
                        continue;
                    }
                    // Must be stored before selected_input() runs, which reads the port from it.
                    // Any interrupt change is handled inside line_changed(), hence the plain
                    // return.
                    exticr_[index] = (exticr_[index] & ~f.mask()) | (value & f.mask());
                    // The line now follows another pin: a different level is an edge.
                    line_changed(line, selected_input(line));
                }
                return;
            }
            unmodelled_write(offset);
            return;
    }
    update_interrupts();
}

}  // namespace sim
