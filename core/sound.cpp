#include "core/sound.h"

#include "core/log.h"
#include "core/paths.h"
#include "core/process.h"
#include "core/settings.h"

void dvrPlaySound(std::string_view name) {
  dvrSettingSet* globals = dvrProcess().globals;
  dvrSoundPlayer* player = dvrProcess().sound;
  if (!globals || !player || globals->getInt("sfx") == 0) return;
  player->play(dvrGetPath(dvrPATH_SOUNDS) + "/" + std::string(name) + ".wav");
}
