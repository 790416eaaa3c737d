// What makes the pet alive: a small behaviour machine (idle, walk, sleep, stretch) with
// random durations, the throw-and-bounce physics after a drag, blinking, the reactions
// to clicks (hearts, and dizziness after a quick run of them), and the per-frame pose of
// the picture (bob, squash, tilt, lift and mirror).
//
// Positions are bottom-left screen points; `pos` is the origin of the pet's square panel.
// Time comes from the clock handed in (media time for frames, wall time for the run of
// clicks). Everything that touches windows goes through MotionHost. Main thread only.
#pragma once

#include <memory>
#include <string>

#include "base/clock.h"
#include "base/geometry.h"

namespace mascot {

class MascotStrings;

enum class Behavior { idle, walk, sleep, stretch };

// The random source of the behaviours; tests give a scripted one.
class MascotRandom {
 public:
  virtual ~MascotRandom() = default;
  // Uniform in [lo, hi].
  virtual double uniform(double lo, double hi) = 0;
  // Uniform whole number in [lo, hi].
  virtual int uniformInt(int lo, int hi) = 0;
};
std::unique_ptr<MascotRandom> makeSystemRandom();

class MotionHost {
 public:
  virtual ~MotionHost() = default;
  // The visible frame of the screen the panel at `origin` is on (0, 0, 1440, 900 without
  // screens).
  virtual base::Rect visibleFrameFor(base::Point origin) const = 0;
  virtual base::Size panelSize() const = 0;
  virtual base::Point panelOrigin() const = 0;
  virtual void movePanel(base::Point origin) = 0;
  // A control menu is tracking or closing: the pet stands still and does not blink.
  virtual bool menuSessionActive() const = 0;
  virtual void emitZzz() = 0;
  virtual void spawnHearts() = 0;
  virtual void spawnBubble(const std::string& text, double ttl) = 0;
};

struct MotionState {
  double lastTickAt = 0;  // media seconds
  base::Point pos;
  base::Point vel;
  double phase = 0;
  bool dragging = false;
  double dragMoved = 0;
  base::Point lastMouse;
  double lastDragTimestamp = 0;
  bool physicsOn = false;
  double blinkT = 3;
  double squash = 0;
  double happy = 0;
  int petCount = 0;
  double lastPetAt = 0;  // seconds since 1970
  Behavior behavior = Behavior::idle;
  double behaviorT = 0;
  double nextDecisionT = 4;
  double idleSince = 0;
  int walkDir = 1;
  double walkPhase = 0;
  double baseY = 0;
  double sleepZzzT = 0;
  int facing = 1;
};

// The picture's pose for one frame: scale (the mirror included in sx), turn about the
// anchor, then lift.
struct Pose {
  double sx = 1;
  double sy = 1;
  double angle = 0;
  double lift = 0;
  friend bool operator==(const Pose&, const Pose&) = default;
};

class MascotMotion {
 public:
  static constexpr double kGravity = 1800;
  static constexpr double kWalkSpeed = 34;
  static constexpr double kMaxThrowSpeed = 2400;
  static constexpr double kFallAsleepAfter = 25;
  static constexpr double kZzzInterval = 2.2;
  static constexpr double kQuickPetInterval = 0.6;

  MascotMotion(MotionHost& host, const MascotStrings& strings, base::Clock& clock,
               MascotRandom& random);

  MotionState& state() { return s_; }
  const MotionState& state() const { return s_; }

  // The timer starts now: the next tick measures from here.
  void restartClock();
  // One frame: time, physics or behaviours, blinking. The caller then draws pose().
  void tick();
  Pose pose() const;

  // `mouse` is where the pointer was when the event happened (bottom-left screen points),
  // which the pointer may have left by the time the event is handled.
  void onMouseDown(double timestamp, base::Point mouse);
  void onMouseDragged(double timestamp, base::Point mouse);
  void onMouseUp(double timestamp);
  void pet();
  // The control menu opens: no drag, no throw, idle for 3 s, facing as drawn, no joy.
  void calm();

 private:
  void stepPhysics(double dt);
  void updateBehavior(double dt);
  void decideNextBehavior();
  void stepWalk(double dt);
  void stepSleep(double dt);
  void updateBlink(double dt);

  MotionHost& host_;
  const MascotStrings& strings_;
  base::Clock& clock_;
  MascotRandom& random_;
  MotionState s_;
};

}  // namespace mascot
