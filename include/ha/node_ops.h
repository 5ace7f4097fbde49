// Cluster node operations and remote unbinding.
#pragma once
