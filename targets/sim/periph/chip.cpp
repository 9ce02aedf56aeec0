/*
 * Builds the one chip of the virtual board and brings it to its reset state at each boot. The
 * constructor links the models to each other, maps them on the bus behind their RCC clock bits and
 * ties RCC reset bits to the models' resets. chip_reset() then resets the models in an order that
 * matters, without mapping anything again. What belongs to the backup domain is cleared
 * separately, by backup_domain_power_loss().
 */
#include "chip.h"

#include <cstring>

#include "access/regs/cortex_m33.h"
#include "access/regs/i2c.h"
#include "access/regs/spi.h"
#include "pins.h"
#include "trace.h"

namespace sim {

namespace {

using regs::Field;
namespace r = regs::rcc;

// IRQ, RCC enable/reset bit, kernel clock selection and DMA requests of each U(S)ART.
constexpr Usart::Wiring kUsart1{"USART1", 61, r::APB2ENR, r::APB2ENR_USART1EN, r::APB2RSTR, r::CCIPR1, r::CCIPR1_USART1SEL, 25, 24};
constexpr Usart::Wiring kUsart2{"USART2", 62, r::APB1ENR1, r::APB1ENR1_USART2EN, r::APB1RSTR1, r::CCIPR1, r::CCIPR1_USART2SEL, 27, 26};
constexpr Usart::Wiring kUsart3{"USART3", 63, r::APB1ENR1, r::APB1ENR1_USART3EN, r::APB1RSTR1, r::CCIPR1, r::CCIPR1_USART3SEL, 29, 28};
constexpr Usart::Wiring kUart4{"UART4", 64, r::APB1ENR1, r::APB1ENR1_UART4EN, r::APB1RSTR1, r::CCIPR1, r::CCIPR1_UART4SEL, 31, 30};
constexpr Usart::Wiring kUart5{"UART5", 65, r::APB1ENR1, r::APB1ENR1_UART5EN, r::APB1RSTR1, r::CCIPR1, r::CCIPR1_UART5SEL, 33, 32};
constexpr Usart::Wiring kUsart6{"USART6", 126, r::APB1ENR1, r::APB1ENR1_USART6EN, r::APB1RSTR1, r::CCIPR2, r::CCIPR2_USART6SEL, 122, 121};

}  // namespace

// The callbacks set here keep `this` or references to members, so the chip must stay at one
// address for as long as they can be called.
Chip::Chip()
    : usart1(kUsart1, rcc), usart2(kUsart2, rcc), usart3(kUsart3, rcc), uart4(kUart4, rcc), uart5(kUart5, rcc),
      usart6(kUsart6, rcc) {
    using namespace regs;
    scs.attach(&dwt);
    scs.on_system_reset = [this] { rcc.note_reset(ResetKind::Software); };
    // RTC and TAMP follow the RCC's backup domain reset through this callback, which is why
    // backup_domain_power_loss() does not call them itself.
    rcc.connect(&pwr, [this] {
        rtc.backup_domain_reset();
        tamp.backup_domain_reset();
    });
    rtc.connect(&pwr, &rcc);
    tamp.connect(&pwr);

    // The models mapped without a gate answer at once. The RCC has to be among them, since the
    // firmware turns on the other clocks through it.
    scs.map(0xE000E000, 0x1000);
    dwt.map(dwt::BASE, 0x1000);
    dbgmcu.map(dbgmcu::BASE, 0x400);
    rcc.map(rcc::BASE, rcc::SIZE);
    pwr.map(pwr::BASE, pwr::SIZE, rcc.gate(rcc::AHB3ENR, rcc::AHB3ENR_PWREN));
    rtc.map(rtc::BASE, rtc::SIZE, rcc.gate(rcc::APB3ENR, rcc::APB3ENR_RTCAPBEN));
    // TAMP has no enable bit of its own here: it shares the RTC's.
    tamp.map(tamp::BASE, tamp::SIZE, rcc.gate(rcc::APB3ENR, rcc::APB3ENR_RTCAPBEN));
    syscfg.map(syscfg::BASE, syscfg::SIZE, rcc.gate(rcc::APB3ENR, rcc::APB3ENR_SYSCFGEN));
    flash.map_all(rcc.gate(rcc::AHB1ENR, rcc::AHB1ENR_FLASHEN));
    // The flash asks at each change of its cells whether the cache is on, and the cache reports
    // back when it is emptied. Between the two, the processor may go on reading old flash
    // contents.
    flash.connect([this] { return icache.enabled(); }, [this](ResetKind kind) { rcc.note_reset(kind); });
    icache.on_emptied = [this] { flash.cache_invalidated(); };
    // The handler goes through chip(), so no plain flash store may happen until this constructor
    // has returned: entering chip() again during its own initialisation is undefined.
    set_flash_store_handler([](uint32_t address) { chip().flash.plain_store(address); });
    icache.map(icache::BASE, icache::SIZE);
    sdmmc1.map(SDMMC1_BASE, sdmmc::SIZE, rcc.gate(rcc::AHB2ENR1, rcc::AHB2ENR1_SDMMC1EN));
    rcc.connect_reset(rcc::AHB2RSTR1, rcc::AHB2RSTR1_SDMMC1RST, [this] { sdmmc1.reset(); });
    i2c1.map(I2C1_BASE, i2c::SIZE, rcc.gate(rcc::APB1ENR1, rcc::APB1ENR1_I2C1EN));
    spi1.map(SPI1_BASE, spi::SIZE, rcc.gate(rcc::APB2ENR, rcc::APB2ENR_SPI1EN));
    spi2.map(SPI2_BASE, spi::SIZE, rcc.gate(rcc::APB1ENR1, rcc::APB1ENR1_SPI2EN));
    std::array<GpioPort*, gpio::PORTS> ports{};
    for (uint32_t i = 0; i < gpio::PORTS; ++i) {
        ports[i] = &this->gpio[i];
        this->gpio[i].connect(&exti);
        // Enable bits of the ports are adjacent: port C has i = 2 and uses the port A bit shifted
        // left by 2. The reset register is given the same mask.
        this->gpio[i].map(gpio::port_base(i), gpio::SIZE, rcc.gate(rcc::AHB2ENR1, rcc::AHB2ENR1_GPIOAEN << i));
        rcc.connect_reset(rcc::AHB2RSTR1, rcc::AHB2ENR1_GPIOAEN << i, [this, i] { this->gpio[i].reset(); });
    }
    exti.connect(ports);
    exti.map(exti::BASE, exti::SIZE);
    gpdma.map(gpdma::BASE, gpdma::SIZE, rcc.gate(rcc::AHB1ENR, rcc::AHB1ENR_GPDMA1EN));
    rcc.connect_reset(rcc::AHB1RSTR, rcc::AHB1ENR_GPDMA1EN, [this] { gpdma.reset(); });
    sai.map(sai::BASE, sai::SIZE, rcc.gate(rcc::APB2ENR, rcc::APB2ENR_SAI1EN));
    rcc.connect_reset(rcc::APB2RSTR, rcc::APB2ENR_SAI1EN, [this] { sai.reset(); });
    const uint32_t usart_bases[6] = {USART1_BASE, USART2_BASE, USART3_BASE, UART4_BASE, UART5_BASE, USART6_BASE};
    for (int i = 0; i < 6; ++i) {
        Usart& u = *usarts[i];
        const Usart::Wiring& w = u.wiring();
        u.map(usart_bases[i], usart::SIZE, rcc.gate(w.enable_offset, w.enable_mask));
        // The enable mask serves for the reset register too, so both bits must have the same
        // position in a Wiring entry.
        rcc.connect_reset(w.reset_offset, w.enable_mask, [&u] { u.peripheral_reset(); });
    }

    rcc.note_power_on();
    rcc.backup_domain_running();
}

Chip& chip() {
    static Chip c;
    return c;
}

// Leaves `tamp` and the backup SRAM alone, as they belong to the backup domain, and does not touch
// the bus mappings.
void chip_reset() {
    Chip& c = chip();
    // First, while nothing of the new run is scheduled: their events of the last run are gone, and
    // cancelling the old ids must not reach events of this run.
    c.gpdma.reset();
    c.sai.reset();
    bus::reset();
    trace().clear();
    pins_reset();
    c.scs.reset();
    c.dwt.reset();
    c.dbgmcu.reset();
    c.rcc.reset();
    c.pwr.reset();
    c.rtc.reset();
    c.syscfg.reset();
    c.flash.reset();
    c.icache.reset();
    // EXTI first: the ports' reset levels reach it as the lines' start levels, not as edges.
    c.exti.reset();
    for (GpioPort& port : c.gpio) port.reset();
    // The boot's trace starts from the reset levels (the debug port's pulls are not changes).
    trace().clear();
    pins_restart_trace();
    c.sdmmc1.reset();
    c.i2c1.reset();
    c.spi1.reset();
    c.spi2.reset();
    // A boot calls reset(), whereas the RCC's reset bit calls peripheral_reset().
    for (Usart* u : c.usarts) u->reset();
}

void backup_domain_power_loss() {
    chip().rcc.backup_domain_reset();
    std::memset(backup_sram_memory(), 0, kBackupSramSize);
}

}  // namespace sim
