// "--use-saved-secrets": the desktop's preferences (read, never written), its
// saved connections, and one shared secret store over the system credential
// store that every feature asks for saved passwords, keys and tokens. The
// credential store is opened only when a command first needs a secret; a store
// that can't be used is reported once, then left alone.
#pragma once

#include <memory>
#include <ostream>

#include <nlohmann/json.hpp>

#include "data/secrets/secret_store.hpp"

namespace tolvane::engine {
class Session;
}

namespace tolvane::engine::cli {

// `credentials` is the system credential store, not opened yet (none: the
// platform has none). Gives the desktop preferences, an empty object when
// they can't be used.
nlohmann::json use_saved_secrets(Session& session, std::shared_ptr<data::secrets::SecretStore> credentials,
                                 std::ostream& err);

}  // namespace tolvane::engine::cli
