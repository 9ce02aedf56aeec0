#include "chip.h"

#include <cstring>

#include "access/regs/cortex_m33.h"
#include "pins.h"
#include "trace.h"

namespace sim {

Chip::Chip() {
    using namespace regs;
    scs.attach(&dwt);
    scs.on_system_reset = [this] { rcc.note_reset(ResetKind::Software); };
    rcc.connect(&pwr, [this] {
        rtc.backup_domain_reset();
        tamp.backup_domain_reset();
    });
    rtc.connect(&pwr, &rcc);
    tamp.connect(&pwr);

    scs.map(0xE000E000, 0x1000);
    dwt.map(dwt::BASE, 0x1000);
    dbgmcu.map(dbgmcu::BASE, 0x400);
    rcc.map(rcc::BASE, rcc::SIZE);
    pwr.map(pwr::BASE, pwr::SIZE, rcc.gate(rcc::AHB3ENR, rcc::AHB3ENR_PWREN));
    rtc.map(rtc::BASE, rtc::SIZE, rcc.gate(rcc::APB3ENR, rcc::APB3ENR_RTCAPBEN));
    tamp.map(tamp::BASE, tamp::SIZE, rcc.gate(rcc::APB3ENR, rcc::APB3ENR_RTCAPBEN));
    syscfg.map(syscfg::BASE, syscfg::SIZE, rcc.gate(rcc::APB3ENR, rcc::APB3ENR_SYSCFGEN));
    flash.map_all(rcc.gate(rcc::AHB1ENR, rcc::AHB1ENR_FLASHEN));
    flash.connect([this] { return icache.enabled(); }, [this](ResetKind kind) { rcc.note_reset(kind); });
    icache.on_emptied = [this] { flash.cache_invalidated(); };
    set_flash_store_handler([](uint32_t address) { chip().flash.plain_store(address); });
    icache.map(icache::BASE, icache::SIZE);

    rcc.note_power_on();
    rcc.backup_domain_running();
}

Chip& chip() {
    static Chip c;
    return c;
}

void chip_reset() {
    Chip& c = chip();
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
}

void backup_domain_power_loss() {
    chip().rcc.backup_domain_reset();
    std::memset(backup_sram_memory(), 0, kBackupSramSize);
}

}  // namespace sim
