// JSON configuration files: a whole file loaded into a cJSON tree, typed reads with defaults that are
// stored when a key is missing, and one write of the file when the object is freed.
// Keys match case-insensitively; the file is written in cJSON's formatted form.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum : uint8_t {
    JsonConfigStatusOk = 0,
    JsonConfigStatusMissing = 1,  // file empty or not JSON, or key absent
    JsonConfigStatusError = 2,    // storage failure
} JsonConfigStatus;

typedef struct JsonConfig JsonConfig;

// Points cJSON's allocation at the firmware heap. Every firmware user of cJSON calls it before its first
// cJSON call (json_config_alloc does); calling it again changes nothing.
void json_helper_init(void);

JsonConfig* json_config_alloc(void);
JsonConfigStatus json_config_open(JsonConfig* config, const char* file_path);
JsonConfigStatus json_config_read_int(JsonConfig* config, const char* key, int* val, const int* val_default);
JsonConfigStatus json_config_read_bool(JsonConfig* config, const char* key, bool* val, const bool* val_default);
JsonConfigStatus json_config_write_int(JsonConfig* config, const char* key, int val);
JsonConfigStatus json_config_write_bool(JsonConfig* config, const char* key, bool val);
// Writes the file if the tree changed, then frees everything; the status of that write.
JsonConfigStatus json_config_free(JsonConfig* config);

// One value: alloc, open, read (a missing key gets `val_default`, written back), free. On a storage
// failure *val still receives the default.
JsonConfigStatus json_config_read_single_int(char* file_path, char* key, int* val, int* val_default);
JsonConfigStatus json_config_write_single_int(char* file_path, char* key, int val);

#ifdef __cplusplus
}
#endif
