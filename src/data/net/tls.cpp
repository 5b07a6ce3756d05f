#include "data/net/tls.hpp"

#include <filesystem>
#include <mutex>
#include <system_error>

namespace tolvane::data::net {
namespace {

// Where Debian, Fedora, openSUSE and Alpine keep the system's store.
constexpr const char* kBundles[] = {"/etc/ssl/certs/ca-certificates.crt", "/etc/pki/tls/certs/ca-bundle.crt",
                                    "/etc/ssl/ca-bundle.pem", "/etc/ssl/cert.pem"};
constexpr const char* kFolders[] = {"/etc/ssl/certs", "/etc/pki/tls/certs"};

std::shared_ptr<const CertificateStore> find_store() {
  CertificateStore store;
  std::error_code ec;
  for (const char* p : kBundles)
    if (std::filesystem::is_regular_file(p, ec)) {
      store.bundle_file = p;
      break;
    }
  for (const char* p : kFolders)
    if (std::filesystem::is_directory(p, ec)) {
      store.folder = p;
      break;
    }
  return std::make_shared<const CertificateStore>(std::move(store));
}

}  // namespace

TlsConfig tls_config() {
  static std::once_flag once;
  static std::shared_ptr<const CertificateStore> store;
  std::call_once(once, [] { store = find_store(); });
  TlsConfig out;
  out.store = store;
  return out;
}

}  // namespace tolvane::data::net
