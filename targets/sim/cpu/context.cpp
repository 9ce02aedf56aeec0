// Execution contexts: one host stack per simulated stack. On x86-64 a switch saves the callee-saved
// registers and swaps stack pointers (no system call); elsewhere swapcontext does it. AddressSanitizer
// is told about every switch so that it tracks the right stack.
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cpu_internal.h"

#if defined(__SANITIZE_ADDRESS__)
#define SIM_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SIM_ASAN 1
#endif
#endif

#ifdef SIM_ASAN
extern "C" {
void __sanitizer_start_switch_fiber(void** fake_stack_save, const void* bottom, size_t size);
void __sanitizer_finish_switch_fiber(void* fake_stack_save, const void** bottom_old, size_t* size_old);
void __asan_unpoison_memory_region(const volatile void* addr, size_t size);
}
constexpr size_t kDefaultStack = 1024 * 1024;
#else
constexpr size_t kDefaultStack = 256 * 1024;
#endif

#if defined(__x86_64__)
#define SIM_FAST_SWITCH 1
// sim_stack_switch(save, load): pushes rbp, rbx, r12-r15 and the SSE/x87 control words, stores the
// stack pointer in *save, loads `load` and pops the same from there.
extern "C" void sim_stack_switch(void** save, void* load);
__asm__(
    ".text\n"
    ".globl sim_stack_switch\n"
    ".type sim_stack_switch,@function\n"
    "sim_stack_switch:\n"
    "  pushq %rbp\n"
    "  pushq %rbx\n"
    "  pushq %r12\n"
    "  pushq %r13\n"
    "  pushq %r14\n"
    "  pushq %r15\n"
    "  subq $8, %rsp\n"
    "  stmxcsr (%rsp)\n"
    "  fnstcw 4(%rsp)\n"
    "  movq %rsp, (%rdi)\n"
    "  movq %rsi, %rsp\n"
    "  ldmxcsr (%rsp)\n"
    "  fldcw 4(%rsp)\n"
    "  addq $8, %rsp\n"
    "  popq %r15\n"
    "  popq %r14\n"
    "  popq %r13\n"
    "  popq %r12\n"
    "  popq %rbx\n"
    "  popq %rbp\n"
    "  ret\n"
    ".size sim_stack_switch,.-sim_stack_switch\n");
#endif

namespace sim {

struct Context {
#ifdef SIM_FAST_SWITCH
    void* sp = nullptr;
#else
    ucontext_t uc;
#endif
    uint8_t* mapping = nullptr;  // guard page + stack
    size_t mapping_size = 0;
    uint8_t* stack = nullptr;
    size_t stack_size = 0;
    void (*entry)(void*) = nullptr;
    void* arg = nullptr;
    void* fake_stack = nullptr;
    bool is_host = false;
    int window_slot = -1;          // its stack's slot in the bus window
    Context* next_live = nullptr;  // all contexts of the run, freed at its end
};

namespace {

constexpr uint8_t kStackFill = 0xA5;

Context g_host;
Context* g_current = nullptr;
Context* g_live = nullptr;
Context* g_starting = nullptr;

// Window slots of the stacks, handed out lowest first so that a run gives the same addresses.
constexpr int kWindowSlots = static_cast<int>((kWindowEnd - kWindowStackBase) / kWindowStackSlot);
Context* g_slots[kWindowSlots] = {};

void take_slot(Context* c) {
    for (int i = 0; i < kWindowSlots; ++i) {
        if (g_slots[i] == nullptr) {
            g_slots[i] = c;
            c->window_slot = i;
            return;
        }
    }
}

void release_slot(Context* c) {
    if (c->window_slot >= 0) g_slots[c->window_slot] = nullptr;
    c->window_slot = -1;
}

void trampoline() {
    Context* self = g_starting;
#ifdef SIM_ASAN
    const void* bottom = nullptr;
    size_t size = 0;
    __sanitizer_finish_switch_fiber(nullptr, &bottom, &size);
    if (g_host.stack == nullptr) {
        g_host.stack = static_cast<uint8_t*>(const_cast<void*>(bottom));
        g_host.stack_size = size;
    }
#endif
    // As on return from the switch's exception: whatever became pending meanwhile is taken first.
    take_pending_interrupts();
    self->entry(self->arg);
    // A context's entry never returns: tasks end through the kernel, the reset context never ends.
    std::fprintf(stderr, "sim: context entry returned\n");
    std::abort();
}

void unlink_live(Context* c) {
    for (Context** p = &g_live; *p != nullptr; p = &(*p)->next_live) {
        if (*p == c) {
            *p = c->next_live;
            return;
        }
    }
}

void free_context(Context* c) {
#ifdef SIM_ASAN
    // Abandoned frames leave poisoned shadow behind; the next mapping at this address must start clean.
    __asan_unpoison_memory_region(c->stack, c->stack_size);
#endif
    release_slot(c);
    munmap(c->mapping, c->mapping_size);
    delete c;
}

}  // namespace

Context* context_create(void (*entry)(void*), void* arg, size_t stack_bytes) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    size_t size = stack_bytes == 0 ? kDefaultStack : stack_bytes;
    size = (size + page - 1) / page * page;
    auto* c = new Context;
    c->mapping_size = size + page;
    void* m = mmap(nullptr, c->mapping_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) {
        std::perror("sim: stack mmap");
        std::abort();
    }
    c->mapping = static_cast<uint8_t*>(m);
    mprotect(c->mapping, page, PROT_NONE);  // overflow of the host stack faults instead of corrupting
    c->stack = c->mapping + page;
    c->stack_size = size;
    std::memset(c->stack, kStackFill, size);
    c->entry = entry;
    c->arg = arg;
    take_slot(c);
#ifdef SIM_FAST_SWITCH
    // The first switch "returns" into the trampoline, with the stack aligned as after a call.
    auto* top = reinterpret_cast<uint64_t*>(c->stack + size);
    *--top = 0;                                           // the trampoline's own return address
    *--top = reinterpret_cast<uint64_t>(&trampoline);     // where the switch returns to
    for (int i = 0; i < 6; ++i) *--top = 0;               // rbp, rbx, r12-r15
    *--top = 0x1F80 | (uint64_t{0x037F} << 32);            // default MXCSR and x87 control word
    c->sp = top;
#else
    getcontext(&c->uc);
    c->uc.uc_stack.ss_sp = c->stack;
    c->uc.uc_stack.ss_size = size;
    c->uc.uc_link = nullptr;
    makecontext(&c->uc, trampoline, 0);
#endif
    c->next_live = g_live;
    g_live = c;
    return c;
}

