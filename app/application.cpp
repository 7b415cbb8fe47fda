#include "app/application.h"

#include <unistd.h>
#include <wx/image.h>
#include <wx/snglinst.h>
#include <wx/utils.h>

#include <cstdio>

#include "core/base_lock.h"
#include "core/console.h"
#include "core/console_text.h"
#include "core/engine.h"
#include "core/global_settings.h"
#include "core/language.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/process.h"
#include "core/service_manager.h"
#include "core/settings.h"
#include "core/sound.h"
#include "core/users.h"
#include "core/watchdog.h"
#include "devices/device_kinds.h"
#include "net/http/board_httpserver.h"
#include "net/remote/board_client.h"
#include "net/remote/board_server.h"
#include "pipeline/capture_engine.h"
#include "pipeline/image.h"
#include "rules/rule_set.h"
#include "storage/drive_file.h"
#include "storage/file_system.h"
#include "storage/index_db.h"

#ifndef TAVEL_VERSION_TEXT
#define TAVEL_VERSION_TEXT "0.1"
#endif

const char* dvrVersionText() { return TAVEL_VERSION_TEXT; }

dvrApplication::dvrApplication() = default;

dvrApplication::~dvrApplication() = default;

bool dvrApplication::initialise(dvrStartupUi& ui, bool headless) {
  // 1. The base directory is the working directory; the console text starts empty.
  dvrLogClose();
  dvrConsoleTextClear();
  char cwd[4096];
  dvrSetBaseDirectory(getcwd(cwd, sizeof cwd) ? cwd : ".");

  // 2. The interface language, from the locale line of the settings file.
  dvrSwitchLanguage(dvrScanSettingsLanguage(dvrGetPath(dvrPATH_SETTINGS) + "/settings.tvl"));

  // One recorder per base directory, before anything there is changed: a
  // second one would record over the first one's page files and index.
  baseLock_ = std::make_unique<dvrBaseDirectoryLock>(dvrBaseDirectory());
  if (baseLock_->busy()) {
    ui.errorBox(dvrFormat(dvrTr("Another recorder (process %d) is already running in %s, aborting.").c_str(),
                          baseLock_->holder(), dvrBaseDirectory().c_str()));
    baseLock_.reset();
    return false;
  }

  // 3. Directories.
  for (int key : {dvrPATH_LOG, dvrPATH_SETTINGS, dvrPATH_GALLERY, dvrPATH_LAYOUTS}) {
    std::string dir = dvrGetPath(key);
    if (!dvrMakeDirectory(dir))
      dvrLogMessage(dvrTr("Directory '%s' couldn't be created").c_str(), dir.c_str());
  }

  // 4. The log file.
  if (!dvrLogOpen(dvrGetPath(dvrPATH_LOG) + "/tavel.log"))
    dvrLogError("%s", dvrTr("Log file could not be opened!").c_str());
  dvrLogInstallToolkitTarget();
  if (!baseLock_->problem().empty())
    dvrLogWarning(dvrTr("The base directory could not be locked (%s): nothing keeps a second recorder out of it.")
                      .c_str(),
                  baseLock_->problem().c_str());

  // 5. One instance per user.
  instance_ = std::make_unique<wxSingleInstanceChecker>();
  if (instance_->Create("DVR-" + wxGetUserId()) && instance_->IsAnotherRunning()) {
    std::string text = dvrTr("Another program instance is already running, aborting.");
    ui.errorBox(text);
    dvrLogClose();
    instance_.reset();
    return false;
  }

  // 6. Image formats.
  wxInitAllImageHandlers();

  // 7. The joystick.
  ui.openInputDevices();

  // 8. The software watchdog thread, running until the shutdown.
  watchdog_ = std::make_unique<dvrOKThread>();
  watchdog_->start();
  dvrSetWatchdog(watchdog_.get());

  if (!startupSequence(ui, headless)) {
    // A fatal start-up error: shown to the user; the program ends.
    started_ = true;
    shutdown(ui);
    return false;
  }
  return true;
}

