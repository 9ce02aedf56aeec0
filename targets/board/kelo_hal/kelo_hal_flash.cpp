/*
 * Erases and programs the internal flash through the controller's registers, and clears an option
 * bit at start-up if it is set. Programming a page erases it, writes whole bursts and leaves the
 * tail to the quad-word routine. Erase and page programming each unlock the controller, work, lock
 * it again and drop the instruction cache, all in a critical section; the quad-word routine does
 * none of this and relies on its caller. Waits poll the status register and crash when their time
 * is up.
 */
#include "kelo_hal_flash.h"

#include <string.h>

#include "access/memory_map.h"
#include "access/reg.h"
#include "access/regs/flash.h"
#include "kelo/core/check.h"
#include "kelo/core/kernel.h"
#include "kelo_hal_cortex.h"

using namespace regs;

namespace {

constexpr uint32_t kBase = FLASH_MEMORY_BASE;
constexpr uint32_t kPageSize = flash::PAGE_SIZE;
constexpr uint32_t kDefaultSizeKib = 4096;  // the size taken when the flash-size word is blank
constexpr uint32_t kSecondUs = 1000000;
constexpr uint32_t kEraseTimeoutUs = 3 * kSecondUs;
constexpr uint32_t kNssr = flash::BASE + flash::NSSR;
constexpr uint32_t kNscr = flash::BASE + flash::NSCR;
constexpr uint32_t kOptr = flash::BASE + flash::OPTR;
constexpr uint32_t kOptionBit = bit(28);
// What NSSR clears when written: end of operation and every error flag.
constexpr uint32_t kStatusFlags = flash::NSSR_EOP | flash::NSSR_ERRORS;

// The flash-size word, read once per boot (it is fixed at the factory).
MEMORY_MAP_RESET_DATA uint32_t g_size_kib;

uint32_t size_kib() {
    // Zero means "not read yet", which is why a blank word is replaced by the default and never
    // stored as 0.
    if (g_size_kib == 0) {
        const uint32_t word = reg_read16(signature::BASE + signature::FLASHSIZE);
        g_size_kib = word == 0xFFFF || word == 0 ? kDefaultSizeKib : word;
    }
    return g_size_kib;
}

// Pages are 8 KiB and split evenly over two banks: 4096 KiB make 512 pages, 256 in each bank.
uint32_t total_pages() { return size_kib() / 8; }
uint32_t pages_per_bank() { return size_kib() / 16; }

uint32_t status() { return reg_read32(kNssr); }

// Polls the status register until `done` holds for it; crashes with `text` once `timer` has expired.
template <typename Done>
uint32_t wait_status(KeloHalCortexTimer timer, Done done, const char* text) {
    for (;;) {
        // The condition is tested before the timer, so a state already reached is accepted even if
        // the time has just run out. The caller gets the very sample that met the condition and
        // can check its error flags.
        const uint32_t sr = status();
        if (done(sr)) return sr;
        if (kelo_hal_cortex_timer_is_expired(timer)) kelo_crash(text);
    }
}

template <typename Done>
uint32_t wait_status_us(uint32_t timeout_us, Done done, const char* text) {
    // Starts a fresh time limit for each wait; a caller with one limit for several waits passes
    // its own timer to wait_status.
    return wait_status(kelo_hal_cortex_timer_get(timeout_us), done, text);
}

bool not_busy(uint32_t sr) { return (sr & flash::NSSR_BSY) == 0; }
bool no_write_waiting(uint32_t sr) { return (sr & flash::NSSR_WDW) == 0; }

void clear_errors() { reg_write32(kNssr, flash::NSSR_ERRORS); }

// Clears a set end-of-operation flag, then returns the error flags.
uint32_t end_of_operation() {
    // Flags are cleared by writing 1 to them, so this write leaves the error flags alone for the
    // read that follows.
    if (status() & flash::NSSR_EOP) reg_write32(kNssr, flash::NSSR_EOP);
    return status() & flash::NSSR_ERRORS;
}

// Erase with the controller unlocked, inside the caller's critical section.
void erase_unlocked(uint8_t page) {
    wait_status_us(kSecondUs, not_busy, "BSY timeout: Erase pre-op");
    // Error flags left by whoever ran before would make the start a sequence error.
    reg_write32(kNssr, kStatusFlags);
    const uint32_t per_bank = pages_per_bank();
    // Pages are numbered through both banks, while the controller wants a bank and an index in it.
    // With 2048 KiB a bank has 128 pages, so page 200 is index 72 of bank 2.
    const bool bank2 = page >= per_bank;
    const auto index = static_cast<uint8_t>(bank2 ? page - per_bank : page);
    reg_modify32(kNscr, flash::NSCR_PNB.mask() | flash::NSCR_BKER,
                 (bank2 ? flash::NSCR_BKER : 0) | flash::NSCR_PNB(index) | flash::NSCR_PER);
    // The start comes in a separate write, after the page, bank and erase mode have been set.
    reg_set32(kNscr, flash::NSCR_STRT);
    const uint32_t sr = wait_status_us(kEraseTimeoutUs, not_busy, "erase timeout");
    kelo_check((sr & (flash::NSSR_OPERR | flash::NSSR_WRPERR | flash::NSSR_PGSERR)) == 0);
    // Leaves erase mode, so that the next operation does not find it still selected.
    reg_clear32(kNscr, flash::NSCR_PER);
}

// The instruction cache also caches reads of flash and does not see the controller's changes.
void after_flash_change() { kelo_hal_cortex_icache_invalidate(); }

}  // namespace

