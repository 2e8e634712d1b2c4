/*
 * Reads an interface's hardware address from the kernel through a short-lived UDP socket, and
 * formats it as text, passing a failure code through unchanged.
 */
#include "service_discovery/mdns/mac_address.h"

#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

int get_mac_address_bytes(uint8_t mac[6], const char* name) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return -1;
    ifreq request{};
    // The zeroed struct and the IFNAMSIZ - 1 limit keep the name terminated; a longer one is cut.
    std::strncpy(request.ifr_name, name ? name : "eth0", IFNAMSIZ - 1);
    int result = ioctl(fd, SIOCGIFHWADDR, &request);
    close(fd);
    if (result < 0) return -2;
    std::memcpy(mac, request.ifr_hwaddr.sa_data, 6);
    return 0;
}

int get_mac_address_str(char text[18], const char* name) {
    uint8_t mac[6];
    int result = get_mac_address_bytes(mac, name);
    if (result != 0) return result;
    // Six digit pairs, five dashes and the terminator: 12 + 5 + 1 = 18 bytes.
    std::snprintf(text, 18, "%02X-%02X-%02X-%02X-%02X-%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    return 0;
}
