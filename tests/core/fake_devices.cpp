#include "fake_devices.h"

FakeDevices* g_fake = nullptr;