extern "C" {

uint32_t kelo_hal_flash_get_base(void) { return kBase; }

uint32_t kelo_hal_flash_get_page_size(void) { return kPageSize; }

// Rounds down to whole 16 KiB, a page from each bank; 4096 KiB give the base plus 0x400000.
uint32_t kelo_hal_flash_get_free_end_address(void) { return kBase + size_kib() / 16 * 16 * 1024; }

int16_t kelo_hal_flash_get_page_number(uint32_t address) {
    // Any address outside the flash gives -1, which kelo_hal_flash_get_memory turns into a crash.
    // The last byte of a 4096 KiB flash is in page 511.
    if (address < kBase || address - kBase >= size_kib() * 1024) return -1;
    return static_cast<int16_t>((address - kBase) / kPageSize);
}

const uint8_t* kelo_hal_flash_get_memory(uint32_t address) {
    kelo_check(kelo_hal_flash_get_page_number(address) >= 0);
    return reinterpret_cast<const uint8_t*>(memory_map_flash_start() + (address - kBase));
}

void kelo_hal_flash_unlock(void) {
    // Unlocking twice is an error: the controller must be locked on entry, so unlock and lock
    // calls cannot be nested.
    kelo_check(reg_read32(kNscr) & flash::NSCR_LOCK);
    // The two keys have to arrive in this order; a wrong sequence keeps the controller locked
    // until the next reset.
    reg_write32(flash::BASE + flash::NSKEYR, flash::NSKEYR_KEY1);
    reg_write32(flash::BASE + flash::NSKEYR, flash::NSKEYR_KEY2);
    kelo_check((reg_read32(kNscr) & flash::NSCR_LOCK) == 0);
}

void kelo_hal_flash_lock(void) {
    reg_set32(kNscr, flash::NSCR_LOCK);
    kelo_check(reg_read32(kNscr) & flash::NSCR_LOCK);
}

void kelo_hal_flash_ob_unlock(void) {
    const uint32_t cr = reg_read32(kNscr);
    // The option lock can be opened only after the main lock, so kelo_hal_flash_unlock must come
    // first.
    kelo_check((cr & flash::NSCR_LOCK) == 0 && (cr & flash::NSCR_OPTLOCK) != 0);
    reg_write32(flash::BASE + flash::OPTKEYR, flash::OPTKEYR_KEY1);
    reg_write32(flash::BASE + flash::OPTKEYR, flash::OPTKEYR_KEY2);
    kelo_check((reg_read32(kNscr) & flash::NSCR_OPTLOCK) == 0);
}

void kelo_hal_flash_erase(uint8_t page) {
    kelo_check(page < total_pages());
    // Keeps interrupts from using the controller or reading stale cached flash until it is locked
    // again and the cache has been dropped.
    const __KeloCriticalInfo critical = __kelo_critical_enter();
    kelo_hal_flash_unlock();
    erase_unlocked(page);
    kelo_hal_flash_lock();
    after_flash_change();
    __kelo_critical_exit(critical);
}

// Needs an unlocked controller, an erased destination and an address on a quad-word boundary. A
// length of 0 writes nothing.
void kelo_hal_flash_program_quad_word_remainder(uint32_t address, const uint8_t* data, uint32_t length) {
    for (uint32_t done = 0; done < length; done += flash::QUAD_WORD) {
        uint32_t block[flash::QUAD_WORD / 4];
        // The unused end of the last block stays 0xFF, the erased state: 20 bytes make one full
        // block and one with 4 data bytes and 12 of 0xFF.
        memset(block, 0xFF, sizeof block);
        const uint32_t n = length - done < flash::QUAD_WORD ? length - done : flash::QUAD_WORD;
        memcpy(block, data + done, n);
        wait_status_us(kSecondUs, not_busy, "BSY timeout: QW pre-write");
        if (!no_write_waiting(status())) {
            reg_write32(kNssr, kStatusFlags);
            wait_status_us(kSecondUs, no_write_waiting, "WDW timeout: QW pre-write");
        }
        clear_errors();
        reg_set32(kNscr, flash::NSCR_PG);
        // The controller collects the words and programs them once the quad-word is complete, so
        // all four are written, padding included.
        for (uint32_t w = 0; w < flash::QUAD_WORD / 4; ++w) reg_write32(address + done + 4 * w, block[w]);
        wait_status_us(kSecondUs, no_write_waiting, "WDW timeout: QW write");
        wait_status_us(kSecondUs, not_busy, "BSY clear timeout: QW write");
        if (end_of_operation() != 0) kelo_crash("error: QW write");
        reg_clear32(kNscr, flash::NSCR_PG);
    }
}

void kelo_hal_flash_program_page(uint8_t page, const uint8_t* data, uint16_t length) {
    kelo_check(page < total_pages());
    kelo_check(data != nullptr);
    kelo_check(length >= 1 && length <= kPageSize);
    // Runs before the unlock below because it unlocks and locks by itself, and unlocking asks for
    // a locked controller.
    kelo_hal_flash_erase(page);

    const __KeloCriticalInfo critical = __kelo_critical_enter();
    kelo_hal_flash_unlock();
    const uint32_t address = kBase + page * kPageSize;
    // A length shorter than one burst gives 0 and goes entirely through the quad-word routine.
    const uint32_t bursts = length / flash::BURST;
    for (uint32_t b = 0; b < bursts; ++b) {
        wait_status_us(kSecondUs, not_busy, "BSY timeout: Burst pre-op");
        kelo_check(no_write_waiting(status()));
        clear_errors();
        reg_set32(kNscr, flash::NSCR_BWR | flash::NSCR_PG);
        const uint32_t at = address + b * flash::BURST;
        for (uint32_t d = 0; d < flash::BURST / 8; ++d) {
            uint64_t doubleword;
            // Copied bytewise because the caller's buffer need not be aligned for 64-bit reads.
            memcpy(&doubleword, data + b * flash::BURST + 8 * d, sizeof doubleword);
            reg_write64(at + 8 * d, doubleword);
        }
        // The burst is taken once the controller is busy with it or no longer waits for data.
        wait_status_us(
            kSecondUs, [](uint32_t sr) { return (sr & flash::NSSR_BSY) != 0 || no_write_waiting(sr); },
            "BSY/WDW timeout: Burst write");
        wait_status_us(kSecondUs, not_busy, "BSY clear timeout: Burst write");
        kelo_check(end_of_operation() == 0);
        reg_clear32(kNscr, flash::NSCR_BWR | flash::NSCR_PG);
    }
    reg_clear32(kNscr, flash::NSCR_BWR);
    const uint32_t done = bursts * flash::BURST;
    // After whole bursts only, the remaining length is 0 and this call does nothing.
    kelo_hal_flash_program_quad_word_remainder(address + done, data + done, length - done);
    reg_clear32(kNscr, flash::NSCR_BWR | flash::NSCR_PG);
    kelo_hal_flash_lock();
    after_flash_change();
    __kelo_critical_exit(critical);
}

void kelo_hal_flash_init(void) {
    // Once the bit is clear, later starts return here without unlocking anything or rewriting the
    // option bytes.
    if ((reg_read32(kOptr) & kOptionBit) == 0) return;
    // One time budget for the whole sequence.
    const KeloHalCortexTimer timer = kelo_hal_cortex_timer_get(kSecondUs);
    const __KeloCriticalInfo critical = __kelo_critical_enter();
    wait_status(timer, not_busy, "BSY timeout");
    kelo_hal_flash_unlock();
    kelo_hal_flash_ob_unlock();
    // As before an erase: stale error flags would make the option start a sequence error.
    reg_write32(kNssr, kStatusFlags);
    reg_clear32(kOptr, kOptionBit);
    // Changing OPTR alone does not program the option bytes; this start bit does, and the wait
    // after it covers the operation.
    reg_set32(kNscr, flash::NSCR_OPTSTRT);
    const uint32_t sr = wait_status(timer, not_busy, "BSY timeout: programming option bytes");
    kelo_check((sr & (flash::NSSR_OPTWERR | flash::NSSR_PGSERR)) == 0);
    // The option bytes are loaded: the device restarts with them.
    reg_set32(kNscr, flash::NSCR_OBL_LAUNCH);
    kelo_hal_flash_lock();
    __kelo_critical_exit(critical);
    kelo_check((reg_read32(kOptr) & kOptionBit) == 0);
}

}  // extern "C"
