/*
 * Registers the board and camera kinds this library provides, plus the two Pelco dome kinds, each
 * with a factory that its container calls to make a new instance. Boards are registered by name
 * and cameras by type number, so a board whose cameraType reports dvrCAMERA_TYPE_SONY gets its
 * cameras from the sony factory. dvrUnregisterDeviceKinds removes each registration by the same
 * name or number.
 */
#include "devices/device_kinds.h"

#include <memory>

#include "devices/board_brisa.h"
#include "devices/board_http.h"
#include "devices/board_usbdio.h"
#include "devices/camera_brisa.h"
#include "devices/camera_network.h"
#include "devices/camera_rtsp.h"
#include "devices/camera_sony.h"
#include "devices/camera_vivotek.h"
#include "devices/dome_pelco.h"
#include "devices/http_fetch.h"
#include "devices/port_table.h"
#include "pipeline/board_container.h"
#include "pipeline/camera_container.h"
#include "platform/cat3di/cat3di.h"
#include "platform/usbdio/usbdio.h"
#include "platform/netsdk/netsdk.h"
#include "core/paths.h"
#include "core/process.h"

// The order matters: the simulated libraries' control folders and the HTTP library come first,
// then the serial port table, then the factories.
void dvrRegisterDeviceKinds() {
  // The simulated capture boards keep their control folders under "sim/".
  CAT3DI_SimSetControlRoot((dvrBaseDirectory() + "/sim").c_str());
  // The simulated USB digital I/O device keeps its control folder there too.
  USBDIO_SimSetControlRoot((dvrBaseDirectory() + "/sim").c_str());
  // And the simulated camera maker's library.
  NETSDK_SimSetControlRoot((dvrBaseDirectory() + "/sim").c_str());
  // Runs once here, and dvrUnregisterDeviceKinds does not undo it.
  dvrHttpGlobalInit();
  // Serial ports and domes: the port table exists before the settings run.
  dvrPorts();
  // Serial settings from the process go to dvrApplyComSetting, and unregistering clears this hook.
  dvrProcess().onComSetting = dvrApplyComSetting;
  // Each call of a factory makes a new dome.
  dvrRegisterDomeKind(dvrDOME_PELCO_P, [] { return std::make_unique<dvrDome_PelcoP>(); });
  dvrRegisterDomeKind(dvrDOME_PELCO_D, [] { return std::make_unique<dvrDome_PelcoD>(); });
  // For sony and vivotek the names match what their boards' typeName reports.
  dvrBoardContainer::registerType("Network", [] { return std::make_unique<dvrBoard_http>(); });
  dvrBoardContainer::registerType("brisa", [] { return std::make_unique<dvrBoard_brisa>(); });
  dvrBoardContainer::registerType("usbdio", [] { return std::make_unique<dvrBoard_usbdio>(); });
  dvrBoardContainer::registerType("sony", [] { return std::make_unique<dvrBoard_sonyIP>(); });
  dvrBoardContainer::registerType("vivotek", [] { return std::make_unique<dvrBoard_mpeg4_vivotek>(); });
  dvrBoardContainer::registerType("rtsp", [] { return std::make_unique<dvrBoard_rtsp>(); });
  // Camera factories receive the board the camera belongs to.
  dvrCameraContainer::registerType(dvrCAMERA_TYPE_BRISA,
                                   [](dvrBoard* board) { return std::make_unique<dvrCamera_brisa>(board); });
  dvrCameraContainer::registerType(dvrCAMERA_TYPE_NETWORK,
                                   [](dvrBoard* board) { return std::make_unique<dvrCamera_network>(board); });
  dvrCameraContainer::registerType(dvrCAMERA_TYPE_SONY,
                                   [](dvrBoard* board) { return std::make_unique<dvrCamera_sonyIP>(board); });
  dvrCameraContainer::registerType(dvrCAMERA_TYPE_VIVOTEK, [](dvrBoard* board) {
    return std::make_unique<dvrCamera_mpeg4_vivotek>(board);
  });
  dvrCameraContainer::registerType(dvrCAMERA_TYPE_RTSP,
                                   [](dvrBoard* board) { return std::make_unique<dvrCamera_rtsp>(board); });
}

// Clears the hook and then removes every registration made above; the simulation folders and the
// HTTP set-up stay as they are.
void dvrUnregisterDeviceKinds() {
  dvrProcess().onComSetting = nullptr;
  dvrUnregisterDomeKind(dvrDOME_PELCO_P);
  dvrUnregisterDomeKind(dvrDOME_PELCO_D);
  dvrBoardContainer::unregisterType("Network");
  dvrBoardContainer::unregisterType("brisa");
  dvrBoardContainer::unregisterType("usbdio");
  dvrBoardContainer::unregisterType("sony");
  dvrBoardContainer::unregisterType("vivotek");
  dvrBoardContainer::unregisterType("rtsp");
  dvrCameraContainer::unregisterType(dvrCAMERA_TYPE_BRISA);
  dvrCameraContainer::unregisterType(dvrCAMERA_TYPE_NETWORK);
  dvrCameraContainer::unregisterType(dvrCAMERA_TYPE_SONY);
  dvrCameraContainer::unregisterType(dvrCAMERA_TYPE_VIVOTEK);
  dvrCameraContainer::unregisterType(dvrCAMERA_TYPE_RTSP);
}
