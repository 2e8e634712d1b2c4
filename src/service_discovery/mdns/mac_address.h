// Hardware addresses of network interfaces.
#pragma once

#include <cstdint>

// The six bytes of the interface's MAC address ("eth0" when `name` is null);
// 0 on success, negative (array untouched) when it cannot be read.
int get_mac_address_bytes(uint8_t mac[6], const char* name);
// The same as "%02X-%02X-%02X-%02X-%02X-%02X" into an 18-byte buffer.
int get_mac_address_str(char text[18], const char* name);
