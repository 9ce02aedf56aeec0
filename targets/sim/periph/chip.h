// The STM32U5 of the virtual board: its core registers and the peripheral models every board has,
// mapped on the bus at the chip's addresses behind their clock gates. Later models (serial ports,
// buses, pins' GPIO, DMA, SD/MMC...) join here.
//
// Every boot resets the chip as a system reset does (chip_reset, called by the harness); the backup
// domain (RCC_BDCR, RTC, TAMP, backup SRAM) and the reset flags survive it, as on the chip. At process
// start the backup domain is as a device that has run before finds it: the LSE running and clocking
// the RTC, the calendar never set; backup_domain_power_loss() is the first start after its supply was
// lost.
#pragma once

#include "flash.h"
#include "pwr.h"
#include "rcc.h"
#include "rtc.h"
#include "scs.h"
#include "system.h"

namespace sim {

struct Chip {
    Chip();
    SystemControlSpace scs;
    Dwt dwt{scs};
    Dbgmcu dbgmcu;
    Rcc rcc;
    Pwr pwr;
    Rtc rtc;
    Tamp tamp;
    Syscfg syscfg;
    FlashController flash;
    Icache icache;
};

Chip& chip();

// A system reset of the chip (every boot): models, pins, the trace and the violations.
void chip_reset();
// The backup domain's supply is lost: clock selection, RTC, backup registers and backup SRAM.
void backup_domain_power_loss();

}  // namespace sim
