// HA resource lock files.
#pragma once