void context_destroy(Context* c) {
    if (c == nullptr) return;
    if (c == g_current) {
        std::fprintf(stderr, "sim: destroying the running context\n");
        std::abort();
    }
    unlink_live(c);
    free_context(c);
}

Context* context_current() { return g_current; }

size_t context_stack_used(const Context* c) {
    size_t untouched = 0;
    while (untouched < c->stack_size && c->stack[untouched] == kStackFill) ++untouched;
    return c->stack_size - untouched;
}

static void switch_between(Context* from, Context* to, bool from_dies) {
    g_current = to;
    g_starting = to;
#ifdef SIM_ASAN
    __sanitizer_start_switch_fiber(from_dies ? nullptr : &from->fake_stack, to->stack, to->stack_size);
#else
    (void)from_dies;
#endif
#ifdef SIM_FAST_SWITCH
    sim_stack_switch(&from->sp, to->sp);
#else
    swapcontext(&from->uc, &to->uc);
#endif
#ifdef SIM_ASAN
    __sanitizer_finish_switch_fiber(from->fake_stack, nullptr, nullptr);
#endif
}

void context_switch(Context* to) {
    Context* from = g_current;
    detail::context_switching();
    if (to == from) return;
    switch_between(from, to, false);
}

namespace detail {

void contexts_enter_from_host(Context* first) {
    g_host.is_host = true;
    g_host.stack = nullptr;  // learnt again by the first trampoline (the host thread may differ)
    g_current = &g_host;
    switch_between(&g_host, first, false);
    g_current = nullptr;
}

void contexts_return_to_host() {
    // The running context is abandoned: the run is over and it will never be resumed.
    switch_between(g_current, &g_host, true);
    std::abort();  // unreachable: the host never switches back
}

bool context_bus_address(uintptr_t host, uint32_t* bus_address) {
    for (int i = 0; i < kWindowSlots; ++i) {
        const Context* c = g_slots[i];
        if (c == nullptr) continue;
        const auto start = reinterpret_cast<uintptr_t>(c->stack);
        const size_t reach = c->stack_size < kWindowStackSlot ? c->stack_size : kWindowStackSlot;
        if (host >= start && host - start < reach) {
            *bus_address = kWindowStackBase + static_cast<uint32_t>(i) * kWindowStackSlot + static_cast<uint32_t>(host - start);
            return true;
        }
    }
    return false;
}

void* context_host_address(uint32_t bus_address, size_t size) {
    if (bus_address < kWindowStackBase || bus_address >= kWindowEnd) return nullptr;
    const uint32_t slot = (bus_address - kWindowStackBase) / kWindowStackSlot;
    const uint32_t offset = (bus_address - kWindowStackBase) % kWindowStackSlot;
    const Context* c = g_slots[slot];
    if (c == nullptr) return nullptr;
    const size_t reach = c->stack_size < kWindowStackSlot ? c->stack_size : kWindowStackSlot;
    if (size > reach || offset > reach - size) return nullptr;
    return c->stack + offset;
}

void contexts_free_all() {
    while (g_live != nullptr) {
        Context* c = g_live;
        g_live = c->next_live;
        free_context(c);
    }
}

}  // namespace detail

}  // namespace sim
