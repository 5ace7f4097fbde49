// The cluster configuration file and its accessors.
#pragma once
