#include "desktop/PictureSettings.hpp"

#include <gtest/gtest.h>

using namespace vorn;

TEST(FehbgPicture, Table) {
  struct Row {
    const char* script;
    std::optional<std::string> expected;
  } rows[] = {
      {"#!/bin/sh\nfeh --no-fehbg --bg-scale '/home/ann/Pictures/sea.jpg' \n", "/home/ann/Pictures/sea.jpg"},
      // feh quotes a single quote as '\''
      {"#!/bin/sh\nfeh --no-fehbg --bg-fill '/home/ann/it'\\''s here.png' \n", "/home/ann/it's here.png"},
      // several monitors: the first picture
      {"feh --no-fehbg --bg-fill --no-xinerama '/a/one.jpg' '/a/two.jpg'\n", "/a/one.jpg"},
      // options with a value are not pictures
      {"feh --no-fehbg --bg-max --image-bg 'black' '/w/p.jpg'\n", "/w/p.jpg"},
      {"feh --bg-center -B white /w/plain.jpg\n", "/w/plain.jpg"},
      {"/usr/bin/feh --bg-tile \"/w/double quoted.jpg\"\n", "/w/double quoted.jpg"},
      {"#!/bin/sh\n# feh --bg-fill '/not/this.jpg'\n", std::nullopt},
      {"#!/bin/sh\nxsetroot -solid black\n", std::nullopt},
      {"feh --no-fehbg --bg-fill\n", std::nullopt},
      {"feh --bg-fill '/unbalanced.jpg\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const Row& r : rows) EXPECT_EQ(fehbgPicture(r.script), r.expected) << r.script;
}

TEST(PathFromPictureValue, Table) {
  struct Row {
    const char* value;
    std::optional<std::string> expected;
  } rows[] = {
      {"file:///usr/share/backgrounds/gnome/adwaita-l.webp", "/usr/share/backgrounds/gnome/adwaita-l.webp"},
      {"file:///home/ann/My%20Pictures/caf%C3%A9.jpg", "/home/ann/My Pictures/café.jpg"},
      {"/usr/share/backgrounds/mate/desktop/Stripes.png", "/usr/share/backgrounds/mate/desktop/Stripes.png"},
      {"file:///x/y.jpg\n", "/x/y.jpg"},
      {"", std::nullopt},
      {"https://example.com/x.jpg", std::nullopt},
      {"file://otherhost/x.jpg", std::nullopt},
      {"pictures/x.jpg", std::nullopt},
  };
  for (const Row& r : rows) EXPECT_EQ(pathFromPictureValue(r.value), r.expected) << r.value;
}

TEST(XfceDesktopPicture, PrefersWorkspaceZeroOfTheBackdrop) {
  const char* xml = R"(<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-desktop" version="1.0">
  <property name="last-image" type="string" value="/not/backdrop.jpg"/>
  <property name="backdrop" type="empty">
    <property name="screen0" type="empty">
      <property name="monitorVirtual-1" type="empty">
        <property name="workspace1" type="empty">
          <property name="last-image" type="string" value="/w/one.jpg"/>
        </property>
        <property name="workspace0" type="empty">
          <property name="color-style" type="int" value="0"/>
          <property name="last-image" type="string" value="/w/zero.jpg"/>
        </property>
      </property>
    </property>
  </property>
</channel>)";
  EXPECT_EQ(xfceDesktopPicture(xml), "/w/zero.jpg");
}

TEST(XfceDesktopPicture, OlderImagePathAndBrokenFiles) {
  const char* old = R"(<channel name="xfce4-desktop" version="1.0"><property name="backdrop" type="empty">
<property name="screen0" type="empty"><property name="monitor0" type="empty">
<property name="image-path" type="string" value="/old/style.png"/></property></property></property></channel>)";
  EXPECT_EQ(xfceDesktopPicture(old), "/old/style.png");
  EXPECT_EQ(xfceDesktopPicture("<channel><property name=\"backdrop\">"), std::nullopt);  // cut short
  EXPECT_EQ(xfceDesktopPicture("<channel name=\"xfce4-desktop\"/>"), std::nullopt);
  EXPECT_EQ(xfceDesktopPicture(""), std::nullopt);
}

TEST(PictureSettingOrder, RunningDesktopFirst) {
  using S = PictureSetting;
  EXPECT_EQ(pictureSettingOrder("GNOME"), (std::vector<S>{S::gnome, S::feh}));
  EXPECT_EQ(pictureSettingOrder("ubuntu:GNOME"), (std::vector<S>{S::gnome, S::feh}));
  EXPECT_EQ(pictureSettingOrder("X-Cinnamon"), (std::vector<S>{S::cinnamon, S::feh}));
  EXPECT_EQ(pictureSettingOrder("MATE"), (std::vector<S>{S::mate, S::feh}));
  EXPECT_EQ(pictureSettingOrder("XFCE"), (std::vector<S>{S::xfce, S::feh}));
  EXPECT_EQ(pictureSettingOrder(""), (std::vector<S>{S::feh, S::xfce, S::gnome, S::cinnamon, S::mate}));
  EXPECT_EQ(pictureSettingOrder("openbox"), (std::vector<S>{S::feh, S::xfce, S::gnome, S::cinnamon, S::mate}));
  EXPECT_FALSE(onlyUserValues("GNOME", S::gnome));
  EXPECT_TRUE(onlyUserValues("", S::gnome));
  EXPECT_TRUE(onlyUserValues("XFCE", S::mate));
}
