// Platform access library: what other subsystems may call.
#pragma once

#include "core.h"
#include "platform/disk.h"
#include "platform/kernel.h"
#include "platform/mtd.h"
#include "platform/bootdev.h"
#include "platform/checksum.h"
#include "platform/servicecfg.h"
#include "platform/power.h"
#include "platform/serial.h"
#include "platform/gluster.h"
#include "platform/volume.h"
#include "platform/fs.h"
