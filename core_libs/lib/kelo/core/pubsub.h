// Publish-subscribe channels: a publisher calls every subscriber's callback, newest subscription
// first, on its own thread, before publish returns.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*KeloPubSubCallback)(const void* message, void* context);

typedef struct KeloPubSubSubscription {
    KeloPubSubCallback callback;
    void* callback_context;
    struct KeloPubSubSubscription* next;
} KeloPubSubSubscription;

typedef struct KeloPubSub KeloPubSub;

KeloPubSub* kelo_pubsub_alloc(void);
KeloPubSubSubscription* kelo_pubsub_subscribe(KeloPubSub* pubsub, KeloPubSubCallback callback, void* context);
void kelo_pubsub_unsubscribe(KeloPubSub* pubsub, KeloPubSubSubscription* subscription);
void kelo_pubsub_publish(KeloPubSub* pubsub, const void* message);

#ifdef __cplusplus
}
#endif
