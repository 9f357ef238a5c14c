// Test helper for the browser tests: serves the embedded asset table over plain HTTP on an
// ephemeral loopback port with the headers that serve_asset produces, and prints the composed
// page script for a target URL.
//
//   asset_server serve                      prints "port <n>", serves until stdin closes
//   asset_server script <target> [platform [local-origin]]
//                                           prints compose_page_script's text; the local origin
//                                           is the platform's own unless given, as a URL such as
//                                           http://zelvara.localhost:8080 (a test server's port)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/app_context.h"
#include "core/assets.h"
#include "core/navigation.h"
#include "core/page_script.h"
#include "url/url.h"
#include "zelvara/build_config.h"

namespace {

using namespace zelvara;

bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

void answer(int fd) {
  std::string request;
  char buffer[4096];
  while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    request.append(buffer, static_cast<std::size_t>(got));
  }
  const std::size_t first_space = request.find(' ');
  const std::size_t second_space = request.find(' ', first_space + 1);
  std::string response;
  if (first_space == std::string::npos || second_space == std::string::npos) {
    response = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  } else {
    const std::string_view method(request.data(), first_space);
    const std::string_view target(request.data() + first_space + 1, second_space - first_space - 1);
    const auto asset =
        core::serve_asset(core::embedded_asset_table(), target, core::content_security_policy);
    if (!asset) {
      response = "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nContent-Length: " +
                 std::to_string(asset.error().size()) + "\r\nConnection: close\r\n\r\n" +
                 asset.error();
    } else {
      response = "HTTP/1.1 200 OK\r\nContent-Type: " + asset->content_type +
                 "\r\nContent-Length: " + std::to_string(asset->body.size()) +
                 "\r\nCache-Control: no-store\r\nConnection: close\r\n";
      if (asset->content_security_policy) {
        response += "Content-Security-Policy: " + *asset->content_security_policy + "\r\n";
      }
      response += "\r\n";
      if (method != "HEAD") response += asset->body;
    }
  }
  send_all(fd, response);
  ::shutdown(fd, SHUT_WR);
  // Drain what the client still sends so that closing does not reset the connection.
  while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
  }
  ::close(fd);
}

int serve() {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  if (listener < 0) return 1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 64) != 0) {
    std::perror("asset_server");
    return 1;
  }
  socklen_t length = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  std::cout << "port " << ntohs(address.sin_port) << std::endl;

  // The test runner holds our stdin; when it goes away, so do we.
  std::thread([] {
    char c;
    while (::read(STDIN_FILENO, &c, 1) > 0) {
    }
    std::_Exit(0);
  }).detach();

  for (;;) {
    const int client = ::accept(listener, nullptr, nullptr);
    if (client < 0) continue;
    // One thread a connection: the browser may open a connection and send nothing on it.
    std::thread(answer, client).detach();
  }
}

int print_script(std::string_view target_text, std::string_view platform,
                 std::string_view local_text) {
  const auto target = url::Url::parse(target_text);
  if (!target) {
    std::cerr << "asset_server: " << target_text << " does not parse\n";
    return 1;
  }
  std::vector<core::LocalOrigin> origins =
      platform == "windows" ? core::local_host_origins() : std::vector{core::local_scheme_origin()};
  if (!local_text.empty()) {
    const auto origin = url::Url::parse(local_text);
    if (!origin) {
      std::cerr << "asset_server: " << local_text << " does not parse\n";
      return 1;
    }
    origins = {
        {std::string(origin->scheme()), std::string(origin->hostname()), origin->port_number()}};
  }
  const auto script = core::compose_page_script(*target, platform, origins);
  if (!script) {
    std::cerr << "asset_server: " << script.error() << "\n";
    return 1;
  }
  std::cout << *script;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view mode = argc > 1 ? argv[1] : "";
  if (mode == "serve" && argc == 2) return serve();
  if (mode == "script" && argc >= 3 && argc <= 5) {
    return print_script(argv[2], argc >= 4 ? argv[3] : zelvara::build::platform_name,
                        argc == 5 ? argv[4] : "");
  }
  std::cerr << "usage: asset_server serve | asset_server script <target-url> [platform "
               "[local-origin]]\n";
  return 2;
}