// The start-up runs these steps from the top, the shutdown from the bottom.
// Where the shutdown does not undo a step in the mirror order, a row has one
// half only: the cameras that "Starting capture..." makes live in the core and
// write into the store, so the core goes before the file system; the
// watchdog thread, started before the start-up, stops after the console; the
// global settings are detached before the rules go and deleted last.
const dvrApplication::Step dvrApplication::kSteps[] = {
    {kOpenProgress, dvrTrNoop("Starting up..."),
     [](dvrApplication& app, dvrStartupUi&) {
       app.sound_ = dvrMakeAudioPlayer();
       dvrProcess().sound = app.sound_.get();
       dvrInstallSignalHandlers();
       dvrProcess().quitting = false;
       return true;
     },
     kNoProgress, "",
     [](dvrApplication& app, dvrStartupUi&) {
       dvrProcess().sound = nullptr;
       app.sound_.reset();
     }},
    {kNoProgress, "", nullptr,
     90, "",
     [](dvrApplication& app, dvrStartupUi& ui) {
       app.globals_.reset();
       ui.endProgress();
     }},
    {kNoProgress, "",
     [](dvrApplication& app, dvrStartupUi&) {
       app.rules_ = std::make_unique<dvrRuleSet>();
       return true;
     },
     80, "", [](dvrApplication& app, dvrStartupUi&) { app.rules_.reset(); }},
    {kNoProgress, "", nullptr,
     70, dvrTrNoop("Cleaning up..."), [](dvrApplication&, dvrStartupUi&) { dvrProcess().globals = nullptr; }},
    {kNoProgress, "", nullptr,
     65, dvrTrNoop("Shutting down watchdog..."),
     [](dvrApplication& app, dvrStartupUi&) {
       dvrSetWatchdog(nullptr);
       if (app.watchdog_) app.watchdog_->stop();
       app.watchdog_.reset();
     }},
    {5, dvrTrNoop("Starting console services..."),
     [](dvrApplication& app, dvrStartupUi&) {
       app.console_ = std::make_unique<dvrConsole>();
       dvrProcess().console = app.console_.get();
       return true;
     },
     60, dvrTrNoop("Shutting console services..."),
     [](dvrApplication& app, dvrStartupUi&) {
       dvrProcess().console = nullptr;
       app.console_.reset();
     }},
    {5, dvrTrNoop("Starting the core engine..."),
     [](dvrApplication& app, dvrStartupUi&) {
       app.core_ = std::make_unique<dvrCore>();
       dvrProcess().core = app.core_.get();
       dvrRegisterDeviceKinds();
       dvrRegisterHttpServerKind();
       dvrRegisterRemoteServerKind();
       dvrRegisterRemoteClientKind();
       dvrStartCapturePipeline();
       app.rules_->install();
       return true;
     },
     kNoProgress, "", nullptr},
    {5, dvrTrNoop("Initializing default objects..."),
     [](dvrApplication& app, dvrStartupUi&) {
       app.globals_ = std::make_unique<dvrSettingSet>();
       dvrProcess().globals = app.globals_.get();
       return true;
     },
     kNoProgress, "", nullptr},
    {20, dvrTrNoop("Initializing settings..."),
     [](dvrApplication& app, dvrStartupUi&) {
       dvrDeclareGlobalSettings(*app.globals_);
       return true;
     },
     kNoProgress, "", nullptr},
    {40, dvrTrNoop("Starting database..."),
     [](dvrApplication& app, dvrStartupUi&) {
       // Without a drive file nothing is recorded, and no index is made either.
       if (dvrFileSize(dvrGetPath(dvrPATH_SETTINGS) + "/tavel.drv")) {
         app.database_ = std::make_unique<dvrDB_sqlite>();
         dvrEnsureIndexSchema(*app.database_);
       }
       return true;
     },
     kNoProgress, "", [](dvrApplication& app, dvrStartupUi&) { app.database_.reset(); }},
    {50, dvrTrNoop("Starting filesystem..."),
     [](dvrApplication& app, dvrStartupUi& ui) {
       std::vector<dvrDrive> drives;
       const std::string driveFile = dvrGetPath(dvrPATH_SETTINGS) + "/tavel.drv";
       std::string problem;
       switch (dvrReadDriveFile(driveFile, drives, &problem)) {
         case dvrDriveFileResult::missing:
           dvrLogMessage("%s", dvrTr("No filesystem found, working in passive mode.").c_str());
           dvrLogWarning(dvrTr("There is no drive file %s: nothing will be recorded. It lists the recording drives "
                               "(a drive letter, then its number of page files, ended by a line \"#\").")
                             .c_str(),
                         driveFile.c_str());
           ui.errorBox(dvrTr("No recordings space has been properly set up!Nothing will be recorded!"));
           break;
         case dvrDriveFileResult::corrupted: {
           const std::string text = dvrTr("File system configuration file is corrupted!");
           dvrLogError("%s", text.c_str());
           const std::string detail = driveFile + " " + problem;
           dvrLogError("%s", detail.c_str());
           ui.errorBox(text + "\n" + detail);
           return false;
         }
         case dvrDriveFileResult::ok: {
           dvrFileSystem::Environment env;
           // Indexing page files at start-up can take minutes: the splash says how far it got.
           env.progress = [&ui](int, const std::string& message) {
             dvrServiceStatus(message);
             ui.progress(50, message);
           };
           app.store_ = std::make_unique<dvrFileSystem>(std::move(drives), env);
           app.store_->start();
           dvrSetFileSystem(app.store_.get());
           break;
         }
       }
       dvrBuildColourTables();
       return true;
     },
     50, dvrTrNoop("Shutting down file system..."),
     [](dvrApplication& app, dvrStartupUi&) {
       dvrSetFileSystem(nullptr);
       if (app.store_) app.store_->stop();
       app.store_.reset();
     }},
    {kNoProgress, "", nullptr,
     40, dvrTrNoop("Shutting down program core..."),
     [](dvrApplication& app, dvrStartupUi&) {
       if (app.core_) app.core_->shutdown();
       dvrProcess().core = nullptr;
       app.core_.reset();
     }},
    {60, dvrTrNoop("Starting capture..."),
     [](dvrApplication& app, dvrStartupUi&) {
       app.console_->execute("run settings.tvl");
       app.console_->execute("start");
       app.statusToken_ = dvrAddStatusSource([&app] { return app.recordingStatus(); });
       app.logSummary();
       return true;
     },
     30, dvrTrNoop("Shutting down capture..."),
     [](dvrApplication& app, dvrStartupUi&) {
       dvrRemoveStatusSource(app.statusToken_);
       if (app.console_) app.console_->execute("stop");
     }},
    {70, dvrTrNoop("Starting user interface..."),
     [](dvrApplication& app, dvrStartupUi& ui) {
       ui.startInterface();
       const int startmode = app.globals_->getInt("startmode");
       if (startmode == 0) app.console_->execute("openwindow live");
       if (startmode == 2) app.console_->execute("openwindow setup");
       return true;
     },
     // The windows are closed already when the shutdown starts.
     10, dvrTrNoop("Shutting down user interface..."), nullptr},
    {90, dvrTrNoop("Starting watchdog..."),
     [](dvrApplication&, dvrStartupUi&) {
       const std::string program = dvrGetPath(dvrPATH_LOG) + "/watchdog";
       // A service manager that supervises the recorder restarts it itself;
       // a watchdog program beside it would start a second one.
       if (dvrServiceManaged()) {
         dvrLogMessage("%s", dvrTr("[CORE] The service manager restarts the recorder when it stops or hangs: "
                                   "the watchdog program is not started.")
                                 .c_str());
         return true;
       }
       if (dvrStartWatchdogProgram(program) < 0) {
         dvrLogMessage(dvrTr("[CORE] Watchdog program %s could not be started.").c_str(), program.c_str());
         // It is looked for in the base directory only, so that a recorder
         // is restarted only where one asked for it; the way to ask.
         const std::string beside = dvrExpandPath("@/watchdog");
         if (dvrFileSize(beside))
           dvrLogMessage(dvrTr("[CORE] To have the recorder restarted when it stops or hangs: ln -s %s %s").c_str(),
                         beside.c_str(), program.c_str());
       }
       return true;
     },
     kNoProgress, "", nullptr},
    // The start-up's progress display closes here; the shutdown's opens.
    {100, dvrTrNoop("Ready."),
     [](dvrApplication&, dvrStartupUi& ui) {
       ui.endProgress();
       dvrServiceNotify("READY=1");
       return true;
     },
     kOpenProgress, dvrTrNoop("Shutting down..."), nullptr},
};

