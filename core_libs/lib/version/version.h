// The build's version record, filled in by the build system.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    uint16_t magic;  // 0xBE40
    uint8_t major;   // 1
    uint8_t minor;   // 1
    const char* git_hash;    // short commit hash, 8 hexadecimal digits
    const char* git_branch;
    const char* build_date;  // YYYY-MM-DD
    const char* version;     // "unknown (RAM)" for the RAM-loaded updater
    uint8_t target;          // hardware target number
    bool build_is_dirty;
    const char* firmware_origin;  // "Official"
    const char* git_origin;
} Version;

const Version* version_get(void);
// Each getter takes a record, or null for the running build's.
const char* version_get_githash(const Version* version);
const char* version_get_gitbranch(const Version* version);
const char* version_get_gitbranchnum(const Version* version);
const char* version_get_builddate(const Version* version);
const char* version_get_version(const Version* version);
uint8_t version_get_target(const Version* version);
bool version_get_dirty_flag(const Version* version);

#ifdef __cplusplus
}
#endif
