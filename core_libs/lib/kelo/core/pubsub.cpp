/*
 * Keeps a linked list of subscriptions and calls each callback in turn when a message is
 * published. One mutex guards the list and stays held during the callbacks. It is not recursive,
 * so a callback must not subscribe, unsubscribe or publish on the same channel: it would wait
 * forever.
 */
#include "pubsub.h"

#include "check.h"
#include "memmgr.h"
#include "mutex.h"

struct KeloPubSub {
    KeloPubSubSubscription* items;  // newest first
    KeloMutex* mutex;
};

namespace {

// Acquire returns an error in an interrupt, so using a channel from there crashes at this check.
void lock(KeloPubSub* p) { kelo_check(kelo_mutex_acquire(p->mutex, KeloWaitForever) == KeloStatusOk); }
void unlock(KeloPubSub* p) { kelo_check(kelo_mutex_release(p->mutex) == KeloStatusOk); }

}  // namespace

extern "C" {

KeloPubSub* kelo_pubsub_alloc(void) {
    auto* p = static_cast<KeloPubSub*>(kelo_malloc(sizeof(KeloPubSub)));
    p->mutex = kelo_mutex_alloc(KeloMutexTypeNormal);
    return p;
}

KeloPubSubSubscription* kelo_pubsub_subscribe(KeloPubSub* p, KeloPubSubCallback callback, void* context) {
    kelo_check(p != nullptr && callback != nullptr);
    lock(p);
    auto* s = static_cast<KeloPubSubSubscription*>(kelo_malloc(sizeof(KeloPubSubSubscription)));
    s->callback = callback;
    s->callback_context = context;
    s->next = p->items;
    p->items = s;
    unlock(p);
    return s;
}

void kelo_pubsub_unsubscribe(KeloPubSub* p, KeloPubSubSubscription* subscription) {
    kelo_assert(p != nullptr && subscription != nullptr);
    lock(p);
    // Walks the links, not the nodes, so removing the first subscription needs no special case.
    KeloPubSubSubscription** link = &p->items;
    while (*link != nullptr && *link != subscription) link = &(*link)->next;
    // Reached with null when the subscription is not in this channel, for example on a second
    // unsubscribe.
    kelo_check(*link != nullptr);
    *link = subscription->next;
    kelo_free(subscription);
    unlock(p);
}

void kelo_pubsub_publish(KeloPubSub* p, const void* message) {
    kelo_check(p != nullptr);
    lock(p);
    for (KeloPubSubSubscription* s = p->items; s != nullptr; s = s->next) s->callback(message, s->callback_context);
    unlock(p);
}

}  // extern "C"