std::span<const dvrApplication::Step> dvrApplication::steps() { return kSteps; }

std::string dvrApplication::recordingStatus(bool queue) const {
  std::string out;
  if (store_)
    out += store_->statusText(queue);
  else
    out += dvrFormat(dvrTr("No drive file (%s): nothing is recorded.").c_str(),
                     (dvrGetPath(dvrPATH_SETTINGS) + "/tavel.drv").c_str()) +
           "\n";
  const dvrUserList* users = dvrUsers();
  if (!users || users->count() == 0) {
    out += dvrTr("users: none (no login is asked for)") + "\n";
  } else {
    std::string names;
    for (int i = 0; i < users->count(); ++i) names += std::string(i ? ", " : "") + users->at(i)->login();
    out += dvrFormat(dvrTr("users: %s").c_str(), names.c_str()) + "\n";
  }
  return out;
}

void dvrApplication::logSummary() const {
  // What the settings made of the recorder, in a few lines.
  dvrCaptureEngine* capture = dvrCapture();
  std::string boards, cameras;
  int cameraCount = 0;
  if (capture) {
    for (const auto& board : capture->boards().boards())
      boards += dvrFormat("%s%s (%s, %s)", boards.empty() ? "" : ", ", board->name(), board->keyword().c_str(),
                          board->statusText().c_str());
    for (const auto& camera : capture->cameras().cameras()) {
      cameras += std::string(cameras.empty() ? "" : ", ") + camera->name();
      ++cameraCount;
    }
  }
  dvrLogMessage(dvrTr("[CORE] Boards: %s.").c_str(), boards.empty() ? dvrTr("none").c_str() : boards.c_str());
  dvrLogMessage(dvrTr("[CORE] Cameras (%d): %s.").c_str(), cameraCount,
                cameras.empty() ? dvrTr("none").c_str() : cameras.c_str());
  std::string rest = recordingStatus(false);
  std::size_t at = 0;
  while (at < rest.size()) {
    const std::size_t end = rest.find('\n', at);
    const std::string line = rest.substr(at, end - at);
    if (!line.empty()) dvrLogMessage("[CORE] %s", line.c_str());
    if (end == std::string::npos) break;
    at = end + 1;
  }
}

