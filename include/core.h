// Core utility library: what other subsystems may call.
#pragma once

#include "core/conf.h"
#include "core/cred.h"
#include "core/err.h"
#include "core/fd.h"
#include "core/file.h"
#include "core/hash.h"
#include "core/keyvalue.h"
#include "core/list.h"
#include "core/lock.h"
#include "core/log.h"
#include "core/proc.h"
#include "core/str.h"
#include "core/trust.h"
#include "core/unicode.h"
