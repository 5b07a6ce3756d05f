#include "engine/cli/saved_secrets.hpp"

#include <mutex>

#include "data/secrets/reporting.hpp"
#include "engine/prefs.hpp"
#include "engine/session.hpp"
#include "tiles/earthdata/token.hpp"

namespace tolvane::engine::cli {

nlohmann::json use_saved_secrets(Session& session, std::shared_ptr<data::secrets::SecretStore> credentials,
                                 std::ostream& err) {
  nlohmann::json prefs = nlohmann::json::object();
  if (auto read = prefs::read(); !read) {
    err << "tolvane-cli: warning: " << read.error() << "; going on without saved preferences\n";
    err.flush();
  } else if (*read) {
    prefs = std::move(**read);
  }
  // The warning may come from any thread that first asks for a secret.
  auto warn = [&err](const data::secrets::SecretError& e) {
    static std::mutex m;
    std::lock_guard lock(m);
    err << "tolvane-cli: warning: saved secrets can't be used (" << e.display() << "); going on without them\n";
    err.flush();
  };
  auto store = std::make_shared<data::secrets::Reporting>(warn, std::move(credentials));
  prefs::apply(session, prefs, store);
  tiles::earthdata::set_secret_store(store);
  return prefs;
}

}  // namespace tolvane::engine::cli
