// The gate every web address from outside passes before anything is asked of
// it: only http and https, no spaces or control characters, never the cloud
// metadata names or link-local, unspecified and broadcast hosts, and no
// address on this computer or the local network when a document from the
// public web pointed at it. It reads the text only; the transport applies
// `ip_class` to every resolved address as well.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane::data::web {

enum class HostClass : unsigned char { Public, LocalNetwork, Never };

// `referrer` is the address of the document the address was taken from;
// none for addresses the user gave.
std::expected<void, std::string> check_fetch_address(std::string_view address,
                                                     std::optional<std::string_view> referrer = std::nullopt);
HostClass host_class(std::string_view address);

// An IPv4 address in host order, or the 16 bytes of an IPv6 address.
HostClass ipv4_class(uint32_t address);
HostClass ipv6_class(const unsigned char (&bytes)[16]);

// The fully qualified instance-metadata host name that is never fetched.
inline constexpr std::string_view kComputeMetadataHost = "metadata.google.internal";

}  // namespace tolvane::data::web

namespace tolvane::data::s3 {

// Maps storage addresses to the https address of their object. Saved storage
// connections are kept by the service layer, which installs its own mapper;
// without one, "s3://bucket/key" is the bucket's public virtual-hosted address
// and saved addresses are refused.
struct Mapping {
  // none: not a storage address of this kind; else the https address or an error text.
  std::optional<std::expected<std::string, std::string>> (*saved)(std::string_view address) = nullptr;
  std::expected<std::string, std::string> (*s3)(std::string_view address) = nullptr;
};

void install_mapping(Mapping mapping);
std::optional<std::expected<std::string, std::string>> https_for_saved_address(std::string_view address);
std::expected<std::string, std::string> https_for_address(std::string_view address);
// The web address a storage address ("s3://", saved "tolvane-s3:", either
// marked "tolvane-anonymous:") is fetched at; other addresses unchanged.
std::expected<std::string, std::string> fetch_address(std::string_view address);

}  // namespace tolvane::data::s3
