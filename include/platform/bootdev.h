// Boot device lock and mount.
#pragma once
