// Host name and network interface utilities.
#pragma once
