// Cluster daemons' state, binding progress and the cluster's interfaces.
#pragma once
