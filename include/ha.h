// HA cluster client library: what other subsystems may call.
#pragma once

#include "core.h"
#include "ha/status.h"
#include "ha/priority.h"
#include "ha/util.h"
#include "ha/conf.h"
#include "ha/resource_lock.h"
#include "ha/state.h"
#include "ha/node.h"
#include "ha/crm.h"
#include "ha/node_ops.h"
