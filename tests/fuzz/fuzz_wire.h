// What the harnesses of the receivers on the wire share: the check of a
// record line a bridge made, and a resolver that stands in for the
// system's, so that a gpsd source never reaches the network: every name it
// looks up resolves to the addresses the harness chose, sockets of the
// Unix domain in the harness's own folder. Included by one source file a
// harness (it defines getaddrinfo and freeaddrinfo).
#pragma once

#include <netdb.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// A record line of 108 characters in the record's layout, as the bridge
// makes it.
inline void CheckRecordLine(const std::string& line) {
  if (line.size() != 108 || line.compare(0, 4, "SONY") != 0) __builtin_trap();
  char hemisphere = line[19];
  if (hemisphere != 'N' && hemisphere != 'S' && hemisphere != ' ') __builtin_trap();
  if (line[27] != 'E' && line[27] != 'W') __builtin_trap();
  for (int column : {13, 14, 15, 16, 17, 18, 41, 42, 43, 44, 45, 46}) {
    if (line[column] < '0' || line[column] > '9') __builtin_trap();
  }
  if (line[60] < '@' || line[60] > 'P' || (line[61] != '3' && line[61] != '4')) __builtin_trap();
}

// What the stand-in resolver answers: an error (EAI_*), or these socket
// paths in order; and what it was asked.
struct FuzzResolver {
  int failWith = 0;
  std::vector<std::string> paths;
  std::string askedHost, askedPort;
  int lookups = 0;
};

inline FuzzResolver& FuzzResolverAnswers() {
  static FuzzResolver resolver;
  return resolver;
}

namespace fuzz_wire_detail {

struct Answer {
  struct addrinfo info;
  struct sockaddr_un address;
};

}  // namespace fuzz_wire_detail

extern "C" int getaddrinfo(const char* node, const char* service, const struct addrinfo*, struct addrinfo** result) {
  FuzzResolver& resolver = FuzzResolverAnswers();
  ++resolver.lookups;
  resolver.askedHost = node ? node : "";
  resolver.askedPort = service ? service : "";
  *result = nullptr;
  if (resolver.failWith != 0) return resolver.failWith;
  if (resolver.paths.empty()) return EAI_NONAME;
  struct addrinfo** link = result;
  for (const std::string& path : resolver.paths) {
    auto* answer = static_cast<fuzz_wire_detail::Answer*>(std::calloc(1, sizeof(fuzz_wire_detail::Answer)));
    if (!answer) std::abort();
    answer->address.sun_family = AF_UNIX;
    std::strncpy(answer->address.sun_path, path.c_str(), sizeof answer->address.sun_path - 1);
    answer->info.ai_family = AF_UNIX;
    answer->info.ai_socktype = SOCK_STREAM;
    answer->info.ai_protocol = 0;
    answer->info.ai_addrlen = sizeof answer->address;
    answer->info.ai_addr = reinterpret_cast<struct sockaddr*>(&answer->address);
    *link = &answer->info;
    link = &answer->info.ai_next;
  }
  return 0;
}

extern "C" void freeaddrinfo(struct addrinfo* list) noexcept {
  while (list) {
    struct addrinfo* next = list->ai_next;
    std::free(list);  // the answer begins with its addrinfo
    list = next;
  }
}

// A listening socket of the Unix domain at path (an absolute path that
// fits), or -1.
inline int FuzzListen(const std::string& path) {
  struct sockaddr_un address {};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return -1;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  unlink(path.c_str());
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  if (bind(fd, reinterpret_cast<const struct sockaddr*>(&address), sizeof address) != 0 || listen(fd, 4) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}
