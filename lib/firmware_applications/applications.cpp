/*
 * Defines the table that marlock_init_services walks from first row to last, so row order is start
 * order and storage_srv starts first.
 */
#include "firmware_applications/applications.h"

extern "C" {

const MarlockInternalApplication MARLOCK_SERVICES[] = {
    {storage_srv, "StorageSrv", "storage", 8192, MarlockInternalApplicationFlagDefault},
    {power_srv_app, "PowerSrv", "power_srv", 2048, MarlockInternalApplicationFlagDefault},
    {back_display_srv, "BackDisplaySrv", "back_display", 4096, MarlockInternalApplicationFlagDefault},
    {front_display_srv, "FrontDisplaySrv", "front_display", 4096, MarlockInternalApplicationFlagDefault},
    {gui_srv, "Gui", "gui", 8192, MarlockInternalApplicationFlagDefault},
    {updater_srv, "UpdaterSvc", "updater", 2048, MarlockInternalApplicationFlagDefault},
};

// Computed here because the header declares the array without a size; a new row is counted
// automatically.
const size_t MARLOCK_SERVICES_COUNT = sizeof(MARLOCK_SERVICES) / sizeof(MARLOCK_SERVICES[0]);

}  // extern "C"
