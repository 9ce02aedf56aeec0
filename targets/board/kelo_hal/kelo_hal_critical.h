// A critical section for the board layer's own state shared with interrupts (C++ only, internal).
#pragma once

#include "kelo/core/kernel.h"

class KeloHalCritical {
public:
    KeloHalCritical() : info_(__kelo_critical_enter()) {}
    ~KeloHalCritical() { __kelo_critical_exit(info_); }
    KeloHalCritical(const KeloHalCritical&) = delete;
    KeloHalCritical& operator=(const KeloHalCritical&) = delete;

private:
    __KeloCriticalInfo info_;
};
