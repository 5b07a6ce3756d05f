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

namespace tolvane::data::web {

// The web address the gate judges for an address: saved "tolvane-s3:"
// addresses, "s3://" addresses and the "tolvane-anonymous:" mark mapped to
// their https form; other addresses unchanged.
std::expected<std::string, std::string> gate_address(std::string_view address);

}  // namespace tolvane::data::web