void dvrApplication::showProgress(dvrStartupUi& ui, int value, const char* message) {
  if (value == kNoProgress) return;
  // An empty message stays empty (a catalogue would answer its header for it).
  const std::string text = message[0] ? dvrTr(message) : std::string();
  if (!text.empty()) dvrServiceStatus(text);
  if (value == kOpenProgress)
    ui.beginProgress(text);
  else
    ui.progress(value, text);
}

bool dvrApplication::startupSequence(dvrStartupUi& ui, bool headless) {
  for (const Step& step : steps()) {
    showProgress(ui, step.startValue, step.startMessage);
    if (step.start && !step.start(*this, ui)) return false;
  }
  if (globals_->getInt("firstrun") != 0 && !headless) ui.firstRunWizard();
  globals_->setInt("firstrun", 0);
  started_ = true;
  return true;
}

void dvrApplication::writePollDie() { dvrWritePollFile("die"); }

void dvrApplication::shutdown(dvrStartupUi& ui) {
  dvrProcessObjects& p = dvrProcess();
  if (started_) {
    p.quitting = true;
    p.shuttingDown = true;
    dvrServiceNotify("STOPPING=1");
    writePollDie();
    const std::span<const Step> table = steps();
    for (auto step = table.rbegin(); step != table.rend(); ++step) {
      showProgress(ui, step->stopValue, step->stopMessage);
      if (step->stop) step->stop(*this, ui);
    }
    started_ = false;
  }
  instance_.reset();
  dvrLogMessage(dvrTr("%s (%s) ended.").c_str(), dvrPRODUCT, dvrVersionText());
  dvrLogClose();
  baseLock_.reset();
}
