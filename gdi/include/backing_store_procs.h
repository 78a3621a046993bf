// The back end's procedures for backing store, handed to miBSInitScreen by the screen set-up.
#pragma once
#include "backing_store.h"

const BackingStoreDeviceProcs* sysBackingStoreDeviceProcs();
