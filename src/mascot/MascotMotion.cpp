/*
 * Advances the pet by one time step per tick: free flight after a throw, otherwise behaviour it
 * picks itself, with pose turning the state into a drawable shape. The mouse handlers, pet and
 * calm rewrite the same state, so a drag, a flight and a walk exclude one another. A drag measures
 * the velocity, onMouseUp hands it to stepPhysics, and landing records the height at which walking
 * continues. Each move goes out through the host, which also supplies the screen limits and says
 * whether a menu session is active.
 */
#include "mascot/MascotMotion.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

#include "mascot/MascotCore.h"
#include "mascot/MascotStrings.h"

namespace mascot {
namespace {

class SystemRandom final : public MascotRandom {
 public:
  SystemRandom() : engine_(std::random_device{}()) {}
  double uniform(double lo, double hi) override {
    // The standard distribution requires ordered bounds; an empty, reversed or NaN range gives the
    // lower bound.
    if (!(hi > lo)) return lo;
    // The distribution excludes its upper bound, so that is moved to the next double to make hi
    // itself possible.
    return std::uniform_real_distribution<double>(lo, std::nextafter(hi, hi + 1))(engine_);
  }
  int uniformInt(int lo, int hi) override {
    if (hi <= lo) return lo;
    return std::uniform_int_distribution<int>(lo, hi)(engine_);
  }

