// Record registry: services publish their main object under a short name; any thread opens the name
// and waits, without limit, until the object exists.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

void kelo_record_init(void);
// `name` must be a constant text that lives for the whole run (the registry keeps the pointer).
void kelo_record_create(const char* name, void* data);
void* kelo_record_open(const char* name);
void kelo_record_close(const char* name);

#ifdef __cplusplus
}
#endif
