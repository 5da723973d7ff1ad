// The make-video box under a renderer-less toolkit context: its texts, its presses carried out
// by the application, and the picture position slider's keys.
#include "app/gui/video_box.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <fstream>
#include <future>

#include "app/gui/paint_record.h"
#include "app/gui/tests/gui_app.h"
#include "app/product.h"

namespace fretverra::live::gui {
namespace {

using video::hand::Stage;

TEST(VideoBoxTexts, LengthsProgressAndPositionKeys) {
  EXPECT_EQ(video_length(121.4, true), "2:05");
  EXPECT_EQ(video_length(121.4, false), "2:03");
  EXPECT_EQ(video_length(60.4, true), "1:04");  // 63.9 s rounds to 64 s
  EXPECT_EQ(video_length(60.4, false), "1:02");
  EXPECT_EQ(video_length(-30.0, false), "0:00");
  EXPECT_EQ(video_length(std::nullopt, true), "unknown");
  EXPECT_EQ(making_line("x.mid", 40, ""), "Making your video of x.mid\xE2\x80\xA6 40%");
  EXPECT_EQ(making_line("x.mid", 40, "1:05 left"),
            "Making your video of x.mid\xE2\x80\xA6 40%, 1:05 left");
  EXPECT_FLOAT_EQ(made_fraction(40), 0.4f);
  EXPECT_FLOAT_EQ(made_fraction(140), 1.0f);
  struct Case {
    std::int64_t start;
    PositionKeys keys;
    std::int64_t want;
  } cases[] = {
      {980, {0, 2, false, false}, 1000},  // 1080 before it is kept within the range
      {300, {0, 0, true, true}, 1000},    // End wins over Home
      {500, {3, 1, false, false}, 400},  {20, {1, 0, false, false}, 0},
      {700, {0, 0, true, false}, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(position_after(c.start, c.keys), c.want) << c.start;
}

class VideoBoxFrames : public testing::GuiApp {
 protected:
  void open(Stage stage, std::optional<double> length = 121.4) {
    video::hand::VideoBox box;
    box.request.midi = "/songs/x.mid";
    box.title = "x";
    box.length = length;
    box.stage = std::move(stage);
    app().dialog = Dialog{Dialog::Video{std::move(box)}};
  }
  video::hand::VideoBox& box() { return std::get<Dialog::Video>(app().dialog->kind).box; }
  // A frame with its texts recorded.
  void painted_frame(float x = -1, float y = -1, bool down = false) {
    record_paint(&texts_);
    box_frame(x, y, down);
    record_paint(nullptr);
  }
  void click_text(std::string_view words) {
    for (int i = 0; i < 4; ++i) painted_frame();  // the box settles at its size
    const PaintedText* t = texts_.find(words);
    ASSERT_NE(t, nullptr) << words;
    const float x = (t->left + t->right) / 2, y = (t->top + t->bottom) / 2;
    click(x, y);
  }
  PaintRecord texts_;
};

TEST_F(VideoBoxFrames, ChoosingShowsTheLengthAndCancelClosesTheBox) {
  open(Stage{Stage::Choosing{}});
  painted_frame();
  painted_frame();
  EXPECT_NE(texts_.find("x.mid \xC2\xB7 the whole song: the video is 2:05 long"), nullptr);
  box().choices.card = false;
  painted_frame();
  EXPECT_NE(texts_.find("x.mid \xC2\xB7 the whole song: the video is 2:03 long"), nullptr);
  open(Stage{Stage::Choosing{}}, std::nullopt);
  painted_frame();
  EXPECT_NE(texts_.find("x.mid \xC2\xB7 the whole song: the video is unknown long"), nullptr);
  click_text("Cancel");
  EXPECT_FALSE(app().dialog);
}

TEST_F(VideoBoxFrames, MakingLineAndCloseSetsTheBoxAside) {
  open(Stage{Stage::Making{"", 140}});
  painted_frame();
  painted_frame();
  EXPECT_NE(texts_.find("Making your video of x.mid\xE2\x80\xA6 140%"), nullptr);
  EXPECT_NE(texts_.find("Cancel video"), nullptr);
  click_text("Close");
  EXPECT_FALSE(app().dialog);
}

TEST_F(VideoBoxFrames, FailedAndSavedViews) {
  open(Stage{Stage::Failed{"The encoder stopped."}});
  painted_frame();
  painted_frame();
  EXPECT_NE(texts_.find("The video wasn't made"), nullptr);
  EXPECT_NE(texts_.find("The encoder stopped."), nullptr);
  // A failed Open: the error loses its full stops before the path is added.
  open(Stage{Stage::Done{"/videos/x.mp4", "Saved."}});
  desktop_->fail = "no player for it...";
  click_text("Open");
  EXPECT_EQ(desktop_->opened, std::vector<std::string>{"/videos/x.mp4"});
  EXPECT_EQ(app().status, "no player for it. The video is /videos/x.mp4.");
  ASSERT_TRUE(app().dialog);
  click_text("Close");
  EXPECT_FALSE(app().dialog);
}

TEST_F(VideoBoxFrames, APictureTakesItsVividColourAndTheSliderItsKeys) {
  const auto png = product::current().icon_png;
  const std::filesystem::path picture = home_ / "picture.png";
  std::ofstream(picture, std::ios::binary)
      .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  open(Stage{Stage::Choosing{}});
  box().choices.picture = picture;
  box().choices.note.reset();
  painted_frame();
  painted_frame();
  ASSERT_TRUE(gui_->video_ui.thumb) << box().picture_note.value_or("");
  ASSERT_TRUE(box().choices.note);
  EXPECT_EQ(box().choices.note->way, video::hand::Way::Eyedropper);
  // A square picture in the tall area moves across.
  EXPECT_NE(texts_.find("Choose which part of the picture the video shows."), nullptr);
  EXPECT_NE(texts_.find("Left"), nullptr);
  gui_->video_ui.slider_focused = true;
  box().choices.tall_position = 980;
  key(key::RIGHT);
  key(key::RIGHT);
  painted_frame();
  EXPECT_EQ(box().choices.tall_position, 1000);
  box().choices.tall_position = 300;
  key(key::HOME);
  key(key::END);
  painted_frame();
  EXPECT_EQ(box().choices.tall_position, 1000);
  // Without the focus the keys leave it.
  gui_->video_ui.slider_focused = false;
  key(key::LEFT);
  painted_frame();
  EXPECT_EQ(box().choices.tall_position, 1000);
  // "None" drops the picture and its thumbnail.
  click_text("None");
  EXPECT_FALSE(box().choices.picture);
  EXPECT_FALSE(gui_->video_ui.thumb);
}

// The box drawn by itself in a window, with the test's own picture chooser and colour dialog.
class VideoBoxAlone : public VideoBoxFrames {
 protected:
  void frame(float x = -1, float y = -1, bool down = false) {
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(1600, 992);
    io.DeltaTime = 1.0f / 30.0f;
    io.MousePos = x < 0 ? ImVec2(-FLT_MAX, -FLT_MAX) : ImVec2(x, y);
    io.MouseDown[0] = down;
    record_paint(&texts_);
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(900, 980));
    ImGui::Begin("##video-test", nullptr, ImGuiWindowFlags_NoDecoration);
    soon_ = false;
    (void)video_body(box_, ui_, nullptr, choose_, pick_, clock_, nullptr, soon_);
    ImGui::End();
    ImGui::Render();
    record_paint(nullptr);
  }
  void press(std::string_view words) {
    frame();
    const PaintedText* t = texts_.find(words);
    ASSERT_NE(t, nullptr) << words;
    const float x = (t->left + t->right) / 2, y = (t->top + t->bottom) / 2;
    frame(x, y, false);
    frame(x, y, true);
    frame(x, y, false);
    frame();
  }
  // The product's icon as a PNG picture at the path.
  static void icon_at(const std::filesystem::path& picture) {
    const auto png = product::current().icon_png;
    std::filesystem::create_directories(picture.parent_path());
    std::ofstream(picture, std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  }
  video::hand::VideoBox box_ = [] {
    video::hand::VideoBox b;
    b.request.midi = "/songs/x.mid";
    return b;
  }();
  VideoBoxUi ui_;
  PictureChooser choose_;
  ColourChooser pick_;
  bool soon_ = false;
};

TEST_F(VideoBoxAlone, ChosenPictureIsCheckedAndASecondClickWaitsForTheOpenChooser) {
  const std::filesystem::path picture = home_ / "shots" / "picture.png";
  icon_at(picture);
  std::ofstream(home_ / "shots" / "broken.png") << "not a picture";
  int asked = 0;
  std::optional<std::filesystem::path> answer;
  std::optional<std::filesystem::path> started_in;
  std::promise<std::optional<std::filesystem::path>> pending;
  bool hold = false;
  choose_ = [&](const std::optional<std::filesystem::path>& folder) {
    ++asked;
    started_in = folder;
    if (hold) return pending.get_future();
    std::promise<std::optional<std::filesystem::path>> now;
    now.set_value(answer);
    return now.get_future();
  };
  frame();  // the window's first frame lays it out
  // A picture that does not open leaves its message and no picture.
  answer = home_ / "shots" / "broken.png";
  press("Choose picture\xE2\x80\xA6");
  EXPECT_EQ(asked, 1);
  EXPECT_FALSE(box_.choices.picture);
  EXPECT_TRUE(box_.picture_note);
  // One that opens becomes the background; the next chooser starts in its folder.
  answer = picture;
  press("Choose picture\xE2\x80\xA6");
  EXPECT_EQ(box_.choices.picture, picture);
  EXPECT_FALSE(box_.picture_note);
  hold = true;
  press("Choose picture\xE2\x80\xA6");
  EXPECT_EQ(started_in, picture.parent_path());
  press("Choose picture\xE2\x80\xA6");  // still open: nothing more
  EXPECT_EQ(asked, 3);
  EXPECT_TRUE(soon_);               // the box keeps drawing while it waits
  pending.set_value(std::nullopt);  // cancelled: the picture stays
  frame();
  EXPECT_FALSE(ui_.picture_answer);
  EXPECT_EQ(box_.choices.picture, picture);
}

TEST_F(VideoBoxAlone, ChooseColorOpensTheDialogAtTheHeldColourAndKeepsItsAnswer) {
  const std::filesystem::path picture = home_ / "picture.png";
  icon_at(picture);
  box_.choices.picture = picture;
  std::vector<video::hand::Rgb> started_at;
  std::optional<std::promise<std::optional<video::hand::Rgb>>> pending;
  pick_ = [&](video::hand::Rgb start) {
    started_at.push_back(start);
    pending.emplace();
    return pending->get_future();
  };
  frame();
  frame();
  ASSERT_TRUE(ui_.thumb) << box_.picture_note.value_or("");
  ASSERT_TRUE(box_.choices.note);
  const video::hand::Rgb vivid = box_.choices.note->colour;  // a first picture's own colour
  ASSERT_EQ(box_.choices.note->way, video::hand::Way::Eyedropper);
  press("Choose color\xE2\x80\xA6");
  ASSERT_EQ(started_at, std::vector<video::hand::Rgb>{vivid});
  // The way is taken at once with the colour held; the dialog answers later.
  EXPECT_EQ(box_.choices.note, (video::hand::NoteColour{video::hand::Way::Picker, vivid}));
  EXPECT_TRUE(soon_);
  press("Choose color\xE2\x80\xA6");  // still open: no second dialog
  EXPECT_EQ(started_at.size(), 1u);
  const video::hand::Rgb chosen{10, 20, 250};
  pending->set_value(chosen);
  frame();
  EXPECT_FALSE(ui_.colour_answer);
  EXPECT_EQ(box_.choices.note, (video::hand::NoteColour{video::hand::Way::Picker, chosen}));
  // Kept for the picture, so that it comes back with it.
  const auto kept = box_.choices.colours.find(video::hand::picture_key(picture));
  ASSERT_NE(kept, box_.choices.colours.end());
  EXPECT_EQ(kept->second.colour, chosen);
  EXPECT_EQ(kept->second.way, video::hand::Way::Picker);
  // A cancelled dialog, and one whose thread ended without answering, change nothing.
  press("Choose color\xE2\x80\xA6");
  EXPECT_EQ(started_at.back(), chosen);
  pending->set_value(std::nullopt);
  frame();
  EXPECT_FALSE(ui_.colour_answer);
  press("Choose color\xE2\x80\xA6");
  pending.reset();  // a broken promise
  frame();
  EXPECT_FALSE(ui_.colour_answer);
  EXPECT_EQ(box_.choices.note, (video::hand::NoteColour{video::hand::Way::Picker, chosen}));
  // "From Colors" keeps the colour held for a later "Choose color…".
  press("From Colors");
  EXPECT_EQ(box_.choices.note, (video::hand::NoteColour{video::hand::Way::Theme, chosen}));
}

}  // namespace
}  // namespace fretverra::live::gui