 private:
  std::mt19937_64 engine_;
};

}  // namespace

std::unique_ptr<MascotRandom> makeSystemRandom() {
  return std::make_unique<SystemRandom>();
}

MascotMotion::MascotMotion(MotionHost& host, const MascotStrings& strings, base::Clock& clock,
                           MascotRandom& random)
    : host_(host), strings_(strings), clock_(clock), random_(random) {
  s_.lastTickAt = clock_.nowSeconds();
}

void MascotMotion::restartClock() {
  s_.lastTickAt = clock_.nowSeconds();
}

void MascotMotion::tick() {
  const double now = clock_.nowSeconds();
  // A stalled loop must not fling the pet through a wall on the next frame.
  const double dt = std::clamp(now - s_.lastTickAt, 1.0 / 240, 0.05);
  s_.lastTickAt = now;
  s_.phase += dt;
  const bool menu = host_.menuSessionActive();
  if (s_.physicsOn) {
    stepPhysics(dt);
  } else if (!s_.dragging && !menu) {
    updateBehavior(dt);
  }
  if (!menu) updateBlink(dt);
}

void MascotMotion::stepPhysics(double dt) {
  const base::Rect f = host_.visibleFrameFor(s_.pos);
  const base::Size panel = host_.panelSize();
  // Y grows upwards, so gravity subtracts. Velocity is updated before position, and the position
  // step uses the new value.
  s_.vel.y -= kGravity * dt;
  // Loses 1% per sixtieth of a second whatever the tick length, leaving about 55% of the sideways
  // speed after one second.
  s_.vel.x *= std::pow(0.99, 60 * dt);
  s_.pos.x += s_.vel.x * dt;
  s_.pos.y += s_.vel.y * dt;
  // The position is the panel's lower left corner, so the far limits leave room for the panel's
  // size.
  const double minX = f.minX(), maxX = f.maxX() - panel.width;
  const double minY = f.minY(), maxY = f.maxY() - panel.height;
  if (s_.pos.x < minX) {
    s_.pos.x = minX;
    s_.vel.x *= -0.5;
  }
  if (s_.pos.x > maxX) {
    s_.pos.x = maxX;
    s_.vel.x *= -0.5;
  }
  if (s_.pos.y > maxY) {
    s_.pos.y = maxY;
    s_.vel.y *= -0.4;
  }
  // Contact includes lying exactly on the floor, so a sliding pet loses 30% of its sideways speed
  // every tick. Landing at -1000 bounces at 450 and lifts happy to at least 0.5; a rebound below
  // 45 is dropped, which ends the bouncing.
  if (s_.pos.y <= minY) {
    s_.pos.y = minY;
    s_.vel.x *= 0.7;
    s_.vel.y *= -0.45;
    s_.happy = std::max(s_.happy, std::min(std::abs(s_.vel.y) / 900, 1.0));
    if (std::abs(s_.vel.y) < 45) s_.vel.y = 0;
  }
  host_.movePanel(s_.pos);
  // The height test matters: at the top of an arc both speeds can be small while the pet is still
  // in the air.
  if (std::abs(s_.vel.x) < 20 && std::abs(s_.vel.y) < 30 && s_.pos.y - minY <= 0.5) {
    s_.physicsOn = false;
    s_.vel = {};
    s_.pos.y = minY;
    s_.baseY = minY;
    host_.movePanel(s_.pos);
  }
}

void MascotMotion::updateBehavior(double dt) {
  s_.idleSince += dt;
  s_.behaviorT -= dt;
  s_.nextDecisionT -= dt;
  // Walking and stretching do not reset idleSince, so a pet left alone falls asleep even if it has
  // been busy by itself.
  if (s_.idleSince > kFallAsleepAfter && s_.behavior != Behavior::sleep) {
    s_.behavior = Behavior::sleep;
    s_.behaviorT = random_.uniform(12, 20);
    s_.sleepZzzT = 0;
  }
  // Both timers must have run out, so a short behaviour can last until the next decision is due.
  if (s_.behavior != Behavior::sleep && s_.behaviorT <= 0 && s_.nextDecisionT <= 0) {
    decideNextBehavior();
  }
  if (s_.behavior == Behavior::walk) stepWalk(dt);
  if (s_.behavior == Behavior::sleep) stepSleep(dt);
}

void MascotMotion::decideNextBehavior() {
  // Of 100 equally likely values, 45 mean idle, 35 walk and 20 stretch.
  const int r = random_.uniformInt(0, 99);
  if (r < 45) {
    s_.behavior = Behavior::idle;
    s_.behaviorT = random_.uniform(4, 9);
  } else if (r >= 80) {
    s_.behavior = Behavior::stretch;
    s_.behaviorT = 1.4;
  } else {
    s_.behavior = Behavior::walk;
    s_.behaviorT = random_.uniform(3, 6);
    s_.walkDir = random_.uniformInt(0, 1) == 0 ? -1 : 1;
    s_.facing = s_.walkDir;
  }
  s_.nextDecisionT = random_.uniform(2, 5);
}

void MascotMotion::stepWalk(double dt) {
  const base::Rect f = host_.visibleFrameFor(s_.pos);
  const base::Size panel = host_.panelSize();
  s_.pos.x += s_.walkDir * kWalkSpeed * dt;
  s_.walkPhase += 7 * dt;
  const double minX = f.minX() + 4;
  const double maxX = f.maxX() - panel.width - 4;
  if (s_.pos.x < minX) {
    s_.pos.x = minX;
    s_.walkDir = s_.facing = 1;
  }
  if (s_.pos.x > maxX) {
    s_.pos.x = maxX;
    s_.walkDir = s_.facing = -1;
  }
  // Keeps the walk level at the height where the pet last landed, was clicked or was calmed.
  s_.pos.y = s_.baseY;
  host_.movePanel(s_.pos);
}

void MascotMotion::stepSleep(double dt) {
  s_.sleepZzzT -= dt;
  if (s_.sleepZzzT <= 0) {
    host_.emitZzz();
    s_.sleepZzzT = kZzzInterval;
  }
  if (s_.behaviorT <= 0) {
    s_.behavior = Behavior::idle;
    s_.behaviorT = 4;
    // Without this reset the next tick would send the pet straight back to sleep.
    s_.idleSince = 0;
  }
}

void MascotMotion::updateBlink(double dt) {
  s_.blinkT -= dt;
  if (s_.blinkT <= 0) {
    s_.squash = 1;
    s_.blinkT = random_.uniform(4, 7);
  }
  // Per frame on purpose: the decay follows the 60 Hz tick, not the elapsed time.
  s_.squash *= 0.82;
  s_.happy *= 0.9;
}

Pose MascotMotion::pose() const {
  if (host_.menuSessionActive()) return {};
  const double b = 0.035 * std::sin(1.5 * s_.phase);
  const double h = s_.happy;
  const double q = s_.squash;
  // Breathing widens the pet as it flattens: with b at 0.035 and no other effect the scales are
  // 1.035 and 0.979.
  const double baseSy = 1 - 0.6 * b + 0.08 * h - 0.12 * q;
  const double baseSx = 1 + b + 0.1 * h - 0.06 * q;
  Pose p;
  switch (s_.behavior) {
    case Behavior::idle:
      p = {baseSx, baseSy, 0, 0};
      break;
    case Behavior::walk:
      p = {baseSx, baseSy, 0.09 * std::sin(s_.walkPhase), 6 * std::abs(std::sin(s_.walkPhase))};
      break;
    case Behavior::sleep: {
      const double w = 0.03 * std::sin(0.8 * s_.phase);
      p = {1 + w, 1 - w, 0.12, -8};
      break;
    }
    case Behavior::stretch: {
      // Rises from 0 to 1 and back over the 1.4 s, peaking at scales 0.88 and 1.22. The clamp
      // holds the natural shape if the timer runs past zero.
      const double v = std::sin(std::numbers::pi * std::clamp(s_.behaviorT / 1.4, 0.0, 1.0));
      p = {1 - 0.12 * v, 1 + 0.22 * v, 0, 0};
      break;
    }
  }
  // Facing left is -1, which mirrors the picture through a negative horizontal scale.
  p.sx *= s_.facing;
  return p;
}

void MascotMotion::onMouseDown(double timestamp, base::Point mouse) {
  s_.dragging = true;
  s_.physicsOn = false;
  s_.vel = {};
  s_.dragMoved = 0;
  // Taken from the panel itself, so the drag starts where the pet really stands.
  s_.pos = host_.panelOrigin();
  s_.lastMouse = mouse;
  s_.lastDragTimestamp = timestamp;
  s_.idleSince = 0;
  if (s_.behavior == Behavior::sleep) {
    s_.behavior = Behavior::idle;
    s_.behaviorT = 4;
  }
}

void MascotMotion::onMouseDragged(double timestamp, base::Point mouse) {
  if (!s_.dragging) return;
  const base::Point d{mouse.x - s_.lastMouse.x, mouse.y - s_.lastMouse.y};
  // Sums the path, not the net shift, so a drag that returns to its start is not taken for a
  // click.
  s_.dragMoved += std::abs(d.x) + std::abs(d.y);
  s_.pos.x += d.x;
  s_.pos.y += d.y;
  // Avoids dividing by zero when two events share a timestamp.
  const double elapsed = std::max(timestamp - s_.lastDragTimestamp, 1.0 / 240);
  s_.vel = {d.x / elapsed, d.y / elapsed};
  s_.lastMouse = mouse;
  s_.lastDragTimestamp = timestamp;
  host_.movePanel(s_.pos);
  s_.happy = std::max(s_.happy, 0.6 * std::min(std::hypot(d.x, d.y) / 30, 1.0));
}

void MascotMotion::onMouseUp(double timestamp) {
  s_.dragging = false;
  // Travel under 4 is a click: the pet stays where it is and is petted instead of thrown.
  if (s_.dragMoved < 4) {
    s_.pos = host_.panelOrigin();
    s_.baseY = s_.pos.y;
    pet();
    return;
  }
  s_.vel = MascotPhysics::releaseVelocity(s_.vel, std::max(timestamp - s_.lastDragTimestamp, 0.0),
                                          kMaxThrowSpeed);
  s_.physicsOn = true;
}

void MascotMotion::pet() {
  s_.idleSince = 0;
  s_.behavior = Behavior::idle;
  s_.behaviorT = 4;
  const double now = clock_.wallNowMs() / 1000;
  if (now - s_.lastPetAt < kQuickPetInterval) {
    ++s_.petCount;
    s_.lastPetAt = now;
    // Quick clicks one to three give hearts; the fourth brings the dizzy bubble and clears the
    // count. Each click is timed against the one before, not the first.
    if (s_.petCount > 3) {
      s_.happy = 0.4;
      s_.squash = 1;
      host_.spawnBubble(strings_.s("bubble.dizzy", "Whoa\u2026 I'm dizzy~"), 2);
      s_.petCount = 0;
      return;
    }
  } else {
    s_.petCount = 1;
    s_.lastPetAt = now;
  }
  s_.happy = 1;
  host_.spawnHearts();
}

void MascotMotion::calm() {
  s_.dragging = false;
  s_.physicsOn = false;
  s_.vel = {};
  // Height and position come from the panel, so a pet calmed in mid-air stays there and later
  // walks at that height.
  s_.pos = host_.panelOrigin();
  s_.baseY = s_.pos.y;
  s_.behavior = Behavior::idle;
  s_.behaviorT = 3;
  s_.facing = 1;
  s_.happy = 0;
  s_.squash = 0;
  s_.idleSince = 0;
}

}  // namespace mascot
