// SD/MMC host over SDMMC1: bringing the card up (an MMC device first, then an SD card), the card's
// records, block transfers by the controller's internal DMA, and the liveness flag.
//
// The command layer below (command, data path, FIFO) is our own small equivalent of the vendor's SDMMC
// low-layer functions; the log lines keep their names.
#include <string.h>

#include "access/cortex.h"
#include "access/memory_map.h"
#include "access/reg.h"
#include "access/regs/rcc.h"
#include "access/regs/sdmmc.h"
#include "kelo/core/check.h"
#include "kelo/core/event_flag.h"
#include "kelo/core/kernel.h"
#include "kelo/core/log.h"
#include "kelo_hal_cortex.h"
#include "kelo_hal_interrupt.h"
#include "kelo_hal_sdmmc.h"
#include "kelo_hal_sdmmc_i.h"

#define TAG "KeloHalSDMMC"

using namespace regs;
using namespace regs::sdmmc;

namespace {

// ---- Records ----

// The card-specific data register, by the SD physical layer's field names (version 1 layout; version 2
// keeps the fields it has in the same places, with a 22-bit device_size).
struct CardCSDInfo {
    uint8_t csd_struct;
    uint8_t sys_spec_version;
    uint8_t taac;
    uint8_t nsac;
    uint8_t max_bus_clk_frec;
    uint16_t card_comd_classes;
    uint8_t rd_block_len;
    uint8_t part_block_read;
    uint8_t wr_block_misalign;
    uint8_t rd_block_misalign;
    uint8_t dsr_impl;
    uint32_t device_size;
    uint8_t max_rd_current_vdd_min;
    uint8_t max_rd_current_vdd_max;
    uint8_t max_wr_current_vdd_min;
    uint8_t max_wr_current_vdd_max;
    uint8_t device_size_mul;
    uint8_t erase_gr_size;
    uint8_t erase_gr_mul;
    uint8_t wr_protect_gr_size;
    uint8_t wr_protect_gr_enable;
    uint8_t man_defl_ecc;
    uint8_t wr_speed_fact;
    uint8_t max_wr_block_len;
    uint8_t write_block_pa_partial;
    uint8_t content_protect_appli;
    uint8_t file_format_group;
    uint8_t copy_flag;
    uint8_t perm_wr_protect;
    uint8_t temp_wr_protect;
    uint8_t file_format;
    uint8_t ecc;
    uint8_t crc;
};

// The SD status (ACMD13).
struct CardStatus {
    uint8_t data_bus_width;
    uint8_t secured_mode;
    uint16_t card_type;
    uint32_t protected_area_size;
    uint8_t speed_class;
    uint8_t performance_move;
    uint8_t allocation_unit_size;
    uint16_t erase_size;
    uint8_t erase_timeout;
    uint8_t erase_offset;
    uint8_t uhs_speed_grade;
    uint8_t uhs_allocation_unit_size;
    uint8_t video_speed_class;
};

struct SdMmc {
    CardCSDInfo csd;
    CardStatus status;
    KeloHalSdInfo info;
    uint16_t card_rca;
    bool card_alive;
    alignas(4) uint8_t ext_csd[512];
    uint32_t bus_hz;  // SDMMC_CK now
};

enum SdMmcTransfer : uint8_t {
    SdMmcTransferNone = 0,
    SdMmcTransferSingle = 1,
    SdMmcTransferMultiple = 2,
};

struct SdMmcDmaContext {
    uint8_t* rx_buffer;
    uint32_t rx_size;
    const uint8_t* tx_buffer;
    uint32_t tx_size;
    volatile SdMmcTransfer state;
    volatile uint32_t error;  // KeloHalSdError bits of the transfer
    KeloEventFlag* event;     // null: the waiter polls event_flags
    volatile uint32_t event_flags;
};

constexpr uint32_t kEventDone = 1;
constexpr uint32_t kEventError = 2;

MEMORY_MAP_RESET_DATA SdMmc g_sdmmc;
MEMORY_MAP_RESET_DATA SdMmcDmaContext g_dma;
// Blocks of buffers the DMA cannot take directly pass through here.
alignas(4) uint8_t g_bounce[512];

// ---- Constants ----

// PLL1 P, the SDMMC kernel clock, as the board's clock tree sets it.
constexpr uint32_t kKernelClockHz = 100000000;
constexpr uint32_t kIdentificationHz = 400000;
constexpr uint32_t kDefaultSpeedHz = 25000000;  // the card is never switched to High Speed
constexpr uint32_t kMmcHighSpeedHz = 52000000;
constexpr uint32_t kCommandTimeoutUs = 5000 * 1000;
constexpr uint32_t kInitStepTimeoutMs = 5000;
constexpr uint32_t kSupplySettleUs = 135 * 1000;
constexpr uint32_t kOpCondTries = 65535;
constexpr uint32_t kSdOpCondArgument = 0xC1100000;   // HCS, XPC, S18R, 3.2-3.3 V
constexpr uint32_t kMmcOpCondArgument = 0xC0FF8000;  // sector mode, 2.7-3.6 V
constexpr uint32_t kIfCondArgument = 0x1AA;          // 2.7-3.6 V, check pattern 0xAA
constexpr uint32_t kBlockSize = 512;
constexpr uint32_t kBlockSizeLog2 = 9;

// Card status (R1) and OCR bits.
constexpr uint32_t kCardIsLocked = 1u << 25;
constexpr uint32_t kSwitchError = 1u << 7;
constexpr uint32_t kReadyForData = 1u << 8;
constexpr uint32_t kOcrBusy = 1u << 31;
constexpr uint32_t kOcrCcs = 1u << 30;
constexpr uint32_t kCardStateTransfer = SdCardStateTransfer;

constexpr uint32_t kCommandFlags = STAR_CCRCFAIL | STAR_CTIMEOUT | STAR_CMDREND | STAR_CMDSENT | STAR_BUSYD0END;
constexpr uint32_t kDataFlags = STAR_DCRCFAIL | STAR_DTIMEOUT | STAR_TXUNDERR | STAR_RXOVERR | STAR_DATAEND |
                                STAR_DBCKEND | STAR_DABORT | STAR_IDMATE;
constexpr uint32_t kDataErrors = STAR_DCRCFAIL | STAR_DTIMEOUT | STAR_RXOVERR | STAR_TXUNDERR;
constexpr uint32_t kDataInterrupts = STAR_DATAEND | kDataErrors;

// Card status error bits to error bits, in the order the first one found is reported.
struct StatusError {
    uint32_t bit;
    uint32_t error;
};
constexpr StatusError kStatusErrors[] = {
    {1u << 31, KeloHalSdErrorAddrOutOfRange},   {1u << 30, KeloHalSdErrorAddrMisaligned},
    {1u << 29, KeloHalSdErrorBlockLenErr},      {1u << 28, KeloHalSdErrorEraseSeqErr},
    {1u << 27, KeloHalSdErrorBadEraseParam},    {1u << 26, KeloHalSdErrorWriteProtViolation},
    {1u << 24, KeloHalSdErrorLockUnlockFailed}, {1u << 23, KeloHalSdErrorComCrcFailed},
    {1u << 22, KeloHalSdErrorIllegalCmd},       {1u << 21, KeloHalSdErrorCardEccFailed},
    {1u << 20, KeloHalSdErrorCcErr},            {1u << 19, KeloHalSdErrorGeneralUnknownErr},
    {1u << 16, KeloHalSdErrorCidCsdOverwrite},  {1u << 15, KeloHalSdErrorWpEraseSkip},
    {1u << 14, KeloHalSdErrorCardEccDisabled},  {1u << 13, KeloHalSdErrorEraseReset},
    {1u << 3, KeloHalSdErrorAkeSeqErr},
};

// ---- Registers and waits ----

uint32_t sd_read(uint32_t offset) { return reg_read32(SDMMC1_BASE + offset); }
void sd_write(uint32_t offset, uint32_t value) { reg_write32(SDMMC1_BASE + offset, value); }

// Polls the status until (STAR & mask) is non-zero (`set`) or zero; false after `timeout_us`. The cycle
// counter is read every eighth poll only: status reads alone are cheap on the chip, and a run of them
// lets the virtual board skip to the controller's next event.
bool wait_status(uint32_t mask, bool set, uint32_t timeout_us, uint32_t* star) {
    const KeloHalCortexTimer timer = kelo_hal_cortex_timer_get(timeout_us);
    for (uint32_t n = 1;; ++n) {
        *star = sd_read(STAR);
        if (((*star & mask) != 0) == set) return true;
        if (n % 8 == 0 && kelo_hal_cortex_timer_is_expired(timer)) return false;
    }
}

// Runs `done` until it reports true or `timeout_ms` has passed, reading the cycle counter every eighth
// round as wait_status does (waits beyond the counter's range are taken a second at a time).
template <typename Done>
bool within_ms(size_t timeout_ms, Done done) {
    for (size_t elapsed = 0;;) {
        const uint32_t chunk = static_cast<uint32_t>(timeout_ms - elapsed > 1000 ? 1000 : timeout_ms - elapsed);
        const KeloHalCortexTimer timer = kelo_hal_cortex_timer_get(chunk * 1000);
        for (uint32_t n = 1;; ++n) {
            if (done()) return true;
            if (n % 8 == 0 && kelo_hal_cortex_timer_is_expired(timer)) break;
        }
        elapsed += chunk;
        if (elapsed >= timeout_ms) return done();
    }
}

// ---- Command layer ----

enum class Response : uint8_t { None, R1, R1b, R2, R3, R6, R7 };

uint32_t card_status_error(uint32_t status) {
    for (const StatusError& e : kStatusErrors)
        if (status & e.bit) return e.error;
    return KeloHalSdErrorNone;
}

// Sends one command and checks its response; `extra`: CMDR_CMDTRANS (the data path starts with it) or
// CMDR_CMDSTOP (it aborts the data path). Returns KeloHalSdError bits. An R1b command's busy is left to
// the next command, which waits for the command path to be free.
uint32_t command(uint8_t index, uint32_t argument, Response response, uint32_t extra = 0) {
    uint32_t star;
    if (!wait_status(STAR_CPSMACT, false, kCommandTimeoutUs, &star)) return KeloHalSdErrorTimeout;
    sd_write(ICR, kCommandFlags);
    uint32_t wait = CMDR_WAITRESP_SHORT;
    if (response == Response::None) wait = CMDR_WAITRESP_NONE;
    if (response == Response::R2) wait = CMDR_WAITRESP_LONG;
    if (response == Response::R3) wait = CMDR_WAITRESP_SHORT_NOCRC;  // R3 carries no CRC
    sd_write(ARGR, argument);
    sd_write(CMDR, CMDR_CMDINDEX(index) | CMDR_WAITRESP(wait) | CMDR_CPSMEN | extra);
    const uint32_t done = response == Response::None ? STAR_CMDSENT : STAR_CMDREND | STAR_CCRCFAIL | STAR_CTIMEOUT;
    if (!wait_status(done, true, kCommandTimeoutUs, &star)) return KeloHalSdErrorTimeout;
    sd_write(ICR, kCommandFlags & ~STAR_BUSYD0END);
    if (response == Response::None) return KeloHalSdErrorNone;
    if (star & STAR_CTIMEOUT) return KeloHalSdErrorCmdRspTimeout;
    if (star & STAR_CCRCFAIL) return KeloHalSdErrorCmdCrcFail;
    if (response == Response::R2 || response == Response::R3) return KeloHalSdErrorNone;
    if (RESPCMDR_RESPCMD.get(sd_read(RESPCMDR)) != index) return KeloHalSdErrorCmdCrcFail;
    const uint32_t r = sd_read(RESP1R);
    switch (response) {
        case Response::R1:
        case Response::R1b: return card_status_error(r);
        case Response::R6:
            // Status bits 23, 22 and 19 arrive as 15, 14 and 13.
            if (r & (1u << 15)) return KeloHalSdErrorComCrcFailed;
            if (r & (1u << 14)) return KeloHalSdErrorIllegalCmd;
            if (r & (1u << 13)) return KeloHalSdErrorGeneralUnknownErr;
            return KeloHalSdErrorNone;
        default: return KeloHalSdErrorNone;
    }
}

uint32_t response_word(int i) { return sd_read(RESP1R + 4 * static_cast<uint32_t>(i)); }

void read_long_response(uint32_t words[4]) {
    for (int i = 0; i < 4; ++i) words[i] = response_word(i);
}

uint32_t rca_argument() { return static_cast<uint32_t>(g_sdmmc.card_rca) << 16; }

// The longest the card may take to answer a read or to finish programming: SD high and extended
// capacity cards 100 ms and 250 ms (500 ms above 32 GiB); other cards from the CSD's access time
// (TAAC, NSAC) times 100, writes times the write speed factor, within the same limits. Before the
// card is known, the longest of them.
uint32_t card_time_limit_ms(bool write) {
    const KeloHalSdInfo& info = g_sdmmc.info;
    const uint32_t longest = info.logical_block_count > (32u << 21) ? 500 : 250;
    if (info.logical_block_count == 0) return 500;
    if (info.type == KeloHalSdTypeHCXC) return write ? longest : 100;
    static const uint8_t kTenths[16] = {0, 10, 12, 13, 15, 20, 25, 30, 35, 40, 45, 50, 55, 60, 70, 80};
    uint64_t ns = kTenths[g_sdmmc.csd.taac >> 3 & 0xF];
    for (uint32_t unit = g_sdmmc.csd.taac & 7; unit > 0; --unit) ns *= 10;
    ns /= 10;
    ns += 100ull * g_sdmmc.csd.nsac * 1000000000ull / (g_sdmmc.bus_hz ? g_sdmmc.bus_hz : 1);
    ns *= 100;
    if (write) ns <<= g_sdmmc.csd.wr_speed_fact;
    const uint64_t ms = (ns + 999999) / 1000000;
    const uint32_t cap = write ? longest : 100;
    return ms > cap ? cap : ms == 0 ? 1 : static_cast<uint32_t>(ms);
}

// Sets up the data path for a transfer that the next command starts (CMDTRANS).
void configure_data(uint32_t length, uint32_t block_log2, bool to_host) {
    sd_write(DTIMER, kelo_hal_sdmmc_data_timeout(g_sdmmc.bus_hz, !to_host));
    sd_write(DLENR, length);
    sd_write(DCTRL, DCTRL_DBLOCKSIZE(block_log2) | (to_host ? DCTRL_DTDIR : 0));
}

// Reads `count` words of a small transfer through the FIFO, after its command. The words keep the
// FIFO's byte order (first byte on the bus in bits 7..0).
uint32_t read_fifo(uint32_t* words, uint32_t count) {
    uint32_t got = 0;
    const bool ended = within_ms(kInitStepTimeoutMs, [&] {
        const uint32_t star = sd_read(STAR);
        if ((star & STAR_RXFIFOHF) && got + FIFO_WORDS / 2 <= count)
            for (uint32_t i = 0; i < FIFO_WORDS / 2; ++i) words[got++] = sd_read(FIFOR);
        return (star & (kDataErrors | STAR_DATAEND)) != 0;
    });
    if (!ended) {
        KELO_LOG_E(TAG, "SDMMC_ReadFIFO failed with timeout");
        return KeloHalSdErrorTimeout;
    }
    while (!(sd_read(STAR) & STAR_RXFIFOE) && got < count) words[got++] = sd_read(FIFOR);
    const uint32_t star = sd_read(STAR);
    sd_write(ICR, kDataFlags);
    if (star & STAR_DTIMEOUT) return KeloHalSdErrorDataTimeout;
    if (star & STAR_DCRCFAIL) return KeloHalSdErrorDataCrcFail;
    if (star & STAR_RXOVERR) return KeloHalSdErrorRxOverrun;
    return KeloHalSdErrorNone;
}

void words_to_bytes(const uint32_t* words, uint32_t count, uint8_t* bytes) {
    for (uint32_t i = 0; i < count * 4; ++i) bytes[i] = static_cast<uint8_t>(words[i / 4] >> (8 * (i % 4)));
}

// Bits msb..lsb of a 128-bit register held as four words, the first holding bits 127..96.
uint32_t bits128(const uint32_t words[4], unsigned msb, unsigned lsb) {
    uint32_t v = 0;
    for (unsigned bit = msb + 1; bit-- > lsb;) v = v << 1 | (words[3 - bit / 32] >> (bit % 32) & 1);
    return v;
}

void set_bus(uint32_t divider, uint32_t width, uint32_t options) {
    sd_write(CLKCR, CLKCR_CLKDIV(divider) | CLKCR_WIDBUS(width) | options);
    g_sdmmc.bus_hz = divider == 0 ? kKernelClockHz : kKernelClockHz / (2 * divider);
}

// 1-bit bus at 400 kHz, host power on, then the 74 clocks a card needs before its first command.
void low_speed_start() {
    set_bus(kelo_hal_sdmmc_clock_divider(kKernelClockHz, kIdentificationHz), CLKCR_WIDBUS_1, CLKCR_HWFC_EN);
    sd_write(POWER, POWER_PWRCTRL(POWER_PWRCTRL_ON));
    kelo_hal_cortex_delay_us(74000000 / g_sdmmc.bus_hz);
}

// ---- Card records ----

void decode_csd(const uint32_t w[4]) {
    CardCSDInfo& c = g_sdmmc.csd;
    c.csd_struct = static_cast<uint8_t>(bits128(w, 127, 126));
    c.sys_spec_version = static_cast<uint8_t>(bits128(w, 125, 122));
    c.taac = static_cast<uint8_t>(bits128(w, 119, 112));
    c.nsac = static_cast<uint8_t>(bits128(w, 111, 104));
    c.max_bus_clk_frec = static_cast<uint8_t>(bits128(w, 103, 96));
    c.card_comd_classes = static_cast<uint16_t>(bits128(w, 95, 84));
    c.rd_block_len = static_cast<uint8_t>(bits128(w, 83, 80));
    c.part_block_read = static_cast<uint8_t>(bits128(w, 79, 79));
    c.wr_block_misalign = static_cast<uint8_t>(bits128(w, 78, 78));
    c.rd_block_misalign = static_cast<uint8_t>(bits128(w, 77, 77));
    c.dsr_impl = static_cast<uint8_t>(bits128(w, 76, 76));
    const bool v2 = g_sdmmc.info.type == KeloHalSdTypeHCXC;
    if (v2) {
        c.device_size = bits128(w, 69, 48);
    } else {
        c.device_size = bits128(w, 73, 62);
        c.max_rd_current_vdd_min = static_cast<uint8_t>(bits128(w, 61, 59));
        c.max_rd_current_vdd_max = static_cast<uint8_t>(bits128(w, 58, 56));
        c.max_wr_current_vdd_min = static_cast<uint8_t>(bits128(w, 55, 53));
        c.max_wr_current_vdd_max = static_cast<uint8_t>(bits128(w, 52, 50));
        c.device_size_mul = static_cast<uint8_t>(bits128(w, 49, 47));
    }
    c.erase_gr_size = static_cast<uint8_t>(bits128(w, 46, 46));
    c.erase_gr_mul = static_cast<uint8_t>(bits128(w, 45, 39));
    c.wr_protect_gr_size = static_cast<uint8_t>(bits128(w, 38, 32));
    c.wr_protect_gr_enable = static_cast<uint8_t>(bits128(w, 31, 31));
    c.man_defl_ecc = static_cast<uint8_t>(bits128(w, 30, 29));
    c.wr_speed_fact = static_cast<uint8_t>(bits128(w, 28, 26));
    c.max_wr_block_len = static_cast<uint8_t>(bits128(w, 25, 22));
    c.write_block_pa_partial = static_cast<uint8_t>(bits128(w, 21, 21));
    c.content_protect_appli = static_cast<uint8_t>(bits128(w, 16, 16));
    c.file_format_group = static_cast<uint8_t>(bits128(w, 15, 15));
    c.copy_flag = static_cast<uint8_t>(bits128(w, 14, 14));
    c.perm_wr_protect = static_cast<uint8_t>(bits128(w, 13, 13));
    c.temp_wr_protect = static_cast<uint8_t>(bits128(w, 12, 12));
    c.file_format = static_cast<uint8_t>(bits128(w, 11, 10));
    c.ecc = static_cast<uint8_t>(bits128(w, 9, 8));
    c.crc = static_cast<uint8_t>(bits128(w, 7, 1));

    uint64_t blocks;
    switch (g_sdmmc.info.type) {
        case KeloHalSdTypeHCXC: blocks = (static_cast<uint64_t>(c.device_size) + 1) * 1024; break;
        case KeloHalSdTypeMMCHighCapacity:
            blocks = static_cast<uint32_t>(g_sdmmc.ext_csd[212]) | static_cast<uint32_t>(g_sdmmc.ext_csd[213]) << 8 |
                     static_cast<uint32_t>(g_sdmmc.ext_csd[214]) << 16 | static_cast<uint32_t>(g_sdmmc.ext_csd[215]) << 24;
            break;
        default:
            blocks = ((static_cast<uint64_t>(c.device_size) + 1) << (c.device_size_mul + 2) << c.rd_block_len) / kBlockSize;
    }
    g_sdmmc.info.logical_block_count = blocks > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(blocks);
    g_sdmmc.info.logical_block_size = kBlockSize;
}

void decode_cid(const uint32_t w[4]) {
    KeloHalSdInfo& info = g_sdmmc.info;
    info.manufacturer_id = static_cast<uint8_t>(bits128(w, 127, 120));
    info.oem_id[0] = static_cast<char>(bits128(w, 119, 112));
    info.oem_id[1] = static_cast<char>(bits128(w, 111, 104));
    info.oem_id[2] = 0;
    for (unsigned i = 0; i < 5; ++i) info.product_name[i] = static_cast<char>(bits128(w, 103 - 8 * i, 96 - 8 * i));
    info.product_name[5] = 0;
    info.product_revision_major = static_cast<uint8_t>(bits128(w, 63, 60));
    info.product_revision_minor = static_cast<uint8_t>(bits128(w, 59, 56));
    info.product_serial_number = bits128(w, 55, 24);
    info.manufacturing_month = static_cast<uint8_t>(bits128(w, 11, 8));
    info.manufacturing_year = static_cast<uint16_t>(bits128(w, 19, 12) + 2000);
}

void decode_sd_status(const uint8_t s[64]) {
    CardStatus& c = g_sdmmc.status;
    c.data_bus_width = s[0] >> 6;
    c.secured_mode = s[0] >> 5 & 1;
    c.card_type = static_cast<uint16_t>(s[2] << 8 | s[3]);
    c.protected_area_size = static_cast<uint32_t>(s[4]) << 24 | static_cast<uint32_t>(s[5]) << 16 | s[6] << 8 | s[7];
    c.speed_class = s[8];
    c.performance_move = s[9];
    c.allocation_unit_size = s[10] >> 4;
    c.erase_size = static_cast<uint16_t>(s[11] << 8 | s[12]);
    c.erase_timeout = s[13] >> 2;
    c.erase_offset = s[13] & 3;
    c.uhs_speed_grade = s[14] >> 4;
    c.uhs_allocation_unit_size = s[14] & 0xF;
    c.video_speed_class = s[15];
}

// ---- SD card sequence ----

uint32_t sd_power_on() {
    uint32_t error = command(0, 0, Response::None);
    if (error) return error;
    if (command(8, kIfCondArgument, Response::R7) != KeloHalSdErrorNone) {
        KELO_LOG_D(TAG, "No response to CMD8, assume SD card v1.x");
        g_sdmmc.info.version = KeloHalSdVersion1;
        error = command(0, 0, Response::None);
        if (error) return error;
    } else {
        KELO_LOG_D(TAG, "Response to CMD8, assume SD card v2.x");
        g_sdmmc.info.version = KeloHalSdVersion2;
        if (command(55, 0, Response::R1) != KeloHalSdErrorNone) return KeloHalSdErrorUnsupportedFeature;
    }
    for (uint32_t tries = 0;; ++tries) {
        if (tries == kOpCondTries) return KeloHalSdErrorInvalidVoltRange;
        error = command(55, 0, Response::R1);
        if (error) return error;
        if (command(41, kSdOpCondArgument, Response::R3) != KeloHalSdErrorNone) return KeloHalSdErrorUnsupportedFeature;
        const uint32_t ocr = sd_read(RESP1R);
        if (ocr & kOcrBusy) {
            g_sdmmc.info.type = (ocr & kOcrCcs) ? KeloHalSdTypeHCXC : KeloHalSdTypeSC;
            return KeloHalSdErrorNone;
        }
    }
}

uint32_t sd_identify() {
    if (POWER_PWRCTRL.get(sd_read(POWER)) != POWER_PWRCTRL_ON) return KeloHalSdErrorRequestNotApplicable;
    uint32_t cid[4], csd[4];
    uint32_t error = command(2, 0, Response::R2);
    if (error) return error;
    read_long_response(cid);
    g_sdmmc.card_rca = 0;
    const bool addressed = within_ms(kInitStepTimeoutMs, [&] {
        error = command(3, 0, Response::R6);
        if (error == KeloHalSdErrorNone) g_sdmmc.card_rca = static_cast<uint16_t>(sd_read(RESP1R) >> 16);
        return error != KeloHalSdErrorNone || g_sdmmc.card_rca != 0;
    });
    if (error) return error;
    if (!addressed) return KeloHalSdErrorTimeout;
    error = command(9, rca_argument(), Response::R2);
    if (error) return error;
    read_long_response(csd);
    decode_csd(csd);
    decode_cid(cid);
    return command(7, rca_argument(), Response::R1b);
}

// The 64-byte SD status (ACMD13), at a block length of 64.
uint32_t sd_send_status() {
    if (sd_read(RESP1R) & kCardIsLocked) return KeloHalSdErrorLockUnlockFailed;
    uint32_t error = command(16, 64, Response::R1);
    if (error) return error;
    error = command(55, rca_argument(), Response::R1);
    if (error) return error;
    configure_data(64, 6, true);
    error = command(13, 0, Response::R1, CMDR_CMDTRANS);
    if (error) return error;
    uint32_t words[16] = {};
    error = read_fifo(words, 16);
    if (error) return error;
    uint8_t bytes[64];
    words_to_bytes(words, 16, bytes);
    decode_sd_status(bytes);
    return KeloHalSdErrorNone;
}

uint32_t sd_wide_bus_enable() {
    if (sd_read(RESP1R) & kCardIsLocked) {
        KELO_LOG_E(TAG, "SD Card unlock failed");
        return KeloHalSdErrorLockUnlockFailed;
    }
    uint32_t error = command(16, 8, Response::R1);
    if (error) return error;
    error = command(55, rca_argument(), Response::R1);
    if (error) return error;
    configure_data(8, 3, true);
    error = command(51, 0, Response::R1, CMDR_CMDTRANS);
    if (error) return error;
    uint32_t words[2] = {};
    error = read_fifo(words, 2);
    if (error == KeloHalSdErrorDataTimeout) KELO_LOG_E(TAG, "SDTIMEOUT");
    if (error == KeloHalSdErrorDataCrcFail) KELO_LOG_E(TAG, "SDCRCFAIL");
    if (error == KeloHalSdErrorRxOverrun) KELO_LOG_E(TAG, "SDRXOVERR");
    if (error) return error;
    uint8_t scr[8];
    words_to_bytes(words, 2, scr);
    if ((scr[1] & 0x4) == 0) return KeloHalSdErrorRequestNotApplicable;  // SD_BUS_WIDTHS offers no 4 bits
    error = command(55, rca_argument(), Response::R1);
    if (error) return error;
    return command(6, 2, Response::R1);
}

// Polls SEND_STATUS until the card is in the transfer state; false when it does not get there within
// `timeout_ms` or stops answering.
bool wait_transfer_state(size_t timeout_ms, bool* answered) {
    *answered = true;
    return within_ms(timeout_ms, [answered] {
        if (command(13, rca_argument(), Response::R1) != KeloHalSdErrorNone) {
            *answered = false;
            return true;
        }
        return (sd_read(RESP1R) >> 9 & 0xF) == kCardStateTransfer;
    }) && *answered;
}

// The first steps of either sequence: low-speed start, power-on, identification and the block length;
// a failing step logs "<its name> failed with error 0x...", then `failed`.
bool power_on_and_identify(uint32_t (*power_on)(), const char* power_on_name, uint32_t (*identify)(),
                           const char* identify_name, const char* failed) {
    low_speed_start();
    const char* step = power_on_name;
    uint32_t error = power_on();
    if (!error) {
        step = identify_name;
        error = identify();
    }
    if (!error) {
        step = "SDMMC_CmdBlockLength";
        error = command(16, kBlockSize, Response::R1);
    }
    if (!error) return true;
    KELO_LOG_E(TAG, "%s failed with error 0x%08lx", step, static_cast<unsigned long>(error));
    KELO_LOG_E(TAG, "%s", failed);
    return false;
}

bool sd_sequence() {
    if (!power_on_and_identify(sd_power_on, "sdmmc_power_on", sd_identify, "sdmmc_init_card", "sdmmc_init_card failed"))
        return false;

    uint32_t error = sd_send_status();
    if (error) {
        KELO_LOG_E(TAG, "sdmmc_send_status_command failed with error 0x%08lx", static_cast<unsigned long>(error));
    } else if ((error = command(16, kBlockSize, Response::R1)) != KeloHalSdErrorNone) {
        KELO_LOG_E(TAG, "SDMMC_CmdBlockLength failed with error 0x%08lx", static_cast<unsigned long>(error));
    }
    if (error) {
        KELO_LOG_E(TAG, "sd_mmc_get_card_status failed");
        return false;
    }

    KeloHalSdInfo& info = g_sdmmc.info;
    if (info.type == KeloHalSdTypeHCXC)
        info.speed = g_sdmmc.status.uhs_speed_grade || g_sdmmc.status.uhs_allocation_unit_size ? KeloHalSdSpeedUltraHigh
                                                                                                : KeloHalSdSpeedHigh;
    else
        info.speed = KeloHalSdSpeedNormal;

    error = sd_wide_bus_enable();
    if (error) KELO_LOG_E(TAG, "sdmmc_wide_bus_enable failed with error 0x%08lx", static_cast<unsigned long>(error));
    // Whatever the speed the card reports, it runs at Default Speed until switched (which this driver
    // never does): the bus clock stays within 25 MHz.
    set_bus(kelo_hal_sdmmc_clock_divider(kKernelClockHz, kDefaultSpeedHz), CLKCR_WIDBUS_4,
            CLKCR_PWRSAV | CLKCR_HWFC_EN);
    const uint32_t blocklen = command(16, kBlockSize, Response::R1);
    if (error || blocklen) {
        KELO_LOG_E(TAG, "sdmmc_config_wide_bus_operation failed");
        return false;
    }

    bool answered;
    if (!wait_transfer_state(kInitStepTimeoutMs, &answered)) {
        if (!answered) KELO_LOG_E(TAG, "sdmmc_get_card_state failed");
        KELO_LOG_E(TAG, "sdmmc_wait_for_transfer_state failed");
        return false;
    }
    return true;
}

// ---- MMC sequence ----

constexpr uint32_t kExtCsdBusWidth = 183;
constexpr uint32_t kExtCsdHsTiming = 185;
constexpr uint32_t kExtCsdPowerClass = 187;
constexpr uint32_t kExtCsdDeviceType = 196;
constexpr uint32_t kExtCsdPowerClass52 = 202;
constexpr uint32_t kExtCsdPowerClass26 = 203;
constexpr uint32_t kExtCsdPowerClassDdr52 = 239;
constexpr uint8_t kDeviceTypeHighSpeed52 = 1u << 1;
constexpr uint8_t kDeviceTypeDdr52 = 1u << 2;

uint32_t mmc_read_ext_csd() {
    configure_data(sizeof g_sdmmc.ext_csd, kBlockSizeLog2, true);
    uint32_t error = command(8, 0, Response::R1, CMDR_CMDTRANS);
    if (error) return error;
    uint32_t words[128] = {};
    error = read_fifo(words, 128);
    if (error) return error;
    words_to_bytes(words, 128, g_sdmmc.ext_csd);
    return KeloHalSdErrorNone;
}

// SWITCH (write one byte of the extended CSD), then status polls until the device is ready for data.
uint32_t mmc_switch(uint32_t argument, uint32_t switch_error) {
    uint32_t error = command(6, argument, Response::R1b);
    if (error) return error;
    for (uint32_t polls = 0;; ++polls) {
        if (polls == kOpCondTries) return KeloHalSdErrorTimeout;
        error = command(13, rca_argument(), Response::R1);
        if (error) return error;
        const uint32_t status = sd_read(RESP1R);
        if (status & kSwitchError) return switch_error;
        if (status & kReadyForData) return KeloHalSdErrorNone;
    }
}

// Moves the device to the power class it asks for at the 4-bit width and the given speed.
uint32_t mmc_update_power_class(uint32_t class_byte) {
    const uint8_t wanted = g_sdmmc.ext_csd[class_byte] & 0xF;  // low nibble: 4-bit bus
    if ((g_sdmmc.ext_csd[kExtCsdPowerClass] & 0xF) == wanted) return KeloHalSdErrorNone;
    uint32_t error = mmc_switch(0x03000000 | kExtCsdPowerClass << 16 | static_cast<uint32_t>(wanted) << 8,
                                KeloHalSdErrorGeneralUnknownErr);
    if (error) return error;
    return mmc_read_ext_csd();
}

uint32_t mmc_power_on() {
    uint32_t error = command(0, 0, Response::None);
    if (error) return error;
    for (uint32_t tries = 0;; ++tries) {
        if (tries == kOpCondTries) return KeloHalSdErrorInvalidVoltRange;
        if (command(1, kMmcOpCondArgument, Response::R3) != KeloHalSdErrorNone) return KeloHalSdErrorUnsupportedFeature;
        const uint32_t ocr = sd_read(RESP1R);
        if (ocr & kOcrBusy) {
            if ((ocr >> 24) == 0xC0) {
                KELO_LOG_D(TAG, "Found high capacity MMC");
                g_sdmmc.info.type = KeloHalSdTypeMMCHighCapacity;
            } else {
                KELO_LOG_D(TAG, "Found low capacity MMC");
                g_sdmmc.info.type = KeloHalSdTypeMMCLowCapacity;
            }
            return KeloHalSdErrorNone;
        }
    }
}

uint32_t mmc_identify() {
    if (POWER_PWRCTRL.get(sd_read(POWER)) != POWER_PWRCTRL_ON) return KeloHalSdErrorRequestNotApplicable;
    uint32_t cid[4], csd[4];
    uint32_t error = command(2, 0, Response::R2);
    if (error) return error;
    read_long_response(cid);
    g_sdmmc.card_rca = 2;  // an MMC device takes the address the host gives it
    if ((error = command(3, rca_argument(), Response::R1)) != KeloHalSdErrorNone) return error;
    if ((error = command(9, rca_argument(), Response::R2)) != KeloHalSdErrorNone) return error;
    read_long_response(csd);
    if ((error = command(7, rca_argument(), Response::R1b)) != KeloHalSdErrorNone) return error;
    if ((error = command(13, rca_argument(), Response::R1)) != KeloHalSdErrorNone) return error;
    if ((error = mmc_read_ext_csd()) != KeloHalSdErrorNone) return error;
    decode_csd(csd);
    decode_cid(cid);
    return command(13, rca_argument(), Response::R1);
}

bool mmc_wide_bus() {
    uint32_t error = mmc_update_power_class(kExtCsdPowerClass26);
    if (!error) error = mmc_switch(0x03000000 | kExtCsdBusWidth << 16 | 1u << 8, KeloHalSdErrorGeneralUnknownErr);
    if (error) {
        KELO_LOG_E(TAG, "sdmmc_mmc_wide_bus_mode failed");
        return false;
    }
    set_bus(kelo_hal_sdmmc_clock_divider(kKernelClockHz, kDefaultSpeedHz), CLKCR_WIDBUS_4,
            CLKCR_PWRSAV | CLKCR_HWFC_EN);
    return true;
}

bool mmc_speed() {
    const uint8_t device_type = g_sdmmc.ext_csd[kExtCsdDeviceType];
    uint32_t error = KeloHalSdErrorNone;
    if (device_type & (kDeviceTypeHighSpeed52 | kDeviceTypeDdr52)) {
        const bool ddr = (device_type & kDeviceTypeDdr52) != 0;
        error = mmc_update_power_class(kExtCsdPowerClass52);
        if (!error)
            error = mmc_switch(0x03000000 | kExtCsdHsTiming << 16 | 1u << 8, KeloHalSdErrorUnsupportedFeature);
        if (!error) {
            const uint32_t divider = kelo_hal_sdmmc_clock_divider(kKernelClockHz, kMmcHighSpeedHz);
            set_bus(divider, CLKCR_WIDBUS_4, CLKCR_PWRSAV | CLKCR_HWFC_EN);
            if (ddr && divider != 0) {
                error = mmc_update_power_class(kExtCsdPowerClassDdr52);
                if (!error)
                    error = mmc_switch(0x03000000 | kExtCsdBusWidth << 16 | 5u << 8, KeloHalSdErrorGeneralUnknownErr);
                if (!error) set_bus(divider, CLKCR_WIDBUS_4, CLKCR_PWRSAV | CLKCR_HWFC_EN | CLKCR_DDR);
            }
        }
    }
    bool answered;
    if (!error && !wait_transfer_state(kInitStepTimeoutMs, &answered)) error = KeloHalSdErrorTimeout;
    if (error) {
        KELO_LOG_E(TAG, "sdmmc_mmc_config_speed_bus_mode failed");
        return false;
    }
    return true;
}

bool mmc_sequence() {
    return power_on_and_identify(mmc_power_on, "sdmmc_mmc_power_on", mmc_identify, "sdmmc_mmc_init_card",
                                 "sdmmc_init_mmc failed") &&
           mmc_wide_bus() && mmc_speed();
}

// ---- Block transfers ----

void signal(SdMmcDmaContext* context, uint32_t bits) {
    if (bits == 0) return;
    if (context->event != nullptr)
        kelo_event_flag_set(context->event, bits);
    else
        context->event_flags = context->event_flags | bits;
}

void mask_data_interrupts() { sd_write(MASKR, sd_read(MASKR) & ~kDataInterrupts); }

void sdmmc_isr(void* arg) {
    SdMmcDmaContext* context = static_cast<SdMmcDmaContext*>(arg);
    const uint32_t star = sd_read(STAR);
    uint32_t bits = 0;
    if (star & STAR_DATAEND) {
        sd_write(ICR, STAR_DATAEND);
        mask_data_interrupts();
        if (context->state != SdMmcTransferNone) {
            sd_write(DCTRL, 0);
            sd_write(IDMACTRLR, 0);
            if (context->state == SdMmcTransferMultiple) {
                const uint32_t error = command(12, 0, Response::R1b);
                if (error) {
                    context->error = context->error | error;
                    bits |= kEventError;
                }
            }
            sd_write(ICR, kDataFlags);
            bits |= kEventDone;
            context->state = SdMmcTransferNone;
        }
    } else if (star & kDataErrors) {
        uint32_t error = 0;
        if (star & STAR_DCRCFAIL) error |= KeloHalSdErrorDataCrcFail;
        if (star & STAR_DTIMEOUT) error |= KeloHalSdErrorDataTimeout;
        if (star & STAR_RXOVERR) error |= KeloHalSdErrorRxOverrun;
        if (star & STAR_TXUNDERR) error |= KeloHalSdErrorTxUnderrun;
        sd_write(ICR, kDataFlags);
        mask_data_interrupts();
        // A multiple-block command is still running on the card: stop it. (A single-block one has
        // ended; a stop would be an illegal command that only adds a false "no response".)
        if (context->state == SdMmcTransferMultiple) error |= command(12, 0, Response::R1b, CMDR_CMDSTOP);
        context->error = context->error | error;
        if (context->state != SdMmcTransferNone && context->error) {
            sd_write(IDMACTRLR, 0);
            context->state = SdMmcTransferNone;
            bits |= kEventError;
        }
    }
    signal(context, bits);
}

// Waits for the interrupt's verdict: the event bits, or 0 after `timeout_ms`.
uint32_t wait_event(size_t timeout_ms) {
    if (g_dma.event != nullptr) {
        const uint32_t r = kelo_event_flag_wait(g_dma.event, kEventDone | kEventError, KeloFlagWaitAny,
                                                static_cast<uint32_t>(timeout_ms));
        return (r & KeloFlagError) ? 0 : r & (kEventDone | kEventError);
    }
    uint32_t bits = 0;
    within_ms(timeout_ms, [&bits] {
        bits = g_dma.event_flags & (kEventDone | kEventError);
        if (bits == 0) sd_read(STAR);  // the interrupt sets them: poll the controller meanwhile
        return bits != 0;
    });
    cortex_disable_irq();
    g_dma.event_flags = g_dma.event_flags & ~bits;
    cortex_enable_irq();
    return bits;
}

// One DMA operation of `count` blocks at `buffer` (4-byte aligned, reachable by the DMA).
bool dma_transfer(bool write, uint8_t* buffer, uint32_t address, uint32_t count, size_t timeout_ms) {
    if (reinterpret_cast<uintptr_t>(buffer) % 4 != 0)
        kelo_crash(write ? "sdmmc_write_blocks_dma: data pointer is not aligned"
                         : "sdmmc_read_blocks_dma: data pointer is not aligned");
    const unsigned long blocks = count;
    const unsigned long at = address;
    if (g_dma.event != nullptr) kelo_event_flag_clear(g_dma.event, kEventDone | kEventError);
    g_dma.event_flags = 0;
    g_dma.error = 0;
    g_dma.state = count > 1 ? SdMmcTransferMultiple : SdMmcTransferSingle;
    g_dma.rx_buffer = write ? nullptr : buffer;
    g_dma.rx_size = write ? 0 : count * kBlockSize;
    g_dma.tx_buffer = write ? buffer : nullptr;
    g_dma.tx_size = write ? count * kBlockSize : 0;

    configure_data(count * kBlockSize, kBlockSizeLog2, !write);
    sd_write(IDMABASER, reg_bus_address(buffer));
    sd_write(IDMACTRLR, IDMACTRLR_IDMAEN);
    const bool block_addressed =
        g_sdmmc.info.type == KeloHalSdTypeHCXC || g_sdmmc.info.type == KeloHalSdTypeMMCHighCapacity;
    const uint32_t argument = block_addressed ? address : address * kBlockSize;
    const uint8_t index = write ? (count > 1 ? 25 : 24) : (count > 1 ? 18 : 17);
    const uint32_t error = command(index, argument, Response::R1, CMDR_CMDTRANS);
    if (error) {
        g_dma.state = SdMmcTransferNone;
        if (write) {
            KELO_LOG_E(TAG, "sdmmc_write_blocks_dma failed with error 0x%08lx", static_cast<unsigned long>(error));
            KELO_LOG_E(TAG, "sdmmc_write_blocks_dma call failed for %lu blocks at 0x%08lx", blocks, at);
        } else {
            KELO_LOG_E(TAG, "SDMMC_CmdReadSingle/MultiBlock failed with error 0x%08lx", static_cast<unsigned long>(error));
            KELO_LOG_E(TAG, "sdmmc_read_blocks_dma call failed for %lu blocks at 0x%08lx", blocks, at);
        }
        return false;
    }
    sd_write(MASKR, sd_read(MASKR) | kDataInterrupts);

    const uint32_t bits = wait_event(timeout_ms);
    if (bits == 0) {
        KELO_LOG_E(TAG, "DMA operation timeout for %lu blocks at 0x%08lx", blocks, at);
        return false;
    }
    // An error wins over a completion reported with it (a failed stop after the data).
    if (bits & kEventError) {
        KELO_LOG_E(TAG, "DMA operation error 0x%08lx for %lu blocks at 0x%08lx", static_cast<unsigned long>(g_dma.error),
                   blocks, at);
        return false;
    }
    // The card must be back in the transfer state before the next command: programming ends within
    // the time limit, in milliseconds.
    bool answered;
    if (!wait_transfer_state(timeout_ms, &answered)) {
        KELO_LOG_E(TAG, "sdmmc_wait_for_transfer_state failed after DMA for %lu blocks at 0x%08lx", blocks, at);
        return false;
    }
    return true;
}

void end_transfers(bool failed) {
    mask_data_interrupts();
    if (failed) {
        g_dma.state = SdMmcTransferNone;
        // A data path left running (the DMA stopped) is aborted, so the next transfer can set it up.
        if (sd_read(STAR) & STAR_DPSMACT) command(12, 0, Response::R1b, CMDR_CMDSTOP);
        sd_write(IDMACTRLR, 0);
    }
    sd_write(ICR, kDataFlags);
    kelo_hal_interrupt_set_isr(KeloHalInterruptIdSdMmc1, nullptr, nullptr);
    if (failed) g_sdmmc.card_alive = false;
}

bool transfer_blocks(bool write, uint8_t* buffer, uint32_t address, uint32_t count, size_t timeout_ms) {
    if (count == 0) return true;
    const uint32_t total = g_sdmmc.info.logical_block_count;
    if (count > total || address > total - count) {
        KELO_LOG_E(TAG, "Address out of range");
        return false;
    }
    mask_data_interrupts();
    sd_write(ICR, kDataFlags);
    kelo_hal_interrupt_set_isr(KeloHalInterruptIdSdMmc1, sdmmc_isr, &g_dma);
    while (count > 0) {
        // Aligned memory the DMA reaches moves in one operation; anything else a block at a time
        // through the bounce buffer.
        const bool direct = reinterpret_cast<uintptr_t>(buffer) % 4 == 0 &&
                            reg_dma_reachable(buffer, static_cast<size_t>(count) * kBlockSize);
        const uint32_t n = direct ? count : 1;
        uint8_t* target = direct ? buffer : g_bounce;
        if (!direct && write) memcpy(g_bounce, buffer, kBlockSize);
        if (!dma_transfer(write, target, address, n, timeout_ms)) {
            end_transfers(true);
            return false;
        }
        if (!direct && !write) memcpy(buffer, g_bounce, kBlockSize);
        buffer += static_cast<size_t>(n) * kBlockSize;
        address += n;
        count -= n;
    }
    end_transfers(false);
    return true;
}

}  // namespace

