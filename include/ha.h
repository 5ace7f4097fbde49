// HA cluster client library: what other subsystems may call.
#pragma once

#include "core.h"
