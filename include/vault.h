// Key vault: the device-bound encrypted key file.
#pragma once
