// Device serial numbers, plain and cluster-aware.
#pragma once
