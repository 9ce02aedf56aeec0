// The STM32U5 of the virtual board: its core registers and the peripheral models every board has,
// mapped on the bus at the chip's addresses behind their clock gates. Later models (buses, pins' GPIO,
// DMA, SD/MMC...) join here.
//
// Every boot resets the chip as a system reset does (chip_reset, called by the harness); the backup
// domain (RCC_BDCR, RTC, TAMP, backup SRAM) and the reset flags survive it, as on the chip. At process
// start the backup domain is as a device that has run before finds it: the LSE running and clocking
// the RTC, the calendar never set; backup_domain_power_loss() is the first start after its supply was
// lost.
#pragma once

#include <array>

#include "exti.h"
#include "flash.h"
#include "gpdma.h"
#include "gpio.h"
#include "i2c.h"
#include "pwr.h"
#include "rcc.h"
#include "rtc.h"
#include "sai.h"
#include "scs.h"
#include "sdmmc.h"
#include "spi.h"
#include "system.h"
#include "usart.h"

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
    Sdmmc sdmmc1{rcc};
    I2c i2c1{1, 55, 56, rcc};
    Spi spi1{1, 59, rcc, &pin('C', 4), &pin('A', 6)};  // the back display: data/command PC4, chip select PA6
    Spi spi2{2, 60, rcc};
    std::array<GpioPort, regs::gpio::PORTS> gpio{GpioPort{'A'}, GpioPort{'B'}, GpioPort{'C'}, GpioPort{'D'},
                                                 GpioPort{'E'}, GpioPort{'F'}, GpioPort{'G'}, GpioPort{'H'},
                                                 GpioPort{'I'}, GpioPort{'J'}};
    Exti exti;
    Gpdma gpdma;
    Sai sai;
    Usart usart1;
    Usart usart2;
    Usart usart3;
    Usart uart4;
    Usart uart5;
    Usart usart6;
    // The six U(S)ARTs by serial id order (USART1, USART2, USART3, UART4, UART5, USART6).
    Usart* usarts[6] = {&usart1, &usart2, &usart3, &uart4, &uart5, &usart6};
};

Chip& chip();

// A system reset of the chip (every boot): models, pins, the trace and the violations.
void chip_reset();
// The backup domain's supply is lost: clock selection, RTC, backup registers and backup SRAM.
void backup_domain_power_loss();

}  // namespace sim
