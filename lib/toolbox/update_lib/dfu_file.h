// DfuSe files (the multi-target, multi-element DFU file format of STM32 devices): whole-file CRC,
// prefix and suffix validation, and a walk that hands every flash page's worth of data to a page task.
//
//   prefix (11 bytes) | target prefix (274) | element header (8) + data | ... | suffix (16)
//
// The caller validates the CRC, then the headers, then walks the targets as often as it needs.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "storage.h"
#include "toolbox/crc32_calc.h"

#ifdef __cplusplus
extern "C" {
#endif

#define DFU_FILE_PREFIX_SIZE 11
#define DFU_FILE_TARGET_PREFIX_SIZE 274
#define DFU_FILE_ELEMENT_HEADER_SIZE 8
#define DFU_FILE_SUFFIX_SIZE 16
#define DFU_FILE_BCD_DFU 0x011A
// Flash geometry the walk maps addresses onto: pages of 8192 bytes from the flash base; the page task's
// index is 8 bits wide, so only the first 256 pages can be reached.
#define DFU_FILE_FLASH_BASE 0x08000000u
#define DFU_FILE_FLASH_PAGE_SIZE 8192u
#define DFU_FILE_FLASH_PAGE_COUNT 256u

typedef struct __attribute__((packed)) {
    char szSignature[5];  // "DfuSe"
    uint8_t bVersion;     // 1
    uint32_t DFUImageSize;  // file size minus the suffix
    uint8_t bTargets;
} DfuPrefix;

typedef struct __attribute__((packed)) {
    char szSignature[6];  // "Target"
    uint8_t bAlternateSetting;
    uint8_t bTargetNamed;
    uint8_t reserved[3];
    char szTargetName[255];
    uint32_t dwTargetSize;
    uint32_t dwNbElements;
} TargetPrefix;

typedef struct __attribute__((packed)) {
    uint32_t dwElementAddress;  // a multiple of the flash page size
    uint32_t dwElementSize;
} ImageElementHeader;

typedef struct __attribute__((packed)) {
    uint16_t bcdDevice;
    uint16_t idProduct;
    uint16_t idVendor;
    uint16_t bcdDFU;  // 0x011A
    uint8_t ucDfuSignature_U;
    uint8_t ucDfuSignature_F;
    uint8_t ucDfuSignature_D;
    uint8_t bLength;  // 16
    uint32_t dwCRC;
} DfuSuffix;

static_assert(sizeof(DfuPrefix) == DFU_FILE_PREFIX_SIZE, "DfuSe prefix layout");
static_assert(sizeof(TargetPrefix) == DFU_FILE_TARGET_PREFIX_SIZE, "DfuSe target prefix layout");
static_assert(sizeof(ImageElementHeader) == DFU_FILE_ELEMENT_HEADER_SIZE, "DfuSe element header layout");
static_assert(sizeof(DfuSuffix) == DFU_FILE_SUFFIX_SIZE, "DFU suffix layout");

typedef struct {
    uint16_t vendor;
    uint16_t product;
    uint16_t device;
} DfuValidationParams;

// What the updater expects: ST's DFU identifiers, any device release.
extern const DfuValidationParams pqv_dfu_params;

typedef enum : uint8_t {
    UpdateBlockResult_Unknown = 0,
    UpdateBlockResult_OK = 1,
    UpdateBlockResult_Skipped = 2,
    UpdateBlockResult_Failed = 3,
} DfuUpdateBlockResult;

// One flash page of data: its page index, the bytes (a full page but for an element's last chunk).
typedef bool (*DfuPageTaskCb)(uint8_t page_index, const uint8_t* data, uint16_t size);
typedef void (*DfuPageTaskProgressCb)(uint8_t progress, void* context);
// True when the address is acceptable; applied to an element's start and to its end (start + size).
typedef bool (*DfuAddressValidationCb)(size_t address);

typedef struct {
    DfuPageTaskCb task_cb;
    DfuPageTaskProgressCb progress_cb;
    DfuAddressValidationCb address_cb;  // optional
    void* context;                      // for progress_cb
} DfuUpdateTask;

// The whole-file CRC-32 (suffix included) comes out as 0xFFFFFFFF.
bool dfu_file_validate_crc(File* file, FileCrcProgressCb progress_cb, void* context);
// The number of targets when prefix and suffix are valid and match `reference_params`, else 0.
uint8_t dfu_file_validate_headers(File* file, const DfuValidationParams* reference_params);
// Walks `n_targets` targets from just after the prefix, running the page task over every element.
bool dfu_file_process_targets(const DfuUpdateTask* task, File* file, uint8_t n_targets);
// Runs the page task over the element whose header has just been read.
DfuUpdateBlockResult dfu_file_perform_task_for_update_pages(const DfuUpdateTask* task, File* file,
                                                            const ImageElementHeader* header);
// Checks, reading only the headers, that the walk of `n_targets` targets would write every element whole:
// each starts on a page boundary, `address_cb` (when set) accepts its start and its end, its pages are
// within reach, its data lies inside the image (before the suffix) and no page belongs to two elements.
// Run before the first page is erased, so that a file that cannot be written entirely writes nothing.
// Headers cut short end the check as they end the walk.
bool dfu_file_check_targets(File* file, uint8_t n_targets, DfuAddressValidationCb address_cb);
// The flash page index of an address, or -1 outside the pages the walk can reach.
int32_t dfu_file_get_page_index(uint64_t address);

#ifdef __cplusplus
}
#endif
