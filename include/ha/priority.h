// Raising and restoring a storage caller's process priorities.
#pragma once
