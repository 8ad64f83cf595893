/*
 * Defines the shared device table; static storage starts it empty, with count 0.
 */
#include "common/device_table.h"

DeviceTable Devices;