uint32_t kelo_hal_sdmmc_clock_divider(uint32_t kernel_hz, uint32_t max_hz) {
    if (kernel_hz <= max_hz) return 0;
    return (kernel_hz + 2 * max_hz - 1) / (2 * max_hz);
}

uint32_t kelo_hal_sdmmc_data_timeout(uint32_t bus_hz, bool write) { return bus_hz / 1000 * card_time_limit_ms(write); }

extern "C" {

void kelo_hal_sdmmc_init(bool have_rtos) {
    g_sdmmc.card_alive = false;
    if (have_rtos && g_dma.event == nullptr) g_dma.event = kelo_event_flag_alloc();
    KELO_LOG_I(TAG, "Init OK");
}

bool kelo_hal_sdmmc_init_card(void) {
    g_sdmmc.card_alive = false;
    // Kernel clock PLL1 P, bus clock on, and the controller from its reset state.
    reg_modify32(rcc::BASE + rcc::CCIPR2, rcc::CCIPR2_SDMMCSEL.mask(), rcc::CCIPR2_SDMMCSEL(1));
    reg_set32(rcc::BASE + rcc::AHB2ENR1, rcc::AHB2ENR1_SDMMC1EN);
    reg_set32(rcc::BASE + rcc::AHB2RSTR1, rcc::AHB2RSTR1_SDMMC1RST);
    reg_clear32(rcc::BASE + rcc::AHB2RSTR1, rcc::AHB2RSTR1_SDMMC1RST);
    // The card's supply settles.
    kelo_hal_cortex_delay_us(kSupplySettleUs);
    memset(&g_sdmmc, 0, sizeof g_sdmmc);
    if (!mmc_sequence()) {
        KELO_LOG_E(TAG, "MMC init failed, trying SD card");
        memset(&g_sdmmc, 0, sizeof g_sdmmc);
        if (!sd_sequence()) {
            KELO_LOG_E(TAG, "SD card init failed");
            memset(&g_sdmmc, 0, sizeof g_sdmmc);
            return false;
        }
    }
    g_sdmmc.card_alive = true;
    return true;
}

bool kelo_hal_sdmmc_read_blocks(uint8_t* buffer, uint32_t address, uint32_t count, size_t timeout_ms) {
    return transfer_blocks(false, buffer, address, count, timeout_ms);
}

bool kelo_hal_sdmmc_write_blocks(const uint8_t* buffer, uint32_t address, uint32_t count, size_t timeout_ms) {
    // The bytes are only read on this path.
    return transfer_blocks(true, const_cast<uint8_t*>(buffer), address, count, timeout_ms);
}

bool kelo_hal_sdmmc_get_card_info(KeloHalSdInfo* info) {
    kelo_check(info != nullptr);
    *info = g_sdmmc.info;
    return true;
}

bool kelo_hal_sd_alive(void) { return g_sdmmc.card_alive; }

}  // extern "C"
