// Patch checksum lists.
#pragma once
