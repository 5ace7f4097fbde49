// Cached model switches.
#pragma once
