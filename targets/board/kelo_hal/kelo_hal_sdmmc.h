// SD/MMC host: bringing the card up, its identification record, block transfers and the liveness flag
// that the storage's block-device glue turns into "not ready".
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum : uint8_t {
    KeloHalSdVersion1 = 0,
    KeloHalSdVersion2 = 1,  // SD cards that answered the interface condition command
} KeloHalSdVersion;

typedef enum : uint8_t {
    KeloHalSdTypeSC = 0,    // standard-capacity SD: byte addresses
    KeloHalSdTypeHCXC = 1,  // high or extended capacity SD: block addresses
    KeloHalSdTypeMMCLowCapacity = 2,
    KeloHalSdTypeMMCHighCapacity = 3,
} KeloHalSdType;

typedef enum : uint8_t {
    KeloHalSdSpeedNormal = 0,
    KeloHalSdSpeedHigh = 1,
    KeloHalSdSpeedUltraHigh = 2,
} KeloHalSdSpeed;

typedef struct {
    uint32_t logical_block_count;  // 512-byte blocks
    uint32_t logical_block_size;   // always 512
    KeloHalSdVersion version;
    KeloHalSdType type;
    KeloHalSdSpeed speed;
    uint8_t manufacturer_id;  // from the CID
    char oem_id[3];           // two characters and a zero
    char product_name[6];     // five characters and a zero
    uint8_t product_revision_major;
    uint8_t product_revision_minor;
    uint32_t product_serial_number;
    uint8_t manufacturing_month;  // 1..12
    uint16_t manufacturing_year;  // CID year field + 2000
} KeloHalSdInfo;

// Error bits of card operations (0x1 command CRC failure and 0x4 no response come from the command layer).
typedef enum : uint32_t {
    KeloHalSdErrorNone = 0,
    KeloHalSdErrorCmdCrcFail = 0x1,
    KeloHalSdErrorDataCrcFail = 0x2,
    KeloHalSdErrorCmdRspTimeout = 0x4,
    KeloHalSdErrorDataTimeout = 0x8,
    KeloHalSdErrorTxUnderrun = 0x10,
    KeloHalSdErrorRxOverrun = 0x20,
    KeloHalSdErrorAddrMisaligned = 0x40,
    KeloHalSdErrorBlockLenErr = 0x80,
    KeloHalSdErrorEraseSeqErr = 0x100,
    KeloHalSdErrorBadEraseParam = 0x200,
    KeloHalSdErrorWriteProtViolation = 0x400,
    KeloHalSdErrorLockUnlockFailed = 0x800,
    KeloHalSdErrorComCrcFailed = 0x1000,
    KeloHalSdErrorIllegalCmd = 0x2000,
    KeloHalSdErrorCardEccFailed = 0x4000,
    KeloHalSdErrorCcErr = 0x8000,
    KeloHalSdErrorGeneralUnknownErr = 0x10000,
    KeloHalSdErrorStreamReadUnderrun = 0x20000,
    KeloHalSdErrorStreamWriteOverrun = 0x40000,
    KeloHalSdErrorCidCsdOverwrite = 0x80000,
    KeloHalSdErrorWpEraseSkip = 0x100000,
    KeloHalSdErrorCardEccDisabled = 0x200000,
    KeloHalSdErrorEraseReset = 0x400000,
    KeloHalSdErrorAkeSeqErr = 0x800000,
    KeloHalSdErrorInvalidVoltRange = 0x1000000,
    KeloHalSdErrorAddrOutOfRange = 0x2000000,
    KeloHalSdErrorRequestNotApplicable = 0x4000000,
    KeloHalSdErrorParam = 0x8000000,
    KeloHalSdErrorUnsupportedFeature = 0x10000000,
    KeloHalSdErrorBusy = 0x20000000,
    KeloHalSdErrorDma = 0x40000000,
    KeloHalSdErrorTimeout = 0x80000000,
} KeloHalSdError;

typedef enum : uint8_t {
    SdCardStateReady = 1,
    SdCardStateIdentification = 2,
    SdCardStateStandby = 3,
    SdCardStateTransfer = 4,
    SdCardStateSending = 5,
    SdCardStateReceiving = 6,
    SdCardStateProgramming = 7,
    SdCardStateDisconnected = 8,
    SdCardStateError = 255,
} SdCardState;

// Called once by the board start-up (with false here: transfer waits poll instead of blocking on an
// event flag). Clears the liveness flag and logs "Init OK".
void kelo_hal_sdmmc_init(bool have_rtos);
// Brings the card up (an MMC device first, then an SD card); true when it is ready for block transfers.
bool kelo_hal_sdmmc_init_card(void);
// Transfer `count` 512-byte blocks starting at block `address`; a count of 0 succeeds at once. A failed
// transfer clears the liveness flag until the card is brought up again.
bool kelo_hal_sdmmc_read_blocks(uint8_t* buffer, uint32_t address, uint32_t count, size_t timeout_ms);
bool kelo_hal_sdmmc_write_blocks(const uint8_t* buffer, uint32_t address, uint32_t count, size_t timeout_ms);
// Copies the card record (all zero before a card was brought up); always true.
bool kelo_hal_sdmmc_get_card_info(KeloHalSdInfo* info);
bool kelo_hal_sd_alive(void);

#ifdef __cplusplus
}
#endif
