/*
 * Maps names to objects so that threads can find each other's services in any start order. Create
 * and open both make the entry if it is absent; create then stores the object and sets a flag on
 * which openers wait. A mutex guards the table, and init must run before the other calls.
 */
#include "record.h"

#include <string.h>

#include "check.h"
#include "event_flag.h"
#include "memmgr.h"
#include "mutex.h"

namespace {

struct KeloRecordData {
    KeloEventFlag* flags;  // bit 0 once the record exists
    void* data;
    size_t holders_count;
};

// Hash dictionary from name (compared by text) to record data; chained buckets.
struct Entry {
    const char* name;
    KeloRecordData value;
    Entry* next;
};

constexpr size_t kBuckets = 16;
constexpr uint32_t kCreated = 1u << 0;

struct KeloRecord {
    KeloMutex* mutex;
    Entry* buckets[kBuckets];
};

KeloRecord* g_registry;

size_t bucket_of(const char* name) {
    uint32_t hash = 2166136261u;  // FNV-1a
    // The cast keeps bytes from 0x80 up from being sign-extended. The product wraps at 32 bits,
    // and the remainder by 16 keeps the low four bits: "a" hashes to 0xE40C292C and lands in
    // bucket 12.
    for (const char* c = name; *c != '\0'; ++c) hash = (hash ^ static_cast<uint8_t>(*c)) * 16777619u;
    return hash % kBuckets;
}

Entry* find(const char* name) {
    for (Entry* e = g_registry->buckets[bucket_of(name)]; e != nullptr; e = e->next)
        if (strcmp(e->name, name) == 0) return e;
    return nullptr;
}

// Under the registry mutex: the entry for `name`, created empty when absent.
KeloRecordData* find_or_create(const char* name) {
    Entry* e = find(name);
    if (e == nullptr) {
        e = static_cast<Entry*>(kelo_malloc(sizeof(Entry)));
        // Only the pointer is stored, so the text must outlive the entry.
        e->name = name;
        e->value.flags = kelo_event_flag_alloc();
        Entry** head = &g_registry->buckets[bucket_of(name)];
        e->next = *head;
        *head = e;
        e = find(name);
    }
    return &e->value;
}

void lock() { kelo_check(kelo_mutex_acquire(g_registry->mutex, KeloWaitForever) == KeloStatusOk); }
void unlock() { kelo_check(kelo_mutex_release(g_registry->mutex) == KeloStatusOk); }

}  // namespace

extern "C" {

void kelo_record_init(void) {
    g_registry = static_cast<KeloRecord*>(kelo_malloc(sizeof(KeloRecord)));
    g_registry->mutex = kelo_mutex_alloc(KeloMutexTypeNormal);
}

void kelo_record_create(const char* name, void* data) {
    kelo_check(g_registry != nullptr && name != nullptr);
    lock();
    KeloRecordData* record = find_or_create(name);
    // A second create with the same name stops here once an object is stored.
    kelo_check(record->data == nullptr);
    // Stored before the flag is set, because openers read it without the mutex as soon as they
    // wake.
    record->data = data;
    kelo_event_flag_set(record->flags, kCreated);
    unlock();
}

void* kelo_record_open(const char* name) {
    kelo_check(g_registry != nullptr && name != nullptr);
    lock();
    KeloRecordData* record = find_or_create(name);
    ++record->holders_count;
    // Released before the wait, or the creator could never get in to set the flag. The record
    // pointer stays valid because entries are not removed.
    unlock();
    // Not cleared: every opener, earlier or later, passes once the record exists.
    kelo_check(kelo_event_flag_wait(record->flags, kCreated, KeloFlagWaitAny | KeloFlagNoClear, KeloWaitForever) ==
               kCreated);
    return record->data;
}

void kelo_record_close(const char* name) {
    kelo_check(g_registry != nullptr && name != nullptr);
    lock();
    Entry* e = find(name);
    // Closing a name that was neither opened nor created crashes.
    kelo_check(e != nullptr);
    --e->value.holders_count;
    unlock();
}

}  // extern "C"
