/*
 * Keeps the running build's constant record and reads single fields out of a given one. Where a
 * getter goes through resolve, null stands for that constant.
 */
#include "version.h"

#include "version_build.h"  // generated at build time

namespace {

// The values are positional and must follow the field order of Version.
constexpr Version kVersion = {
    0xBE40, 1, 1, MARLOCK_GIT_HASH, MARLOCK_GIT_BRANCH, MARLOCK_BUILD_DATE, "unknown (RAM)", MARLOCK_TARGET,
    MARLOCK_BUILD_DIRTY != 0, "Official", MARLOCK_GIT_ORIGIN,
};

const Version* resolve(const Version* v) { return v != nullptr ? v : &kVersion; }

}  // namespace

extern "C" {

const Version* version_get(void) { return &kVersion; }
const char* version_get_githash(const Version* v) { return resolve(v)->git_hash; }
const char* version_get_gitbranch(const Version* v) { return resolve(v)->git_branch; }
// The record has no field for this number, so the argument is ignored.
const char* version_get_gitbranchnum(const Version*) { return "0"; }
const char* version_get_builddate(const Version* v) { return resolve(v)->build_date; }
const char* version_get_version(const Version* v) { return resolve(v)->version; }
uint8_t version_get_target(const Version* v) { return resolve(v)->target; }
bool version_get_dirty_flag(const Version* v) { return v != nullptr && v->build_is_dirty; }

}  // extern "C"
