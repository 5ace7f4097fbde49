// Disk partition query and system device path.
#pragma once
