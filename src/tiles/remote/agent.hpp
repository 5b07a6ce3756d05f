// HTTP agents: the settings one kind of request runs with (an overall time
// limit, kept idle connections, the user agent, and for guarded agents a
// name resolution that refuses this computer and the local network). Only
// http and https are ever spoken; TLS certificates are always checked; the
// fetch routine follows redirects itself.
#pragma once

#include <chrono>
#include <memory>
#include <string>

namespace tolvane::tiles::remote {

struct AgentConfig {
  std::chrono::milliseconds timeout{30'000};
  long max_idle_connections = 0;  // 0: the client's default
  bool share_connections = false;
  bool guarded = false;           // refuse addresses that resolve into the local network
  std::string user_agent;
};

class Agent;

AgentConfig agent_config(std::chrono::milliseconds timeout);
std::shared_ptr<Agent> make_agent_with(AgentConfig config);

// One per call, resolving through `resolve_public`.
std::shared_ptr<Agent> make_agent(std::chrono::milliseconds timeout);
// One per call, the system's name resolution (downloads).
std::shared_ptr<Agent> make_download_agent(std::chrono::milliseconds timeout);
// Shared by the fetcher threads and by the HEAD probes.
const std::shared_ptr<Agent>& fetcher_agent();
// The fetcher threads' agent for addresses taken from a document on a public
// host: it connects to public addresses only.
const std::shared_ptr<Agent>& guarded_fetcher_agent();
const std::shared_ptr<Agent>& head_agent();

const AgentConfig& config_of(const Agent& agent);

std::string user_agent();

}  // namespace tolvane::tiles::remote
