// The hardware address, from the interface files or from the kernel.
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/hidden_name.h"
#include "device/device_properties.h"

namespace vraxeg {

// Opens fallback only when primary cannot be opened; a primary that opens but yields no bytes
// still returns 0.
int ReadMacAddressFileFrom(char* destination, int size, const char* primary, const char* fallback) {
  if (destination == nullptr || size < 1 || primary == nullptr || fallback == nullptr) return -1;
  int result = 0;
  std::FILE* file = std::fopen(primary, "r");
  if (file == nullptr) {
    result = 1;
    file = std::fopen(fallback, "r");
    if (file == nullptr) return 1;
  }
  const size_t n = std::fread(destination, 1, static_cast<size_t>(size - 1), file);
  // n is at most size - 1, so the terminator stays inside destination. When nothing is read,
  // destination is left unchanged.
  if (n > 0) destination[n] = '\0';
  std::fclose(file);
  return result;
}

int ReadMacAddressFile(char* destination, int size) {
  // Both composed names are locals that live until the read returns, which keeps the c_str
  // pointers valid during the call.
  ComposedName wlan(HiddenName("/sys/class/net/wlan0/address"));
  ComposedName eth(HiddenName("/sys/class/net/eth0/address"));
  return ReadMacAddressFileFrom(destination, size, wlan.c_str(), eth.c_str());
}

// Returns 0 with a terminated text, or -1 with destination untouched.
int ReadMacAddressByIoctl(char* destination, int size, const char* interfaceName) {
  if (destination == nullptr || size < 1 || interfaceName == nullptr) return -1;
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  ifreq request{};
  std::strncpy(request.ifr_name, interfaceName, 15);
  const int status = ioctl(fd, SIOCGIFHWADDR, &request);
  // Closed before status is tested, so the failure return does not leak the descriptor.
  close(fd);
  if (status < 0) return -1;
  const auto* hw = reinterpret_cast<const unsigned char*>(request.ifr_hwaddr.sa_data);
  // Six pairs of hex digits, five colons and the terminator: 12 + 5 + 1 = 18.
  char text[18];
  std::snprintf(text, sizeof(text), "%02x:%02x:%02x:%02x:%02x:%02x", hw[0], hw[1], hw[2], hw[3],
                hw[4], hw[5]);
  const size_t n = std::min(static_cast<size_t>(size - 1), std::strlen(text));
  std::memcpy(destination, text, n);
  destination[n] = '\0';
  return 0;
}

}  // namespace vraxeg
