// Distributed-filesystem membership.
#pragma once
