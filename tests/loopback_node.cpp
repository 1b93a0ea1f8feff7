// Preloaded into a server of Octave's parallel package by
// tests/octave_cluster.sh, so that two servers run as two machines on this
// one: where a server binds to every address, it binds to the loopback
// address GAUSSMEX_NODE_ADDRESS instead (its ports are fixed, so two
// servers on one address would collide), and it takes GAUSSMEX_NODE_NAME
// as its host name (which names its pid file, one per machine). Test
// machinery only; nothing ships it.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/utsname.h>

#include <cstdlib>
#include <cstring>

extern "C" int bind(int fd, const sockaddr *address, socklen_t length) {
  using Bind = int (*)(int, const sockaddr *, socklen_t);
  static const Bind next = reinterpret_cast<Bind>(dlsym(RTLD_NEXT, "bind"));
  const char *node = std::getenv("GAUSSMEX_NODE_ADDRESS");
  if (node != nullptr && address != nullptr && address->sa_family == AF_INET &&
      length >= sizeof(sockaddr_in)) {
    sockaddr_in own;
    std::memcpy(&own, address, sizeof own);
    if (own.sin_addr.s_addr == htonl(INADDR_ANY) && inet_pton(AF_INET, node, &own.sin_addr) == 1)
      return next(fd, reinterpret_cast<const sockaddr *>(&own), sizeof own);
  }
  return next(fd, address, length);
}

extern "C" int uname(utsname *name) {
  using Uname = int (*)(utsname *);
  static const Uname next = reinterpret_cast<Uname>(dlsym(RTLD_NEXT, "uname"));
  const int status = next(name);
  const char *node = std::getenv("GAUSSMEX_NODE_NAME");
  if (status == 0 && node != nullptr) {
    std::strncpy(name->nodename, node, sizeof name->nodename - 1);
    name->nodename[sizeof name->nodename - 1] = '\0';
  }
  return status;
}
