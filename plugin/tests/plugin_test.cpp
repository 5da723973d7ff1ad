// The plug-in object in this process: the records behind its interfaces.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "app/product.h"
#include "plugin/factory.h"
#include "plugin/plugin.h"
#include "plugin/sound_text.h"
#include "plugin/tests/host_kit.h"

namespace fretverra_vst {
namespace {

using namespace fretverra_vst::testing;

struct Made {
  Plugin* p;
  Made() : p(new Plugin()) {
    set_product();
    const std::filesystem::path home = std::filesystem::temp_directory_path() / "lowverra-vst-tests";
    std::filesystem::create_directories(home);
    setenv("FRETVERRA_HOME", home.c_str(), 1);
  }
  ~Made() {
    static_cast<vst::IComponent*>(p)->terminate();
    static_cast<vst::IComponent*>(p)->release();
  }
  vst::tresult setup(double rate, vst::int32 largest) {
    vst::ProcessSetup s{0, vst::kSample32, largest, rate};
    return p->setupProcessing(s);
  }
  fretverra::live::App& app() { return *p->kept->kept->hosted.app; }
};

TEST(Plugin, HostLineAndRates) {
  Made m;
  HostApp studio(u"Studio");
  static_cast<vst::IComponent*>(m.p)->initialize(&studio);
  ASSERT_EQ(m.setup(48000.0, 512), vst::kResultOk);
  EXPECT_EQ(m.app().host_description, "Studio, 48000 Hz, largest block 512");
  EXPECT_EQ(m.p->kept->kept->rate, 48000u);
  ASSERT_EQ(m.setup(44100.5, 0), vst::kResultOk);
  EXPECT_EQ(m.p->kept->kept->rate, 44101u);
  EXPECT_EQ(m.app().host_description, "Studio, 44101 Hz");
  EXPECT_EQ(m.p->kept->kept->told, told_of(m.p->kept->kept->hosted.piano()));

  HostApp silent(u"", false);
  static_cast<vst::IComponent*>(m.p)->initialize(&silent);
  EXPECT_EQ(m.p->host_said(44101), "Studio, 44101 Hz");  // a failing getName keeps the name
  EXPECT_EQ(m.p->ensure().ok(), true);
}

TEST(Plugin, AnEchoIsNoEditAndEditsAreReported) {
  Made m;
  ASSERT_EQ(m.p->setActive(1), vst::kResultOk);
  EXPECT_EQ(m.p->kept->kept->rate, 48000u);
  MemoryStream out;
  ASSERT_EQ(static_cast<vst::IComponent*>(m.p)->getState(&out), vst::kResultOk);
  MemoryStream back(out.bytes);
  ASSERT_EQ(static_cast<vst::IComponent*>(m.p)->setState(&back), vst::kResultOk);
  EXPECT_FALSE(sound_changed(*m.p->kept->kept));

  Handler h(true), plain(false);
  m.p->setComponentHandler(&h);
  m.app().volume_db = 3.0f;  // the user's edit
  ASSERT_TRUE(sound_changed(*m.p->kept->kept));
  EXPECT_FALSE(sound_changed(*m.p->kept->kept));
  report_change(*m.p->host);
  m.app().sliders = 1;
  ASSERT_TRUE(sound_changed(*m.p->kept->kept));
  report_change(*m.p->host);
  EXPECT_EQ(h.calls, (std::vector<std::string>{"dirty 1 0", "begin 3 0", "perform 3 1", "end 3 0",
                                               "dirty 1 0", "begin 3 0", "perform 3 0", "end 3 0"}));
  EXPECT_EQ(h.refs.load(), 2u);
  m.p->setComponentHandler(&plain);
  EXPECT_EQ(h.refs.load(), 1u);
  report_change(*m.p->host);
  EXPECT_EQ(plain.calls, (std::vector<std::string>{"begin 3 0", "perform 3 1", "end 3 0"}));
  m.p->setComponentHandler(nullptr);
  EXPECT_EQ(plain.refs.load(), 1u);
  report_change(*m.p->host);
  EXPECT_EQ(m.p->getParamNormalized(3), 0.0);
}

TEST(SoundText, ValuesAreHeldToTheirRanges) {
  Made m;
  ASSERT_EQ(m.p->setActive(1), vst::kResultOk);
  fretverra::live::App& app = m.app();
  const std::string base = m.p->kept->kept->hosted.piano();
  EXPECT_EQ(base.find("\"room\""), std::string::npos);
  EXPECT_EQ(base.find("\"touch\""), std::string::npos);
  auto with = [&](const nlohmann::json& patch) {
    nlohmann::json t = nlohmann::json::parse(base);
    t.erase("sliders");
    t.erase("volume");
    t.erase("dynamics");
    t.update(patch);
    return t.dump();
  };
  ASSERT_TRUE(load_piano_text(app, with({{"dynamics", -1}, {"sliders", 2.0}, {"touch", "nonsense"},
                                         {"volume", -30}})).ok());
  EXPECT_EQ(app.dynamics, 0.0);
  EXPECT_EQ(app.sliders, 3);
  EXPECT_EQ(app.volume_db, -18.0f);
  ASSERT_TRUE(load_piano_text(app, with({{"dynamics", 3}, {"sliders", 1}, {"volume", "loud"}})).ok());
  EXPECT_EQ(app.dynamics, 6.0);
  EXPECT_EQ(app.sliders, 1);
  EXPECT_EQ(app.volume_db, 0.0f);
  ASSERT_TRUE(load_piano_text(app, with({{"sliders", 1}})).ok());
  EXPECT_EQ(app.dynamics, 18.0);
  EXPECT_NE(app.kept_layout.has_value(), true);
  const std::string now = m.p->kept->kept->hosted.piano();
  EXPECT_NE(now.find("\"sliders\":1"), std::string::npos);
  EXPECT_FALSE(load_piano_text(app, "{\"layers\": 3").ok());
}

TEST(Home, MarkerFolderEnvironment) {
  const std::filesystem::path root = std::filesystem::temp_directory_path() / "lowverra-vst-home";
  std::filesystem::remove_all(root);
  const auto module = root / "LowVerra.vst3" / "Contents" / "x86_64-linux" / "LowVerra.so";
  std::filesystem::create_directories(module.parent_path());
  std::filesystem::create_directories(root / "LowVerra.vst3" / "Contents" / "Resources");
  std::filesystem::create_directories(root / "data");
  EXPECT_FALSE(marked_home(module).has_value());
  std::ofstream(root / "LowVerra.vst3" / "Contents" / "Resources" / "home.txt")
      << "  " << (root / "data").string() << "\n";
  EXPECT_EQ(marked_home(module), root / "data");
  std::ofstream(root / "LowVerra.vst3" / "Contents" / "Resources" / "home.txt") << (root / "missing").string();
  EXPECT_FALSE(marked_home(module).has_value());
  auto own = module_file();
  ASSERT_TRUE(own.has_value());
}

}  // namespace
}  // namespace fretverra_vst
