#include "keychain/keychain.hpp"

#include <linux/keyctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "data/utf8.hpp"

namespace tolvane::keychain {
namespace {

using data::secrets::Secret;
using data::secrets::SecretError;

// Only the owning user may see, read or change the entries; nothing for
// group or others.
constexpr unsigned kEntryPerm = 0x3f3f0000;  // KEY_POS_ALL | KEY_USR_ALL

long keyctl(int op, unsigned long a2, unsigned long a3 = 0, unsigned long a4 = 0, unsigned long a5 = 0) {
  return syscall(SYS_keyctl, op, a2, a3, a4, a5);
}

SecretError error_of(int err) {
  switch (err) {
    case ENOSYS:
    case EOPNOTSUPP:
      return SecretError::unavailable("no credential store");
    case EACCES:
    case EPERM:
    case EKEYREVOKED:
    case EKEYEXPIRED:
      return SecretError::locked();
    default:
      return SecretError::failed(std::strerror(err));
  }
}

// The entry's serial, nothing when the keyring holds none, or the error.
std::expected<std::optional<long>, SecretError> find(long keyring, const std::string& name) {
  long key = keyctl(KEYCTL_SEARCH, static_cast<unsigned long>(keyring), reinterpret_cast<unsigned long>("user"),
                    reinterpret_cast<unsigned long>(name.c_str()), 0);
  if (key >= 0) return std::optional<long>(key);
  if (errno == ENOKEY) return std::optional<long>();
  return std::unexpected(error_of(errno));
}

}  // namespace

std::string entry_name(std::string_view account) {
  std::string name(account);
  name += '.';
  name += kService;
  return name;
}

Keychain::Keychain(long keyring) : keyring_(keyring) {}

std::expected<long, std::string> Keychain::open() {
  std::call_once(opened_, [&] {
    long id = keyctl(KEYCTL_GET_KEYRING_ID, static_cast<unsigned long>(keyring_), 1);
    if (id >= 0) {
      opened_result_ = id;
    } else if (errno == ENOSYS || errno == EOPNOTSUPP) {
      opened_result_ = std::unexpected(std::string("no credential store"));
    } else {
      opened_result_ = std::unexpected(std::string(std::strerror(errno)));
    }
  });
  return opened_result_;
}

std::expected<std::optional<Secret>, SecretError> Keychain::get(std::string_view account) {
  if (auto ok = data::secrets::check_account(account); !ok) return std::unexpected(ok.error());
  auto ring = open();
  if (!ring) return std::unexpected(SecretError::unavailable(ring.error()));
  auto key = find(*ring, entry_name(account));
  if (!key) return std::unexpected(key.error());
  if (!*key) return std::optional<Secret>();
  // The size may change between two reads (another process sets the entry):
  // read again until the whole value fits.
  std::string buf(256, '\0');
  for (int attempt = 0; attempt < 8; ++attempt) {
    long n = keyctl(KEYCTL_READ, static_cast<unsigned long>(**key), reinterpret_cast<unsigned long>(buf.data()),
                    buf.size());
    if (n < 0) {
      if (errno == ENOKEY) return std::optional<Secret>();
      return std::unexpected(error_of(errno));
    }
    if (static_cast<size_t>(n) <= buf.size()) {
      buf.resize(static_cast<size_t>(n));
      if (!data::utf8::is_valid(buf)) {
        Secret wipe_it(std::move(buf));
        return std::unexpected(SecretError::failed("the stored value isn't text"));
      }
      return std::optional<Secret>(Secret(std::move(buf)));
    }
    Secret wipe_it(std::move(buf));
    buf.assign(static_cast<size_t>(n), '\0');
  }
  return std::unexpected(SecretError::failed("the stored value kept changing while it was read"));
}

std::expected<void, SecretError> Keychain::set(std::string_view account, const Secret& secret) {
  if (auto ok = data::secrets::check_account(account); !ok) return std::unexpected(ok.error());
  auto ring = open();
  if (!ring) return std::unexpected(SecretError::unavailable(ring.error()));
  const std::string name = entry_name(account);
  const std::string& value = secret.expose();
  // Adding a key with the description of an existing one replaces its value.
  long key = syscall(SYS_add_key, "user", name.c_str(), value.data(), value.size(), *ring);
  if (key < 0) return std::unexpected(error_of(errno));
  if (keyctl(KEYCTL_SETPERM, static_cast<unsigned long>(key), kEntryPerm) < 0) {
    int err = errno;
    keyctl(KEYCTL_UNLINK, static_cast<unsigned long>(key), static_cast<unsigned long>(*ring));
    return std::unexpected(error_of(err));
  }
  return {};
}

std::expected<void, SecretError> Keychain::remove(std::string_view account) {
  if (auto ok = data::secrets::check_account(account); !ok) return std::unexpected(ok.error());
  auto ring = open();
  if (!ring) return std::unexpected(SecretError::unavailable(ring.error()));
  const std::string name = entry_name(account);
  // Unlink every entry of that description (a replaced key is never left twice,
  // but another program may have linked one more).
  for (int i = 0; i < 16; ++i) {
    auto key = find(*ring, name);
    if (!key) return std::unexpected(key.error());
    if (!*key) return {};
    if (keyctl(KEYCTL_UNLINK, static_cast<unsigned long>(**key), static_cast<unsigned long>(*ring)) == 0) continue;
    // Linked in a keyring nested below ours: make it unusable everywhere.
    if (errno != ENOENT || keyctl(KEYCTL_INVALIDATE, static_cast<unsigned long>(**key)) < 0)
      return std::unexpected(error_of(errno));
  }
  return {};
}

}  // namespace tolvane::keychain
