// Node types, node states and the overall cluster status.
#pragma once
