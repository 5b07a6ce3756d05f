// The TLS settings every HTTP client of the program uses: certificates
// checked against the system's certificate store, no client certificate,
// server name indication on. The store is looked up once per process.
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace tolvane::data::net {

// The system's certificate store: a bundle file and/or a folder of hashed
// certificates; neither when the system keeps them where the TLS library
// looks by itself.
struct CertificateStore {
  std::optional<std::string> bundle_file;
  std::optional<std::string> folder;
};

struct TlsConfig {
  std::shared_ptr<const CertificateStore> store;  // shared by every record
  bool client_certificate = false;
  bool server_name_indication = true;
  bool verify_certificates = true;
};

TlsConfig tls_config();

}  // namespace tolvane::data::net
