// Animated GIF (GIF89a) writing into memory: every frame a full picture with
// its own 256-colour palette and a delay, the animation repeating endlessly.
// Frames come as PNG bytes, as the map renderer produces them.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace tolvane::render::gif {

class Animation {
 public:
  Animation();
  ~Animation();
  Animation(const Animation&) = delete;
  Animation& operator=(const Animation&) = delete;

  // The PNG decoded and added at (0, 0); the first frame fixes the screen size.
  std::expected<void, std::string> add_png_frame(std::span<const uint8_t> png, uint16_t delay_hundredths);
  // The finished file, trailer included; the animation takes no more frames.
  std::expected<std::vector<uint8_t>, std::string> finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tolvane::render::gif
