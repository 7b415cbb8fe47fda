/*
 * Playing a nonexistent wave file must answer false, not crash.
 */
#include "core/sound.h"

#include <gtest/gtest.h>

namespace {

TEST(AudioPlayer, MissingWaveIsRefusedWithoutCrashing) {
  auto player = dvrMakeAudioPlayer();
  EXPECT_FALSE(player->play("/nonexistent/sound.wav"));
}

}  // namespace
