/*
 * Defines the pointers through which the fake callbacks reach their state.
 */
#include "fake_devices.h"

// Point it at a live object before stepping.
FakeDevices* g_fake = nullptr;
FakeDmaDevices* g_fake_dma = nullptr;
