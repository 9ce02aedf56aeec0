// LVGL's file-system driver over the storage service: drive letter C, so plain storage paths
// ("/ext/apps_assets/...") reach it unchanged and "C:" prefixes are removed by LVGL.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Opens the "storage" record (held for the rest of the run) and registers the driver, without read
// cache or readiness callback. Called by the GUI service after lv_init.
void lv_storage_driver_init(void);

#ifdef __cplusplus
}
#endif
