// Web service addresses with a time placeholder: "={Time}" in a query takes
// the value percent-encoded, any other "{Time}" takes it as it is.
#pragma once

#include <string>
#include <string_view>

namespace tolvane::data {

namespace url {
// ASCII letters, digits and , - . : _ ~ unchanged; every other byte as %XX.
std::string encode_query_value(std::string_view text);
}  // namespace url

namespace service {
std::string fill_time_placeholder(std::string_view address, std::string_view time);
}  // namespace service

}  // namespace tolvane::data
