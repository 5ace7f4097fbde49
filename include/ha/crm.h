// Driving the cluster manager's tools.
#pragma once
