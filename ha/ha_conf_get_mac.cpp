/*
 * Gives the MAC of a LAN index. While HA runs, it is the configured HA_CONF_HA_MAC value.
 * Otherwise, or when that read fails, it is the hardware address of interface ovs_eth<index>,
 * written as six lowercase hex pairs.
 */
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "conf_internal.h"

int32_t HAConfGetMac(int32_t index, char *buffer, int32_t size)
{
    HAPriorityBracket bracket;
    if (buffer == nullptr || size <= 0) {
        HA_LOG_BAD_ARG();
        return -1;
    }
    const bool fRunning = HAIsRunning() == 1;
    if (fRunning) {
        std::memset(buffer, 0, static_cast<size_t>(size));
        if (HAConfGet(HA_CONF_HA_MAC, index, buffer, size) == 0) {
            return 0;
        }
    } else {
        HA_INFO("HA is not running");
    }
    // The interface's own address, as the system has it now.
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    struct ifreq ifr;
    std::memset(&ifr, 0, sizeof(ifr));
    // Index 2 asks ovs_eth2; the name is cut to fit ifr_name.
    std::snprintf(ifr.ifr_name, sizeof(ifr.ifr_name), "ovs_eth%u", static_cast<unsigned>(index));
    if (ioctl(fd, SIOCGIFHWADDR, &ifr) != 0) {
        // Saved before close, which may change errno.
        int err = errno;
        close(fd);
        HA_ERR("Failed to get original mac: %s. %s", ifr.ifr_name, std::strerror(err));
        return -1;
    }
    close(fd);
    // Only the first six bytes of the hardware address are formatted.
    const unsigned char *mac = reinterpret_cast<const unsigned char *>(ifr.ifr_hwaddr.sa_data);
    std::snprintf(buffer, static_cast<size_t>(size), "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2],
                  mac[3], mac[4], mac[5]);
    return 0;
}
