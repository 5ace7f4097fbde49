// Distributed-filesystem membership.
//
// A node takes part in the distributed filesystem only when "join_kxr_cms" of "/etc/vexainfo.conf"
// reads "yes". The filesystem package keeps the node's role (a bit set from 1 to 15; bit 1 marks a
// storage node) and its identifier in "/var/packages/Brickfarm/etc/vexagluster.conf" under "role"
// and "gluster_id". These queries answer by their result and log only bad parameters.
#pragma once

#include <cstdint>

// The role bit of a storage node.
inline constexpr int32_t GLUSTER_ROLE_STORAGE = 0x1;

// Reads `szKey` of the package's file into szBuf (cbBuf bytes, cleared first): the value's length
// + 1; 0 when the file is not a regular file or the key has no value; -1 for a NULL key or buffer,
// a size of 0 or less, or a read failure.
int32_t GlusterConfValueGet(const char *szKey, char *szBuf, int32_t cbBuf);

// The package file's "role" when it lies from 1 to 15, else 0; 0 or -1 as GlusterConfValueGet.
int32_t GlusterConfRoleGet();

// The role of a member node that has an identifier: 0 when the node does not join or has no
// "gluster_id"; -1 when the package file cannot be read.
int32_t GlusterRoleGet();

// The node's identifier into szBuf (at least 64 bytes): as GlusterConfValueGet; 0 when the node does
// not join or has no role; -1 for a NULL or too small buffer when it has one.
int32_t GlusterIdGet(char *szBuf, int32_t cbBuf);

// 1 when the node's role has a bit of `mask`, 0 when not (or no role), -1 when the package file
// cannot be read.
int32_t GlusterRoleCheck(int32_t mask);

// GlusterRoleCheck(GLUSTER_ROLE_STORAGE).
int32_t GlusterIsStorageNode();
