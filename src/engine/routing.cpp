#include "engine/routing.h"

namespace vx {
namespace {

constexpr int kHardLeft = -10000;
constexpr int kHardRight = 10000;
constexpr int kMonoMixMain = -2500;
constexpr int kMonoMixMonitor = 2500;

StreamRoute Route(int main, int monitor = 0) {
  StreamRoute r;
  r.exists = true;
  r.mainDevice = main;
  r.monitorDevice = monitor;
  return r;
}

}  // namespace

Routing RouteForWorkMode(int workMode) {
  Routing r;
  if (workMode < 1 || workMode > kWorkModeCount) return r;
  r.workMode = workMode;
  switch (workMode) {
    case 1:  // main and monitor mixes on one device, two objects summed there
      r.deviceSetting = {1, 1};
      r.deck = {Route(1, 2), Route(1, 2)};
      r.preview = Route(1);
      r.mixerShown = true;
      break;
    case 2:  // main mix on device 1, monitor mix on device 2
      r.deviceSetting = {1, 2};
      r.deck = {Route(1, 2), Route(1, 2)};
      r.preview = Route(2);
      r.mixerShown = true;
      r.volumeDevicesFromMixer = true;
      break;
    case 3:  // mono main mix on the left of device 1, mono monitor mix on the right
      r.deviceSetting = {1, 1};
      r.deck = {Route(1, 2), Route(1, 2)};
      for (auto& d : r.deck) {
        d.mainPan = kMonoMixMain;
        d.monitorPan = kMonoMixMonitor;
      }
      r.preview = Route(1);
      r.preview.mainPan = kHardLeft;
      r.mixerShown = true;
      break;
    case 4:  // both decks unmixed on device 1
      r.deviceSetting = {1, 1};
      r.deck = {Route(1), Route(1)};
      r.preview = Route(1);
      break;
    case 5:  // deck A on device 1, deck B on device 2, for an external mixer
      r.deviceSetting = {1, 2};
      r.deck = {Route(1), Route(2)};
      r.preview = Route(2);
      break;
    case 6:  // deck A on the left and deck B on the right of device 1
      r.deviceSetting = {1, 1};
      r.deck = {Route(1), Route(1)};
      r.deck[0].mainPan = kHardLeft;
      r.deck[1].mainPan = kHardRight;
      r.preview = Route(1);
      break;
  }
  return r;
}

const char* WorkModeText(int workMode) {
  switch (workMode) {
    case 1:
      return "Stereo sw mixer main to driver 1, monitor to driver 1";
    case 2:
      return "Stereo sw mixer main to driver 1, monitor to driver 2";
    case 3:
      return "Mono sw mixer main to driver 1 left, monitor to driver 1 right";
    case 4:
      return "Stereo player A & B to driver 1";
    case 5:
      return "Stereo player A to driver 1, player B to driver 2";
    case 6:
      return "Mono  player A to driver 1 left, player B to driver 1 right";
    default:
      return "(Not configured)";
  }
}

}  // namespace vx
