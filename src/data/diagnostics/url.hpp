// A focused address parser after the WHATWG URL rules, as much as the
// diagnostics need: scheme, user information, host, port, path, query and
// fragment, the standard serialisation and the origin key of a server.
// Special schemes (http, https, ws, wss, ftp, file) get lower-cased hosts,
// backslashes as slashes and default ports dropped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane::data::diagnostics::url {

struct Url {
  std::string scheme;  // lower-cased
  std::string username;
  std::string password;
  std::optional<std::string> host;  // absent for opaque paths and empty file hosts
  std::optional<uint16_t> port;     // absent when default or not given
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
  bool special = false;
};

std::optional<Url> parse(std::string_view input);
std::string serialize(const Url& u);

// scheme://host[:port] for http, https, ws, wss and ftp; scheme://host as
// written for everything else (host empty when there is none).
std::string origin_key(const Url& u);

}  // namespace tolvane::data::diagnostics::url
