#include <gtest/gtest.h>

#include "engine/worldview.hpp"

namespace wv = tolvane::engine::worldview;

TEST(Worldview, Names) {
  EXPECT_EQ(wv::parse(" CN "), wv::Worldview::China);
  EXPECT_EQ(wv::parse("China"), wv::Worldview::China);
  EXPECT_EQ(wv::parse("chn"), wv::Worldview::China);
  EXPECT_EQ(wv::parse("Default"), wv::Worldview::Default);
  EXPECT_EQ(wv::parse("auto"), std::nullopt);
  EXPECT_EQ(wv::parse(""), std::nullopt);
}

TEST(Worldview, GuessFromSystem) {
  struct Case {
    std::optional<std::string> tz;
    std::vector<std::string> langs;
    bool china;
  };
  const std::vector<Case> cases = {
      {"Asia/Shanghai ", {}, true},
      {"asia/shanghai", {}, false},
      {"Asia/Hong_Kong", {}, false},
      {std::nullopt, {"zh-CN"}, true},
      {std::nullopt, {"zh-Hans-CN"}, true},
      {std::nullopt, {"zh_CN.UTF-8"}, true},
      {std::nullopt, {"ZH-cn"}, true},
      {std::nullopt, {"zh"}, false},
      {std::nullopt, {"zh-TW"}, false},
      {std::nullopt, {"en-CN"}, false},
      {std::nullopt, {"cn"}, false},
      {std::nullopt, {"en-US", "zh-CN"}, false},  // only the first language counts
      {"PRC", {"en-US"}, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(wv::guess_from_system(c.tz, c.langs), c.china)
        << c.tz.value_or("-") << " " << (c.langs.empty() ? "" : c.langs[0]);
}
